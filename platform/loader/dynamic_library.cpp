/*
 * Implements the dynamic-library calls twice, once over the Windows loader and once over dlopen,
 * and the build picks one. Both hand back the native handle as an untyped pointer, so Symbol and
 * Close take a handle from Open of the same build. Open reports failure as text; on Windows that
 * text is the system's message with its code appended.
 */
#include "loader/dynamic_library.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>

namespace dynlib {
namespace {

std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // n counts the terminating NUL, so "ab" gives 3 and a two-character string; empty or
  // unconvertible input gives an empty string.
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  // Trailing line breaks are trimmed so the code can follow: "X.\r\n" becomes "X. (error N)", and
  // no message at all gives "error N".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  char code_text[32];
  std::snprintf(code_text, sizeof code_text, "error %lu", static_cast<unsigned long>(code));
  return message.empty() ? code_text : message + " (" + code_text + ")";
}

}  // namespace

void* Open(const std::string& path, std::string* error) {
  // No message box for a damaged image: the error comes back to the caller.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  // Taken right after the load, so that restoring the error mode cannot come between them.
  DWORD code = GetLastError();
  SetErrorMode(previous);
  if (!module && error) *error = SystemMessage(code);
  return module;
}

void* Loaded(const std::string& path) { return GetModuleHandleW(Wide(path).c_str()); }

void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* SymbolByOrdinal(void* library, unsigned ordinal) {
  // GetProcAddress treats a name argument whose high bits are zero as an ordinal, so the number is
  // passed in the pointer itself.
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
}

void Close(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void* Program() { return GetModuleHandleW(nullptr); }

}  // namespace dynlib

#else

#include <dlfcn.h>

namespace dynlib {

void* Open(const std::string& path, std::string* error) {
  // Clears any earlier error, so that the dlerror after a failure describes this dlopen.
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* why = dlerror();
    *error = why ? why : "cannot load";
  }
  return library;
}

void* Loaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);  // NOLOAD still counts a reference
  return library;
}

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

void* SymbolByOrdinal(void*, unsigned) { return nullptr; }

void Close(void* library) {
  if (library) dlclose(library);
}

void* Program() { return dlopen(nullptr, RTLD_NOW); }

}  // namespace dynlib

#endif
