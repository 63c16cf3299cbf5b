// Loading and unloading the module: the order of its static set-up and of its exit list, seen
// through the stand-in host, which outlives the module. This program does not link the module.
#ifndef _WIN32
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <type_traits>

#include "host/class_desc.h"
#include "host/class_directory.h"
#include "host/host_events.h"
#include "loader/dynamic_library.h"
#include "loader/module_file_check.h"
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

// The system's loader counts the handles to one module; the host's directory keeps the module's
// classes as long as any of them is held.
TEST(ModuleLifecycle, AModuleLoadedTwiceKeepsItsClassesUntilTheLastHandleGoes) {
  const SClass_ID kSuper = 0x1180;
  const Class_ID kClass(0x5b7320b6, 0x554ac513);
  std::string error;
  auto first = PluginModule::Load(VELKAR_MODULE_PATH, &error);
  ASSERT_TRUE(first) << error;
  auto second = PluginModule::Load(VELKAR_MODULE_PATH, &error);
  ASSERT_TRUE(second) << error;
  ASSERT_EQ(second->Handle(), first->Handle());
  ClassDesc* const offered = second->Classes().at(0);
  EXPECT_EQ(FindClassDesc(kSuper, kClass), offered);

  first.reset();
  EXPECT_EQ(FindClassDesc(kSuper, kClass), offered);
  EXPECT_NE(dynlib::Loaded(VELKAR_MODULE_PATH), nullptr);
  EXPECT_EQ(second->Version(), HostSdkVersion());

  second.reset();
  EXPECT_EQ(FindClassDesc(kSuper, kClass), nullptr);
  EXPECT_EQ(dynlib::Loaded(VELKAR_MODULE_PATH), nullptr);
}

// However many handles hold a module, its entry routine sees one process attach, at the first
// load, and one detach, at the last release: Windows' loader counts the handles itself, the
// stand-in loader does so on Linux.
TEST(ModuleLifecycle, AModuleLoadedTwiceIsAttachedOnceAndDetachedAtTheLastRelease) {
#ifdef _WIN32
  const char* const path = VELKAR_ENTRY_PROBE_PATH;
  auto load = [path](std::string& error) -> std::shared_ptr<void> {
    void* dl = dynlib::Open(path, &error);
    return dl ? std::shared_ptr<void>(dl, dynlib::Close) : nullptr;
  };
#else
  const char* const path = VELKAR_PLUGIN_PROBE_DEFAULT_PATH;
  auto load = [path](std::string& error) -> std::shared_ptr<PluginModule> { return PluginModule::Load(path, &error); };
#endif
  ASSERT_EQ(dynlib::Loaded(path), nullptr) << "the probe is still loaded";
  const std::size_t mark = HostEvents().size();
  std::string error;
  auto first = load(error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"probe: static set-up", "probe: process attach"}));
  const std::size_t once = HostEvents().size();
  auto second = load(error);
  ASSERT_TRUE(second) << error;
  auto third = load(error);
  ASSERT_TRUE(third) << error;
  second.reset();
  first.reset();
  EXPECT_EQ(EventsSince(once), std::vector<std::string>{});
  EXPECT_NE(dynlib::Loaded(path), nullptr);
  third.reset();
  EXPECT_EQ(EventsSince(once), (std::vector<std::string>{"probe: process detach", "probe: exit list"}));
  EXPECT_EQ(dynlib::Loaded(path), nullptr);
}

#ifdef _WIN32
// The system's loader enters the entry routine itself, inside LoadLibrary, with the handle that
// LoadLibrary then returns; the exports answer by their ordinals as by their names.
TEST(ModuleLifecycle, TheSystemLoaderAttachesAndTheOrdinalsAnswer) {
  ASSERT_EQ(dynlib::Loaded(VELKAR_MODULE_PATH), nullptr) << "the module is still loaded";
  std::string error;
  void* dl = dynlib::Open(VELKAR_MODULE_PATH, &error);
  ASSERT_NE(dl, nullptr) << error;
  const char* const kNames[] = {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion",
                                "_ZN20VertexNormalsControlC1Ev"};
  for (unsigned ordinal = 1; ordinal <= 5; ++ordinal) {
    EXPECT_NE(dynlib::SymbolByOrdinal(dl, ordinal), nullptr) << ordinal;
    EXPECT_EQ(dynlib::SymbolByOrdinal(dl, ordinal), dynlib::Symbol(dl, kNames[ordinal - 1])) << ordinal;
  }
  EXPECT_EQ(dynlib::SymbolByOrdinal(dl, 6), nullptr);
  auto classDesc = reinterpret_cast<PluginModule::LibClassDescFn>(dynlib::SymbolByOrdinal(dl, 3));
  ASSERT_NE(classDesc, nullptr);
  ASSERT_NE(classDesc(0), nullptr);
  EXPECT_EQ(classDesc(0)->DescriptorModuleHandle(), static_cast<HINSTANCE>(dl));
  EXPECT_EQ(classDesc(1), nullptr);
  auto version = reinterpret_cast<PluginModule::LibVersionFn>(dynlib::SymbolByOrdinal(dl, 4));
  EXPECT_EQ(version(), HostSdkVersion());
  dynlib::Close(dl);
  EXPECT_EQ(dynlib::Loaded(VELKAR_MODULE_PATH), nullptr);
}

// What the plug-in's shell relies on, seen in a probe DLL whose static object and entry routine
// write to the host's record: static set-up before the process attach, a thread's attach and
// detach while loaded, and at unload the detach before the exit list.
TEST(ModuleLifecycle, TheSystemLoaderCallsTheEntryRoutineInItsOrder) {
  const std::size_t mark = HostEvents().size();
  std::string error;
  void* dl = dynlib::Open(VELKAR_ENTRY_PROBE_PATH, &error);
  ASSERT_NE(dl, nullptr) << error;
  EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"probe: static set-up", "probe: process attach"}));
  const std::size_t loaded = HostEvents().size();
  std::thread([] {}).join();
  EXPECT_EQ(EventsSince(loaded), (std::vector<std::string>{"probe: thread attach", "probe: thread detach"}));
  const std::size_t running = HostEvents().size();
  dynlib::Close(dl);
  EXPECT_EQ(EventsSince(running), (std::vector<std::string>{"probe: process detach", "probe: exit list"}));
}

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

struct BadDll {
  const char* what;
  void (*damage)(Bytes&);
  const char* error;  // part of the loader's message
};

// Copies of the module, damaged, handed to the loader: each is refused with its reason, and the
// host is left as it was.
TEST(ModuleLifecycle, DamagedModulesAreRefusedWithTheirReason) {
  const BadDll kBad[] = {
      {"truncated to its first half", [](Bytes& b) { b.resize(b.size() / 2); }, "truncated"},
      {"truncated inside its headers", [](Bytes& b) { b.resize(0x90); }, "truncated"},
      {"PE signature overwritten", [](Bytes& b) { b.at(Le32(b, 0x3C)) = 'X'; }, "no PE signature"},
      {"not an image at all", [](Bytes& b) { b.assign(4096, 0x5A); }, "no MZ header"},
      // The data directory's resource entry cleared: the module loads but carries no resources.
      {"resources missing",
       [](Bytes& b) {
         const std::size_t optional = Le32(b, 0x3C) + 24;
         const bool pe32plus = b.at(optional) == 0x0B && b.at(optional + 1) == 0x02;
         const std::size_t resourceEntry = optional + (pe32plus ? 112 : 96) + 2 * 8;
         for (int i = 0; i < 8; ++i) b.at(resourceEntry + i) = 0;
       },
       "resources lack dialog 101 of block ExposureCtrlPB"},
  };
  const Bytes original = ReadFile(VELKAR_MODULE_PATH);
  ASSERT_GT(original.size(), 4096u);
  const auto dir = std::filesystem::temp_directory_path() / "velkar_bad_dlls";
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const BadDll& bad : kBad) {
    SCOPED_TRACE(bad.what);
    Bytes bytes = original;
    bad.damage(bytes);
    const std::string path = (dir / ("bad" + std::to_string(++n) + ".dll")).string();
    WriteFile(path, bytes);
    std::string error;
    EXPECT_FALSE(PluginModule::Load(path, &error));
    EXPECT_NE(error.find(bad.error), std::string::npos) << error;
    EXPECT_EQ(dynlib::Loaded(path), nullptr);
    EXPECT_EQ(FindClassDesc(0x1180, Class_ID(0x5b7320b6, 0x554ac513)), nullptr);
    std::filesystem::remove(path);
  }
}
void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// Where the headers and tables of a PE image lie in its file.
struct PeLayout {
  explicit PeLayout(const Bytes& b) : bytes(b) {
    const std::size_t pe = Le32(b, 0x3C);
    optional = pe + 24;
    pe32plus = (Le32(b, optional) & 0xFFFF) == 0x20B;
    directories = optional + (pe32plus ? 112 : 96);
    sections = optional + (Le32(b, pe + 20) & 0xFFFF);
    sectionCount = Le32(b, pe + 6) & 0xFFFF;
  }
  std::uint64_t Base() const {
    return pe32plus ? Le32(bytes, optional + 24) | std::uint64_t{Le32(bytes, optional + 28)} << 32
                    : Le32(bytes, optional + 28);
  }
  std::uint32_t ImageSize() const { return Le32(bytes, optional + 56); }
  std::size_t Directory(int i) const { return directories + 8 * i; }  // its RVA, then its size
  std::uint32_t DirectoryRva(int i) const { return Le32(bytes, Directory(i)); }
  // The header of the section of that name.
  std::size_t Section(const std::string& name) const {
    for (std::size_t i = 0; i < sectionCount; ++i)
      if (std::string(reinterpret_cast<const char*>(&bytes[sections + 40 * i]), name.size()) == name &&
          (name.size() == 8 || bytes[sections + 40 * i + name.size()] == 0))
        return sections + 40 * i;
    ADD_FAILURE() << "no section " << name;
    return 0;
  }
  std::uint32_t SectionRva(const std::string& name) const { return Le32(bytes, Section(name) + 12); }
  std::size_t Offset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = sections + 40 * i;
      if (rva >= Le32(bytes, s + 12) && rva - Le32(bytes, s + 12) < Le32(bytes, s + 16))
        return Le32(bytes, s + 20) + (rva - Le32(bytes, s + 12));
    }
    ADD_FAILURE() << "RVA " << rva << " is in no section's file bytes";
    return 0;
  }
  // The import descriptor of the library of that name.
  std::size_t Import(const std::string& library) const {
    for (std::size_t d = Offset(DirectoryRva(1)); Le32(bytes, d + 12) != 0; d += 20)
      if (std::string(reinterpret_cast<const char*>(&bytes[Offset(Le32(bytes, d + 12))])) == library) return d;
    ADD_FAILURE() << "no import from " << library;
    return 0;
  }
  // The function table entry of the export of that name.
  std::size_t Export(const std::string& name) const {
    const std::size_t d = Offset(DirectoryRva(0));
    const std::size_t names = Offset(Le32(bytes, d + 32)), ordinals = Offset(Le32(bytes, d + 36));
    for (std::uint32_t i = 0; i < Le32(bytes, d + 24); ++i)
      if (std::string(reinterpret_cast<const char*>(&bytes[Offset(Le32(bytes, names + 4 * i))])) == name)
        return Offset(Le32(bytes, d + 28)) + 4 * (Le32(bytes, ordinals + 2 * i) & 0xFFFF);
    ADD_FAILURE() << "no export " << name;
    return 0;
  }
  // A field of the thread-local storage directory (0 start, 1 end, 2 index, 3 callbacks), set to
  // an address of the image as linked.
  void SetTlsField(Bytes& b, int field, std::uint64_t va) const {
    const std::size_t at = Offset(DirectoryRva(9)) + (pe32plus ? 8 : 4) * field;
    SetLe32(b, at, static_cast<std::uint32_t>(va));
    if (pe32plus) SetLe32(b, at + 4, static_cast<std::uint32_t>(va >> 32));
  }

  const Bytes& bytes;
  std::size_t optional, directories, sections, sectionCount;
  bool pe32plus;
};

// Single-field damage to what the system's loader, GetProcAddress or FindResource follow, or to
// what the host then calls. Unchecked, each of these crashed the host (an unhandled page fault,
// after which Wine waits in its debugger, or the runtime's start-up aborting) or hung it; now each
// is refused with its reason.
TEST(ModuleLifecycle, ADamagedImageIsRefusedBeforeTheSystemLoaderFollowsIt) {
  const BadDll kBad[] = {
      {"the export directory beyond the image",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Directory(0), PeLayout(b).ImageSize() + 0x1000); },
       "the export directory lies outside the image"},
      {"the import directory beyond the image", [](Bytes& b) { SetLe32(b, PeLayout(b).Directory(1), 0x7FFFFFFF); },
       "the import directory lies outside the image"},
      {"the first imported library's name beyond the image",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Offset(PeLayout(b).DirectoryRva(1)) + 12, 0x7FFFFFFF); },
       "the name of an imported library lies outside the image"},
      {"the first import's name beyond the image",
       [](Bytes& b) {
         const PeLayout pe(b);
         SetLe32(b, pe.Offset(Le32(b, pe.Offset(pe.DirectoryRva(1)))), 0x7FFFFFF0);
       },
       "the name of import 0 from"},
      {"the export name table beyond the image",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Offset(PeLayout(b).DirectoryRva(0)) + 32, 0x7FFFFFFF); },
       "the export tables lie outside"},
      {"the first export's name beyond the image",
       [](Bytes& b) {
         const PeLayout pe(b);
         SetLe32(b, pe.Offset(Le32(b, pe.Offset(pe.DirectoryRva(0)) + 32)), 0x7FFFFFFF);
       },
       "the name of export 0 lies outside the image"},
      {"LibClassDesc exported from data",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Export("LibClassDesc"), PeLayout(b).SectionRva(".rdata")); },
       "export LibClassDesc lies outside the module's code"},
      {"the thread-local callbacks beyond the image",
       [](Bytes& b) {
         const PeLayout pe(b);
         pe.SetTlsField(b, 3, pe.Base() + pe.ImageSize() + 0x1000);
       },
       "callbacks lie outside the image"},
      {"the thread-local index in a read-only section",
       [](Bytes& b) {
         const PeLayout pe(b);
         pe.SetTlsField(b, 2, pe.Base() + pe.SectionRva(".rdata"));
       },
       "index lies outside the image's writable sections"},
      {"the list of imports from the C++ runtime emptied",
       [](Bytes& b) {
         const PeLayout pe(b);
         SetLe32(b, pe.Offset(Le32(b, pe.Import("libstdc++-6.dll"))), 0);
       },
       "differ in length"},
      {"a thread-local zero fill of almost 4 GiB",
       [](Bytes& b) {
         const PeLayout pe(b);
         SetLe32(b, pe.Offset(pe.DirectoryRva(9)) + (pe.pe32plus ? 32 : 16), 0xFF000000);
       },
       "the thread-local data block is larger than the image"},
      {"the import section mapped without read access",
       [](Bytes& b) {
         const std::size_t flags = PeLayout(b).Section(".idata") + 36;
         SetLe32(b, flags, Le32(b, flags) & ~0x40000000u);
       },
       "the import directory lies outside the image's sections"},
      {"the uninitialised data's file offset off its alignment",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Section(".bss") + 20, 1); }, "file bytes are not aligned"},
      {"the read-only data's size in memory cleared",
       [](Bytes& b) { SetLe32(b, PeLayout(b).Section(".rdata") + 8, 0); }, "has no size in memory"},
      {"an import's hint in a section without read access, its name in the next",
       [](Bytes& b) {
         const PeLayout pe(b);
         const std::size_t flags = pe.Section(".data") + 36;
         SetLe32(b, flags, Le32(b, flags) & ~0x40000000u);
         SetLe32(b, pe.Offset(Le32(b, pe.Offset(pe.DirectoryRva(1)))), pe.SectionRva(".rdata") - 2);
       },
       "the name of import 0 from"},
      {"the first resource's data beyond the image",
       [](Bytes& b) {
         // Type, name and language directories, each entry's second word the next one's offset.
         const PeLayout pe(b);
         const std::size_t root = pe.Offset(pe.DirectoryRva(2));
         std::size_t at = root;
         for (int level = 0; level < 3; ++level) at = root + (Le32(b, at + 20) & 0x7FFFFFFF);
         SetLe32(b, at, 0x7FFFFF00);
       },
       "a resource's data lies outside the image"},
  };
  const Bytes original = ReadFile(VELKAR_MODULE_PATH);
  ASSERT_GT(original.size(), 4096u);
  const auto dir = std::filesystem::temp_directory_path() / "velkar_damaged_images";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "damaged.dll").string();
  for (const BadDll& bad : kBad) {
    SCOPED_TRACE(bad.what);
    Bytes bytes = original;
    bad.damage(bytes);
    ASSERT_NE(bytes, original);
    WriteFile(path, bytes);
    std::string error;
    EXPECT_FALSE(PluginModule::Load(path, &error));
    EXPECT_NE(error.find(bad.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(dynlib::Loaded(path), nullptr);
  }
  std::filesystem::remove(path);
}

// A DLL bound ahead of time holds the addresses of its imports in its import address tables, as
// the system's loader would have written them; the loader reads the names from the lookup tables
// and writes the addresses anew, so the host's check reads no names there either.
TEST(ModuleLifecycle, AnImageBoundAheadOfTimeIsNotRefused) {
  Bytes bytes = ReadFile(VELKAR_MODULE_PATH);
  ASSERT_GT(bytes.size(), 4096u);
  const PeLayout pe(bytes);
  const std::size_t width = pe.pe32plus ? 8 : 4;
  // Addresses in a system DLL's range, which no RVA of this image reaches.
  const std::uint64_t bound = pe.pe32plus ? 0x00007FF812340000ull : 0x77A10000u;
  int imports = 0;
  for (std::size_t d = pe.Offset(pe.DirectoryRva(1)); Le32(bytes, d + 12) != 0; d += 20) {
    ASSERT_NE(Le32(bytes, d), 0u) << "an import descriptor without a lookup table";
    auto entry = [&](std::size_t at) { return Le32(bytes, at) | (pe.pe32plus ? Le32(bytes, at + 4) : 0u); };
    for (std::size_t at = pe.Offset(Le32(bytes, d + 16)); entry(at) != 0; at += width, ++imports) {
      SetLe32(bytes, at, static_cast<std::uint32_t>(bound + 16 * imports));
      if (pe.pe32plus) SetLe32(bytes, at + 4, static_cast<std::uint32_t>((bound + 16 * imports) >> 32));
    }
  }
  ASSERT_GT(imports, 0);
  const auto dir = std::filesystem::temp_directory_path() / "velkar_bound_images";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bound.dll").string();
  WriteFile(path, bytes);
  std::string error;
  auto module = PluginModule::Load(path, &error);
  ASSERT_TRUE(module) << error;
  EXPECT_EQ(module->Version(), HostSdkVersion());
  ASSERT_EQ(module->Classes().size(), 1u);
  module.reset();
  EXPECT_EQ(dynlib::Loaded(path), nullptr);
  std::filesystem::remove(path);
}

// A device, a folder or a file far larger than a module is refused before the loader reads it:
// the headers are all that is read of a file, and a device is not read at all.
TEST(ModuleLifecycle, WhatIsNotAModuleFileIsRefusedBeforeItIsRead) {
  const auto dir = std::filesystem::temp_directory_path() / "velkar_not_modules";
  std::filesystem::create_directories(dir);
  // 3 GiB of holes: no MZ header, and no room to read it whole in a 32-bit count.
  const std::string big = (dir / "big.dll").string();
  {
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    out.seekp(std::streamoff{3} << 30);
    out.put('\0');
    ASSERT_TRUE(out.good());
  }
  struct Case {
    std::string path, why;
  };
  std::vector<Case> cases = {{big, "no MZ header"}, {dir.string(), "a folder, not a module"}};
  // Wine shows the Unix devices under Z:.
  if (dynlib::Symbol(dynlib::Loaded("ntdll.dll"), "wine_get_version"))
    cases.push_back({"Z:\\dev\\zero", "not a regular file"});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(PluginModule::Load(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::filesystem::remove(big);
}
#else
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
#endif

TEST(ModuleLifecycle, ANonPluginLibraryIsRefused) {
  std::string error;
#ifdef _WIN32
  EXPECT_FALSE(PluginModule::Load(VELKAR_ENTRY_PROBE_PATH, &error));
  EXPECT_NE(error.find("export is missing"), std::string::npos) << error;
  // A bare name is found by the system beside the program, as the Linux loader finds one along
  // its library path: what is refused is the library, not the name.
  const std::string probe = std::filesystem::path(VELKAR_ENTRY_PROBE_PATH).filename().string();
  EXPECT_FALSE(PluginModule::Load(probe, &error));
#else
  EXPECT_FALSE(PluginModule::Load("libm.so.6", &error));
#endif
  EXPECT_NE(error.find("export is missing"), std::string::npos) << error;
  EXPECT_FALSE(PluginModule::Load("/nonexistent/plugin.so", &error));
}

#ifndef _WIN32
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

// A copy of the built module whose headers and tables a case damages; offsets are file offsets,
// found the way the dynamic loader finds the tables.
class ElfCopy {
 public:
  explicit ElfCopy(std::string bytes) : bytes_(std::move(bytes)) {}
  static ElfCopy Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ElfCopy(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  const std::string& Bytes() const { return bytes_; }

  template <class T>
  T Get(std::size_t at) const {
    T v;
    std::memcpy(&v, bytes_.data() + at, sizeof v);
    return v;
  }
  template <class T>
  void Set(std::size_t at, T v) {
    std::memcpy(bytes_.data() + at, &v, sizeof v);
  }
  // Changes one field of the structure at `at`.
  template <class S, class F>
  void SetField(std::size_t at, F S::*field, std::uint64_t value) {
    S whole = Get<S>(at);
    whole.*field = static_cast<F>(value);
    Set(at, whole);
  }
  // The n-th program header of a kind.
  std::size_t ProgramHeader(ElfW(Word) type, int n = 0) const {
    const auto eh = Get<ElfW(Ehdr)>(0);
    for (int i = 0; i < eh.e_phnum; ++i) {
      const std::size_t at = eh.e_phoff + i * sizeof(ElfW(Phdr));
      if (Get<ElfW(Phdr)>(at).p_type == type && n-- == 0) return at;
    }
    ADD_FAILURE() << "no program header of type " << type;
    return 0;
  }
  // The first loadable segment with the given permission.
  std::size_t LoadWith(ElfW(Word) flag) const {
    for (int n = 0;; ++n) {
      const std::size_t at = ProgramHeader(PT_LOAD, n);
      if (at == 0 || (Get<ElfW(Phdr)>(at).p_flags & flag)) return at;
    }
  }
  std::size_t Offset(ElfW(Addr) addr) const {
    for (int n = 0;; ++n) {
      const std::size_t at = ProgramHeader(PT_LOAD, n);
      if (at == 0) return 0;
      const auto ph = Get<ElfW(Phdr)>(at);
      if (addr >= ph.p_vaddr && addr - ph.p_vaddr < ph.p_filesz) return ph.p_offset + (addr - ph.p_vaddr);
    }
  }
  // The dynamic entry of a kind, and what it says.
  std::size_t Dynamic(ElfW(Sxword) tag) const {
    const auto ph = Get<ElfW(Phdr)>(ProgramHeader(PT_DYNAMIC));
    for (std::size_t at = ph.p_offset; Get<ElfW(Dyn)>(at).d_tag != DT_NULL; at += sizeof(ElfW(Dyn)))
      if (Get<ElfW(Dyn)>(at).d_tag == tag) return at;
    ADD_FAILURE() << "no dynamic entry of kind " << tag;
    return 0;
  }
  ElfW(Addr) Value(ElfW(Sxword) tag) const { return Get<ElfW(Dyn)>(Dynamic(tag)).d_un.d_val; }
  void SetValue(ElfW(Sxword) tag, ElfW(Addr) value) { Set(Dynamic(tag) + offsetof(ElfW(Dyn), d_un), value); }
  void SetTag(ElfW(Sxword) tag, ElfW(Sxword) to) { Set(Dynamic(tag) + offsetof(ElfW(Dyn), d_tag), to); }
  // The module's own relocation kind and its first entry.
  bool Rela() const { return Get<ElfW(Dyn)>(Dynamic(DT_PLTREL)).d_un.d_val == DT_RELA; }
  std::size_t FirstRelocation() const { return Offset(Value(Rela() ? DT_RELA : DT_REL)); }
  std::size_t FirstPltRelocation() const { return Offset(Value(DT_JMPREL)); }
  // The symbol of that name (the linker puts the symbol table before the string table).
  std::size_t Symbol(const std::string& name) const {
    const std::size_t strings = Offset(Value(DT_STRTAB));
    for (std::size_t at = Offset(Value(DT_SYMTAB)); at + sizeof(ElfW(Sym)) <= strings; at += sizeof(ElfW(Sym)))
      if (bytes_.compare(strings + Get<ElfW(Sym)>(at).st_name, name.size() + 1, name.c_str(), name.size() + 1) == 0)
        return at;
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }

 private:
  std::string bytes_;
};

#if defined(__x86_64__)
constexpr unsigned kThreadLocalOffset = R_X86_64_TPOFF64;
#else
constexpr unsigned kThreadLocalOffset = R_386_TLS_TPOFF;
#endif

// Single-field damage to what the dynamic loader follows before the module's code runs. Unchecked,
// each of these crashed or aborted the host inside dlopen or at its first call into the module,
// or had the loader read memory outside the module; now each is refused with its reason.
TEST(ModuleLifecycle, ADamagedModuleIsRefusedBeforeTheDynamicLoaderFollowsIt) {
  const ElfCopy original = ElfCopy::Of(VELKAR_MODULE_PATH);
  ASSERT_GT(original.Bytes().size(), 4096u);
  using Addr = ElfW(Addr);
  const Addr outside = static_cast<Addr>(original.Bytes().size()) * 4;  // beyond every segment
  struct Case {
    const char* what;
    std::function<void(ElfCopy&)> damage;
    const char* why;
  };
  const Case kCases[] = {
      {"the dynamic section's address a byte off",
       [](ElfCopy& m) {
         const std::size_t at = m.ProgramHeader(PT_DYNAMIC);
         m.SetField(at, &ElfW(Phdr)::p_vaddr, m.Get<ElfW(Phdr)>(at).p_vaddr + 1);
       },
       "does not match its address"},
      {"the code segment's file bytes cut to none",
       [](ElfCopy& m) { m.SetField(m.LoadWith(PF_X), &ElfW(Phdr)::p_filesz, 0); }, "maps more memory than file bytes"},
      {"the code segment mapping the file's first bytes",
       [](ElfCopy& m) { m.SetField(m.LoadWith(PF_X), &ElfW(Phdr)::p_offset, 0); },
       "maps file bytes that the one before it maps"},
      {"the first segment, which holds the tables, unreadable",
       [](ElfCopy& m) { m.SetField(m.ProgramHeader(PT_LOAD), &ElfW(Phdr)::p_flags, 0); },
       "lies outside the loadable segments"},
      {"the read-only-after-relocation region grown past the data segment",
       [](ElfCopy& m) {
         const std::size_t at = m.ProgramHeader(PT_GNU_RELRO);
         const auto data = m.Get<ElfW(Phdr)>(m.LoadWith(PF_W));
         m.SetField(at, &ElfW(Phdr)::p_memsz, data.p_vaddr + data.p_memsz + 0x1000 - m.Get<ElfW(Phdr)>(at).p_vaddr);
       },
       "outside the writable segments"},
      {"the dynamic section ending at its first entry", [](ElfCopy& m) { m.SetTag(DT_NEEDED, DT_NULL); },
       "names no string or symbol table"},
      {"the initialisation array's entry turned into an unknown kind",
       [](ElfCopy& m) { m.SetTag(DT_INIT_ARRAY, 0x1019); }, "only part of the initialisation array"},
      {"the PLT relocations' binding dropped", [](ElfCopy& m) { m.SetTag(DT_JMPREL, 0x1017); },
       "only part of the PLT relocations"},
      {"the PLT relocations of no known kind", [](ElfCopy& m) { m.SetValue(DT_PLTREL, 0); }, "unknown kind"},
      {"the relocation entry size wrong", [](ElfCopy& m) { m.SetValue(m.Rela() ? DT_RELAENT : DT_RELENT, 16); },
       "entry size is wrong"},
      {"one relocation more counted as relative",
       [](ElfCopy& m) {
         const ElfW(Sxword) tag = m.Rela() ? DT_RELACOUNT : DT_RELCOUNT;
         m.SetValue(tag, m.Value(tag) + 1);
       },
       "counted as relative but is not"},
      {"the PLT relocations reaching back into the others",
       [](ElfCopy& m) { m.SetValue(DT_JMPREL, m.Value(DT_JMPREL) - 0x100); }, "overlap"},
      {"the string table beyond the image", [=](ElfCopy& m) { m.SetValue(DT_STRTAB, outside); },
       "string table lies outside"},
      {"the symbol table beyond the image", [=](ElfCopy& m) { m.SetValue(DT_SYMTAB, outside); },
       "symbol table lies outside"},
      {"the version records without the symbols' versions", [](ElfCopy& m) { m.SetTag(DT_VERSYM, 0x6fffffef); },
       "version records without symbol versions"},
      {"a version need naming the module itself",
       [](ElfCopy& m) { m.SetField(m.Offset(m.Value(DT_VERNEED)), &ElfW(Verneed)::vn_file, m.Value(DT_SONAME)); },
       "which the module does not need"},
      {"the GNU hash filter three words long",
       [](ElfCopy& m) { m.Set(m.Offset(m.Value(DT_GNU_HASH)) + 8, std::uint32_t{3}); }, "not a power of two"},
      {"a GNU hash bucket far beyond the chains",
       [](ElfCopy& m) {
         // The header's four words, then the filter of words of the address size, then the buckets.
         const std::size_t table = m.Offset(m.Value(DT_GNU_HASH));
         m.Set(table + 16 + sizeof(Addr) * m.Get<std::uint32_t>(table + 8), std::uint32_t{0x7fffffff});
       },
       "chain runs outside"},
      {"a relocation's place beyond the image", [=](ElfCopy& m) { m.Set(m.FirstRelocation(), outside); },
       "writes outside the writable segments"},
      {"a PLT relocation turned into a thread-local one",
       [](ElfCopy& m) {
         const std::size_t info = m.FirstPltRelocation() + sizeof(Addr);
         const auto value = m.Get<Addr>(info);
         m.Set(info, static_cast<Addr>(sizeof(Addr) == 8 ? ((value >> 32) << 32) | kThreadLocalOffset
                                                         : ((value >> 8) << 8) | kThreadLocalOffset));
       },
       "mixes thread-local and ordinary"},
      {"the initialisation routine beyond the image", [=](ElfCopy& m) { m.SetValue(DT_INIT, outside); },
       "initialisation routine lies outside"},
      {"an exported function moved into the string table",
       [](ElfCopy& m) { m.SetField(m.Symbol("LibClassDesc"), &ElfW(Sym)::st_value, m.Value(DT_STRTAB)); },
       "(LibClassDesc) lies outside the module's code"},
  };
  std::string folder = ::testing::TempDir() + "velkar_damaged_XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/damaged.so";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ElfCopy copy = original;
    c.damage(copy);
    ASSERT_NE(copy.Bytes(), original.Bytes());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << copy.Bytes();
    std::string error;
    EXPECT_FALSE(PluginModule::Load(path, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(dynlib::Loaded(path), nullptr);
  }
  std::remove(path.c_str());
  rmdir(folder.c_str());
}

// Whether a relocation of the module's own kind ties thread-local data to a section's symbol.
bool NamesThreadLocalDataBySection(const ElfCopy& m, unsigned moduleKind) {
  using Rel = std::conditional_t<sizeof(ElfW(Addr)) == 8, ElfW(Rela), ElfW(Rel)>;
  const std::size_t first = m.FirstRelocation(), size = m.Value(m.Rela() ? DT_RELASZ : DT_RELSZ);
  const std::size_t symbols = m.Offset(m.Value(DT_SYMTAB));
  for (std::size_t at = first; at < first + size; at += sizeof(Rel)) {
    const ElfW(Addr) info = m.Get<Rel>(at).r_info;
    const unsigned type = sizeof info == 8 ? info & 0xffffffff : info & 0xff;
    const std::size_t symbol = sizeof info == 8 ? static_cast<std::uint64_t>(info) >> 32 : info >> 8;
    if (type == moduleKind && symbol != 0 &&
        ELF64_ST_TYPE(m.Get<ElfW(Sym)>(symbols + symbol * sizeof(ElfW(Sym))).st_info) == STT_SECTION)
      return true;
  }
  return false;
}

#if defined(__x86_64__)
constexpr unsigned kThreadLocalModule = R_X86_64_DTPMOD64;
#else
constexpr unsigned kThreadLocalModule = R_386_TLS_DTPMOD32;
#endif

// Modules the dynamic loader opens without trouble, as linkers other than the one that builds the
// module write them, or with what a linker writes for empty input, pass the host's check: the
// dynamic loader opens and closes each, and the plug-in probes load and unload through the host.
TEST(ModuleLifecycle, WhatTheDynamicLoaderOpensIsNotRefused) {
  using Phdr = ElfW(Phdr);
  struct Case {
    const char* what;
    const char* module;
    std::function<void(ElfCopy&)> edit;         // a change the loader takes, or none
    std::function<bool(const ElfCopy&)> shows;  // that the file has what the case is about
    bool throughHost;
  };
  const std::vector<Case> kCases = {
      // GNU ld and lld write the array's entries with a size of 0 for an empty array section. The
      // plug-in itself, its static set-up left out, hands out descriptors never constructed, so
      // only the dynamic loader takes it here.
      {"the initialisation array emptied", VELKAR_MODULE_PATH, [](ElfCopy& m) { m.SetValue(DT_INIT_ARRAYSZ, 0); },
       nullptr, false},
#ifdef VELKAR_PLUGIN_PROBE_LLD_PATH
      // lld pads the region to the end of its page, past the end of the writable segment it lies in.
      {"linked by ld.lld", VELKAR_PLUGIN_PROBE_LLD_PATH, nullptr,
       [](const ElfCopy& m) {
         const auto relro = m.Get<Phdr>(m.ProgramHeader(PT_GNU_RELRO));
         for (int n = 0;; ++n) {
           const std::size_t at = m.ProgramHeader(PT_LOAD, n);
           if (at == 0) return false;
           const auto load = m.Get<Phdr>(at);
           if ((load.p_flags & PF_W) && relro.p_vaddr >= load.p_vaddr && relro.p_vaddr < load.p_vaddr + load.p_memsz)
             return relro.p_vaddr + relro.p_memsz > load.p_vaddr + load.p_memsz;
         }
       },
       true},
#endif
#ifdef VELKAR_PLUGIN_PROBE_GOLD_PATH
      // gold names the module's own thread-local data by its section's symbol (on i386).
      {"linked by gold", VELKAR_PLUGIN_PROBE_GOLD_PATH, nullptr,
       [](const ElfCopy& m) { return sizeof(void*) == 8 || NamesThreadLocalDataBySection(m, kThreadLocalModule); },
       true},
#endif
  };
  std::string folder = ::testing::TempDir() + "velkar_accepted_XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ElfCopy copy = ElfCopy::Of(c.module);
    ASSERT_GT(copy.Bytes().size(), 4096u);
    if (c.edit) c.edit(copy);
    if (c.shows) {
      EXPECT_TRUE(c.shows(copy)) << "the module no longer has what the case is about";
    }
    // A path of its own for each, so that each is loaded afresh.
    const std::string path = folder + "/accepted" + std::to_string(++n) + ".so";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << copy.Bytes();
    EXPECT_EQ(ElfModuleFileDamage(path), "");
    std::string error;
    void* dl = dynlib::Open(path, &error);
    EXPECT_NE(dl, nullptr) << error;
    dynlib::Close(dl);
    if (c.throughHost) {
      auto module = PluginModule::Load(path, &error);
      EXPECT_TRUE(module) << error;
      EXPECT_NE(dynlib::Loaded(path), nullptr);
      module.reset();
    }
    EXPECT_EQ(dynlib::Loaded(path), nullptr);
    std::remove(path.c_str());
  }
  rmdir(folder.c_str());
#if !defined(VELKAR_PLUGIN_PROBE_LLD_PATH) || !defined(VELKAR_PLUGIN_PROBE_GOLD_PATH)
  GTEST_SKIP() << "the compiler cannot link with ld.lld or gold here: those cases were left out";
#endif
}

#endif

}  // namespace
