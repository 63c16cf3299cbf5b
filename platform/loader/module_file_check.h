// What the host checks in a module file before the platform's loader maps it: every header and
// table that loader follows before the module's own code runs must lie where it says, so that a
// damaged file gets a reason of its own instead of a crash or a hang inside the system's loader.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
// The file at `path` as a PE image (a DLL of this host's machine): a folder, a device or a pipe
// is refused before anything is read, and of a file only the headers and the tables checked are
// read. Empty when the system's loader may have it, else the reason.
std::string PeModuleFileDamage(const std::string& path);
#else
// The file at `path` as an ELF shared object of this host's class and machine: anything but a
// regular file is refused before it is read, and of a file only what the dynamic loader follows
// is read. Empty when the dynamic loader may have it, else the reason.
std::string ElfModuleFileDamage(const std::string& path);
#endif
