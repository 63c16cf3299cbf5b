#include "win/file_replace.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace win {

#ifdef _WIN32
bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // Another save may hold the target for the instant of its own replacement: the move is tried
  // again for a while, as it would succeed a moment later.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) {
      errno = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT : EIO;
      return false;
    }
    // A folder in the target's place stays one: no point in waiting for it.
    const DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
      return false;
    }
    Sleep(1);
  }
  errno = EACCES;
  return false;
}
#else
bool ReplaceFileWith(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

}  // namespace win
