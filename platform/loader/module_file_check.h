// What the host checks in a module file before the platform's loader maps it: every header and
// table that loader follows before the module's own code runs must lie where it says, so that a
// damaged file gets a reason of its own instead of a crash or a hang inside the system's loader.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
// A PE image (a DLL of this host's machine), read through `file`, an open handle to a file of
// `fileSize` bytes; only the headers and the tables checked are read. Empty when the loader may
// have it, else the reason.
std::string PeModuleDamage(void* file, std::uint64_t fileSize);
#else
// An ELF shared object of this host's class and machine, read through `fd`, a regular file of
// `fileSize` bytes. Empty when the dynamic loader may have it, else the reason.
std::string ElfModuleDamage(int fd, std::uint64_t fileSize);
#endif
