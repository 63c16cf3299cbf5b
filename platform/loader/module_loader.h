// Loads a plug-in module as the host does: the platform's dynamic loader, the entry routine for
// the process attach, the four exports, and the classes registered in the host's directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/class_desc.h"
#include "host/max_types.h"
#include "win/module.h"

class PluginModule {
 public:
  using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  using LibDescriptionFn = const MCHAR* (*)();
  using LibNumberClassesFn = int (*)();
  using LibClassDescFn = ClassDesc* (*)(int);
  using LibVersionFn = ULONG (*)();

  // Null, with the reason in *error, when the module cannot be loaded, lacks an export, or is
  // built for another host release.
  static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error);
  // Takes the classes out of the host's directory, runs the entry routine for the process detach
  // when this is the module's last handle, and releases the handle.
  ~PluginModule();

  HINSTANCE Handle() const { return handle_; }
  const std::string& Path() const { return path_; }
  const MCHAR* Description() const { return description_(); }
  int NumberClasses() const { return numberClasses_(); }
  ClassDesc* ClassDescAt(int index) const { return classDesc_(index); }
  ULONG Version() const { return version_(); }
  // The entry routine that this loader calls for the attach and detach (Linux); null on Windows,
  // where the system's loader enters the module itself.
  DllMainFn EntryRoutine() const { return dllMain_; }
  const std::vector<ClassDesc*>& Classes() const { return classes_; }

 private:
  PluginModule() = default;
  // Finds the entry routine and the four exports in the loaded library; the reason the module
  // cannot be used when an export is missing, else empty.
  std::string BindExports();
  void* dl_ = nullptr;
  HINSTANCE handle_ = nullptr;
  std::string path_;
  DllMainFn dllMain_ = nullptr;
  LibDescriptionFn description_ = nullptr;
  LibNumberClassesFn numberClasses_ = nullptr;
  LibClassDescFn classDesc_ = nullptr;
  LibVersionFn version_ = nullptr;
  std::vector<ClassDesc*> classes_;
};

// The version word of the host release this build targets.
ULONG HostSdkVersion();
