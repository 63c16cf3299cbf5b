// Module handles and the entry routine's reasons, as the operating system stand-in gives them.
#pragma once

#include <cstdint>

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using LPVOID = void*;

#ifndef DLL_PROCESS_ATTACH  // <windows.h> defines them as macros
constexpr std::uint32_t DLL_PROCESS_DETACH = 0;
constexpr std::uint32_t DLL_PROCESS_ATTACH = 1;
constexpr std::uint32_t DLL_THREAD_ATTACH = 2;
constexpr std::uint32_t DLL_THREAD_DETACH = 3;
#endif

// The entry routine's calling convention: the Windows loader calls it as __stdcall, which only
// the 32-bit target tells apart.
#ifndef WINAPI
#if defined(_WIN32) && !defined(_WIN64)
#define WINAPI __stdcall
#else
#define WINAPI
#endif
#endif

// A module's handle is the handle that the dynamic loader gave for it. In the Windows builds the
// module's resources are its own .rsrc section, read through the system's resource functions.
// In the Linux builds, like that section, the module's compiled resource file (.res) travels
// inside it as the exported data symbols below; the resource reader finds them through the handle.
#define WIN_MODULE_RESOURCE_DATA_SYMBOL "ModuleResourceData"
#define WIN_MODULE_RESOURCE_SIZE_SYMBOL "ModuleResourceSize"
