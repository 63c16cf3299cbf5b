// The platform's dynamic loader, reduced to what the stand-in host and its tests need:
// LoadLibrary/GetProcAddress/FreeLibrary on Windows, dlopen/dlsym/dlclose elsewhere.
#pragma once

#include <string>

namespace dynlib {

// The library's handle (an HMODULE on Windows), or null with the system's reason in *error.
void* Open(const std::string& path, std::string* error = nullptr);
// The handle of the library when it is loaded already, else null; takes no reference.
void* Loaded(const std::string& path);
void* Symbol(void* library, const char* name);
// Windows only: an export by its ordinal; null elsewhere.
void* SymbolByOrdinal(void* library, unsigned ordinal);
void Close(void* library);
// The running program's own handle.
void* Program();

}  // namespace dynlib
