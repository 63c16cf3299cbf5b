#include "win/file_replace.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace win {

#ifdef _WIN32
namespace {
// How long a replacement or an open goes on trying while others hold the file. Each hold lasts
// the instant of one replacement or one read, but the saves and loads of one file queue behind
// each other, and a busy machine stretches every instant.
constexpr ULONGLONG kSharingWaitMs = 2000;

class SharingWait {
 public:
  // Waits a moment and answers true, or answers false once the time is up.
  bool Again() {
    if (GetTickCount64() - start_ >= kSharingWaitMs) return false;
    Sleep(1);
    return true;
  }

 private:
  const ULONGLONG start_ = GetTickCount64();
};
}  // namespace

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // Another save may hold the target for the instant of its own replacement, and a load for the
  // instant of its read: the move is tried again for a while, as it would succeed a moment later.
  SharingWait wait;
  do {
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
  } while (wait.Again());
  errno = EACCES;
  return false;
}

int OpenWaitingForSharing(const std::string& path, int flags) {
  SharingWait wait;
  for (;;) {
    // The C runtime leaves the system's reason in _doserrno only when the system gave one.
    _doserrno = 0;
    const int fd = ::_open(path.c_str(), flags);
    if (fd >= 0 || _doserrno != ERROR_SHARING_VIOLATION || !wait.Again()) return fd;
  }
}
#else
bool ReplaceFileWith(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int OpenWaitingForSharing(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
#endif

}  // namespace win
