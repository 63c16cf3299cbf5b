#include "loader/module_loader.h"

#ifndef _WIN32
#include <map>
#endif

#include <cstdio>

#include "host/class_directory.h"
#include "host/param_block.h"
#include "loader/dynamic_library.h"
#include "loader/module_file_check.h"
#include "win/resources.h"

ULONG HostSdkVersion() {
#ifdef VELKAR_NARROW_HOST_STRINGS
  return (14000u << 16) | (38u << 8) | 0u;
#else
  return (15000u << 16) | (40u << 8) | 0u;
#endif
}

namespace {

// A class whose rollout is built from the module's resources cannot be shown without them, so
// a module that lacks them is refused at load, not when the rollout opens.
std::string MissingResource(HINSTANCE module, const std::vector<ClassDesc*>& classes) {
  for (ClassDesc* cd : classes) {
    auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
    if (!cd2) continue;
    for (int i = 0; i < cd2->NumParamBlockDescs(); ++i) {
      ParamBlockDesc2* desc = cd2->GetParamBlockDesc(i);
      if (!desc || !(desc->Flags() & P_AUTO_UI)) continue;
      const std::string block = ToNarrow(desc->InternalName());
      if (!win::LoadDialog(module, desc->DialogId()))
        return "the module's resources lack dialog " + std::to_string(desc->DialogId()) + " of block " + block;
      if (!win::LoadStringResource(module, static_cast<unsigned>(desc->TitleStringId())))
        return "the module's resources lack string " + std::to_string(desc->TitleStringId()) +
               " (the title of block " + block + ")";
    }
  }
  return std::string();
}

// Why a module built for another host release is refused, or empty when it is built for this one.
std::string OtherRelease(ULONG version) {
  if (version == HostSdkVersion()) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "built for host version 0x%08X, this host is 0x%08X", static_cast<unsigned>(version),
                static_cast<unsigned>(HostSdkVersion()));
  return buf;
}

}  // namespace

std::string PluginModule::BindExports() {
#ifndef _WIN32
  // ELF has no place for an entry routine: the Linux module exports it by name. The system's
  // loader enters a Windows DLL through its image header, and the DLL exports none.
  dllMain_ = reinterpret_cast<DllMainFn>(dynlib::Symbol(dl_, "DllMain"));
#endif
  description_ = reinterpret_cast<LibDescriptionFn>(dynlib::Symbol(dl_, "LibDescription"));
  numberClasses_ = reinterpret_cast<LibNumberClassesFn>(dynlib::Symbol(dl_, "LibNumberClasses"));
  classDesc_ = reinterpret_cast<LibClassDescFn>(dynlib::Symbol(dl_, "LibClassDesc"));
  version_ = reinterpret_cast<LibVersionFn>(dynlib::Symbol(dl_, "LibVersion"));
  if (!description_ || !numberClasses_ || !classDesc_ || !version_)
    return "not a plug-in module (an export is missing)";
  return std::string();
}

#ifdef _WIN32

// The system's loader runs the module's static set-up and its entry routine for the process
// attach inside LoadLibrary, and the detach and the exit list inside FreeLibrary.
std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<PluginModule> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  // A bare name is the system's to find along its DLL search path (the program's folder first);
  // a path names the file itself, which is looked at first.
  if (path.find_first_of("/\\:") != std::string::npos) {
    const std::string damage = PeModuleFileDamage(path);
    if (!damage.empty()) return fail(damage);
  }
  std::string why;
  void* dl = dynlib::Open(path, &why);
  if (!dl) return fail("cannot load: " + why);
  std::unique_ptr<PluginModule> m(new PluginModule());
  m->dl_ = dl;
  m->handle_ = static_cast<HINSTANCE>(dl);
  m->path_ = path;
  if (const std::string unbound = m->BindExports(); !unbound.empty()) return fail(unbound);
  if (const std::string other = OtherRelease(m->version_()); !other.empty()) return fail(other);
  std::vector<ClassDesc*> offered;
  for (int i = 0, n = m->numberClasses_(); i < n; ++i)
    if (ClassDesc* cd = m->classDesc_(i)) offered.push_back(cd);
  const std::string missing = MissingResource(m->handle_, offered);
  if (!missing.empty()) return fail(missing);
  for (ClassDesc* cd : offered) {
    RegisterClassDesc(cd);
    m->classes_.push_back(cd);
  }
  return m;
}

PluginModule::~PluginModule() {
  for (ClassDesc* cd : classes_) UnregisterClassDesc(cd);
  dynlib::Close(dl_);
}

#else

namespace {

// The handles held to each loaded module that was entered for the process attach: as Windows'
// loader does, the stand-in enters a module for the attach at its first load and for the detach
// at its last release, however many handles are held in between.
std::map<void*, int>& AttachedHandles() {
  static auto* handles = new std::map<void*, int>();
  return *handles;
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<PluginModule> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  // A bare name is the system's to find along its library path; a path names the file itself,
  // which is looked at first.
  if (path.find('/') != std::string::npos) {
    const std::string damage = ElfModuleFileDamage(path);
    if (!damage.empty()) return fail(damage);
  }
  std::string why;
  void* dl = dynlib::Open(path, &why);
  if (!dl) return fail(why);
  std::unique_ptr<PluginModule> m(new PluginModule());
  m->dl_ = dl;
  m->handle_ = reinterpret_cast<HINSTANCE>(dl);
  m->path_ = path;
  if (const std::string unbound = m->BindExports(); !unbound.empty()) {
    m->dllMain_ = nullptr;  // never attached, so no detach either
    return fail(unbound);
  }
  if (m->dllMain_) {
    const auto attached = AttachedHandles().find(dl);
    if (attached != AttachedHandles().end()) {
      ++attached->second;
    } else if (m->dllMain_(m->handle_, DLL_PROCESS_ATTACH, nullptr)) {
      AttachedHandles().emplace(dl, 1);
    } else {
      m->dllMain_ = nullptr;
      return fail("the entry routine refused the load");
    }
  }
  if (const std::string other = OtherRelease(m->version_()); !other.empty()) return fail(other);
  for (int i = 0, n = m->numberClasses_(); i < n; ++i) {
    if (ClassDesc* cd = m->classDesc_(i)) {
      RegisterClassDesc(cd);
      m->classes_.push_back(cd);
    }
  }
  const std::string missing = MissingResource(m->handle_, m->classes_);
  if (!missing.empty()) return fail(missing);
  return m;
}

PluginModule::~PluginModule() {
  for (ClassDesc* cd : classes_) UnregisterClassDesc(cd);
  if (dllMain_) {
    const auto attached = AttachedHandles().find(dl_);
    if (attached != AttachedHandles().end() && --attached->second == 0) {
      AttachedHandles().erase(attached);
      dllMain_(handle_, DLL_PROCESS_DETACH, nullptr);
    }
  }
  dynlib::Close(dl_);
}

#endif
