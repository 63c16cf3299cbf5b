// Windows binds each module's imports to the DLL that exports them, so a program cannot replace
// the C++ runtime DLL's operator new as it can on Linux. What it can do is what this file does:
// point the runtime DLL's own imports of malloc and free at the program's functions, through
// which every operator new and delete of the process then passes.
#include "runtime_allocator.h"

#include <windows.h>

#include <cstring>

namespace {

bool Patch(HMODULE module, const char* dll, const char* name, void* replacement, void** original) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return false;
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

bool RouteRuntimeAllocator(RuntimeMalloc mallocFn, RuntimeFree freeFn, RuntimeMalloc* realMalloc,
                           RuntimeFree* realFree) {
  HMODULE runtime = GetModuleHandleA("libstdc++-6.dll");
  if (!runtime) return false;
  void* m = nullptr;
  void* f = nullptr;
  if (!Patch(runtime, "msvcrt.dll", "malloc", reinterpret_cast<void*>(mallocFn), &m)) return false;
  *realMalloc = reinterpret_cast<RuntimeMalloc>(m);
  if (!Patch(runtime, "msvcrt.dll", "free", reinterpret_cast<void*>(freeFn), &f)) return false;
  *realFree = reinterpret_cast<RuntimeFree>(f);
  return true;
}
