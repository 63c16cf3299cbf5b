// Loading and unloading the module: the order of its static set-up and of its exit list, seen
// through the stand-in host, which outlives the module. This program does not link the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/class_desc.h"
#include "host/host_events.h"
#include "loader/module_loader.h"

namespace {

std::vector<std::string> EventsSince(std::size_t mark) {
  const auto& all = HostEvents();
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

TEST(ModuleLifecycle, SetUpAndTearDownRunInTheirOrder) {
  const std::size_t mark = HostEvents().size();
  std::string error;
  auto module = PluginModule::Load(VELKAR_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  EXPECT_EQ(EventsSince(mark),
            (std::vector<std::string>{"ClassDesc2 constructed", "ParamBlockDesc2 constructed: ExposureCtrlPB"}));
  ASSERT_EQ(module->Classes().size(), 1u);
  EXPECT_EQ(module->Classes()[0]->DescriptorModuleHandle(), module->Handle());

  const std::size_t loaded = HostEvents().size();
  module.reset();
  EXPECT_EQ(EventsSince(loaded), (std::vector<std::string>{"ParamBlockDesc2 destroyed: ExposureCtrlPB (owner alive)",
                                                           "ClassDesc2 destroyed with 0 block descriptions"}));
}

TEST(ModuleLifecycle, TheModuleHandleIsNullUntilTheProcessAttach) {
  // Only a fresh load shows the handle before the attach.
  if (void* already = dlopen(VELKAR_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(already);
    GTEST_SKIP() << "the module is still loaded";
  }
  void* dl = dlopen(VELKAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  auto classDesc = reinterpret_cast<PluginModule::LibClassDescFn>(dlsym(dl, "LibClassDesc"));
  auto dllMain = reinterpret_cast<PluginModule::DllMainFn>(dlsym(dl, "DllMain"));
  ASSERT_TRUE(classDesc && dllMain);
  EXPECT_EQ(classDesc(0)->DescriptorModuleHandle(), nullptr);
  EXPECT_EQ(dllMain(reinterpret_cast<HINSTANCE>(dl), DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(classDesc(0)->DescriptorModuleHandle(), reinterpret_cast<HINSTANCE>(dl));
  dllMain(reinterpret_cast<HINSTANCE>(dl), DLL_PROCESS_DETACH, nullptr);
  dlclose(dl);
}

TEST(ModuleLifecycle, ANonPluginLibraryIsRefused) {
  std::string error;
  EXPECT_FALSE(PluginModule::Load("libm.so.6", &error));
  EXPECT_NE(error.find("export is missing"), std::string::npos) << error;
  EXPECT_FALSE(PluginModule::Load("/nonexistent/plugin.so", &error));
}

}  // namespace
