#include "loader/module_loader.h"

#include <dlfcn.h>

#include "host/class_directory.h"

ULONG HostSdkVersion() {
#ifdef VELKAR_NARROW_HOST_STRINGS
  return (14000u << 16) | (38u << 8) | 0u;
#else
  return (15000u << 16) | (40u << 8) | 0u;
#endif
}

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<PluginModule> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  dlerror();
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();
    return fail(why ? why : "cannot load");
  }
  std::unique_ptr<PluginModule> m(new PluginModule());
  m->dl_ = dl;
  m->handle_ = reinterpret_cast<HINSTANCE>(dl);
  m->path_ = path;
  m->dllMain_ = reinterpret_cast<DllMainFn>(dlsym(dl, "DllMain"));
  m->description_ = reinterpret_cast<LibDescriptionFn>(dlsym(dl, "LibDescription"));
  m->numberClasses_ = reinterpret_cast<LibNumberClassesFn>(dlsym(dl, "LibNumberClasses"));
  m->classDesc_ = reinterpret_cast<LibClassDescFn>(dlsym(dl, "LibClassDesc"));
  m->version_ = reinterpret_cast<LibVersionFn>(dlsym(dl, "LibVersion"));
  if (!m->description_ || !m->numberClasses_ || !m->classDesc_ || !m->version_) {
    m->dllMain_ = nullptr;  // never attached, so no detach either
    return fail("not a plug-in module (an export is missing)");
  }
  if (m->dllMain_ && !m->dllMain_(m->handle_, DLL_PROCESS_ATTACH, nullptr)) {
    m->dllMain_ = nullptr;
    return fail("the entry routine refused the load");
  }
  if (m->version_() != HostSdkVersion()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "built for host version 0x%08X, this host is 0x%08X", m->version_(),
                  HostSdkVersion());
    return fail(buf);
  }
  for (int i = 0, n = m->numberClasses_(); i < n; ++i) {
    if (ClassDesc* cd = m->classDesc_(i)) {
      RegisterClassDesc(cd);
      m->classes_.push_back(cd);
    }
  }
  return m;
}

PluginModule::~PluginModule() {
  for (ClassDesc* cd : classes_) UnregisterClassDesc(cd);
  if (dllMain_) dllMain_(handle_, DLL_PROCESS_DETACH, nullptr);
  if (dl_) dlclose(dl_);
}
