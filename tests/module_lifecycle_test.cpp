// Loading and unloading the module: the order of its static set-up and of its exit list, seen
// through the stand-in host, which outlives the module. This program does not link the module.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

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

// A small shared-object image of the given class: the header and one loadable segment that covers
// the whole 512-byte file; `damage` then breaks it.
template <class Ehdr, class Phdr>
std::string ElfImage(unsigned char elfClass, const std::function<void(Ehdr&, Phdr&)>& damage) {
  Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = elfClass;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = elfClass == ELFCLASS64 ? EM_X86_64 : EM_386;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof eh;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Phdr);
  eh.e_phnum = 1;
  Phdr ph{};
  ph.p_type = PT_LOAD;
  ph.p_filesz = ph.p_memsz = 512;
  damage(eh, ph);
  std::string bytes(512, '\0');
  std::memcpy(bytes.data(), &eh, sizeof eh);
  std::memcpy(bytes.data() + sizeof eh, &ph, sizeof ph);
  return bytes;
}

template <class Ehdr, class Phdr>
std::vector<std::pair<std::string, std::string>> DamagedImages(unsigned char elfClass) {
  using Damage = std::function<void(Ehdr&, Phdr&)>;
  const std::vector<std::pair<std::string, Damage>> damages = {
      {"past the end", [](Ehdr&, Phdr& ph) { ph.p_filesz = ph.p_memsz = 513; }},
      {"past the end", [](Ehdr&, Phdr& ph) { ph.p_offset = 256; }},
      // An offset and size whose sum wraps around to a small number.
      {"past the end", [](Ehdr&, Phdr& ph) { ph.p_offset = ~decltype(ph.p_offset){0} - 15; ph.p_filesz = 32; }},
      {"program headers", [](Ehdr& eh, Phdr&) { eh.e_phnum = 40; }},
      {"program headers", [](Ehdr& eh, Phdr&) { eh.e_phoff = 500; }},
      {"damaged ELF header", [](Ehdr& eh, Phdr&) { eh.e_phentsize = sizeof(Phdr) - 4; }},
      {"damaged ELF header", [](Ehdr& eh, Phdr&) { eh.e_phnum = 0; }},
      {"no loadable segment", [](Ehdr&, Phdr& ph) { ph.p_type = PT_NOTE; }},
      {"more bytes than it maps", [](Ehdr&, Phdr& ph) { ph.p_memsz = 16; }},
      {"not an ELF shared object", [](Ehdr& eh, Phdr&) { eh.e_type = ET_REL; }},
      {"unknown ELF version", [](Ehdr& eh, Phdr&) { eh.e_version = 7; }},
  };
  std::vector<std::pair<std::string, std::string>> images;
  for (const auto& [why, damage] : damages) images.push_back({ElfImage<Ehdr, Phdr>(elfClass, damage), why});
  return images;
}

// What the dynamic loader would hang on, misread or die on inside dlopen is refused before it,
// with the reason; the host carries on.
TEST(ModuleLifecycle, AFileThatIsNotAWholeModuleIsRefusedBeforeItIsMapped) {
  std::string folder = ::testing::TempDir() + "velkar_modules_XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::vector<std::string> made;
  auto file = [&](const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    made.push_back(path);
    return path;
  };
  struct Case {
    std::string path, why;
  };
  std::ifstream module(VELKAR_MODULE_PATH, std::ios::binary);
  std::string head(4096, '\0');
  module.read(head.data(), static_cast<std::streamsize>(head.size()));
  ASSERT_EQ(module.gcount(), 4096);
  std::vector<Case> cases = {
      {file("first-4k.so", head), "past the end"},
      {file("empty.so", ""), "not an ELF file"},
      {file("text.so", "INPUT(libm.so.6)\n"), "not an ELF file"},
      {file("short.so", head.substr(0, 40)), "truncated ELF header"},
      {folder, "folder"},
  };
  const std::string fifo = folder + "/pipe.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  made.push_back(fifo);
  cases.push_back({fifo, "not a regular file"});
  int n = 0;
  for (const auto& [bytes, why] : DamagedImages<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64))
    cases.push_back({file("elf64-" + std::to_string(n++) + ".so", bytes), why});
  for (const auto& [bytes, why] : DamagedImages<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32))
    cases.push_back({file("elf32-" + std::to_string(n++) + ".so", bytes), why});

  for (const Case& k : cases) {
    std::string error;
    EXPECT_FALSE(PluginModule::Load(k.path, &error)) << k.path;
    EXPECT_EQ(error.rfind(k.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(k.why), std::string::npos) << k.path << ": " << error;
  }
  for (const std::string& path : made) std::remove(path.c_str());
  rmdir(folder.c_str());
}

}  // namespace
