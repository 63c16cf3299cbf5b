// Windows only: routes the C++ runtime DLL's allocations through the program's own functions.
#pragma once

#include <cstddef>

using RuntimeMalloc = void* (*)(std::size_t);
using RuntimeFree = void (*)(void*);

// Points libstdc++-6.dll's imports of malloc and free at `mallocFn` and `freeFn` and hands back
// the functions they pointed at. False when the runtime DLL or the imports cannot be found.
bool RouteRuntimeAllocator(RuntimeMalloc mallocFn, RuntimeFree freeFn, RuntimeMalloc* realMalloc,
                           RuntimeFree* realFree);
