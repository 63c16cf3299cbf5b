// Module handles and the entry routine's reasons, as the operating system stand-in gives them.
#pragma once

#include <cstdint>

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using LPVOID = void*;

constexpr std::uint32_t DLL_PROCESS_DETACH = 0;
constexpr std::uint32_t DLL_PROCESS_ATTACH = 1;
constexpr std::uint32_t DLL_THREAD_ATTACH = 2;
constexpr std::uint32_t DLL_THREAD_DETACH = 3;

// A module's handle is the handle that the dynamic loader gave for it. Like the resource
// section of a Windows image, a module's compiled resource file (.res) travels inside it, as
// the exported data symbols below; the resource reader finds them through the handle.
#define WIN_MODULE_RESOURCE_DATA_SYMBOL "ModuleResourceData"
#define WIN_MODULE_RESOURCE_SIZE_SYMBOL "ModuleResourceSize"
