// Small pieces of file handling that the stand-in host's scene files and the tools share: how a
// refusal names what a path is, reads that stop at a bound or the file's end, a descriptor closed
// when it goes, and the folder beside a file.
#pragma once

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a path names when it is not a regular file (its st_mode), for a refusal.
inline const char* FileKindOf(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
#ifdef S_ISFIFO
  if (S_ISFIFO(mode)) return "a pipe";
#endif
#ifdef S_ISCHR
  if (S_ISCHR(mode)) return "a device";
#endif
#ifdef S_ISBLK
  if (S_ISBLK(mode)) return "a device";
#endif
#ifdef S_ISSOCK
  if (S_ISSOCK(mode)) return "a socket";
#endif
  return "not a regular file";
}

// Reads up to `want` more bytes onto the end of `bytes`, fewer where the file ends first; false
// with errno set on a read error. Never reads past the bound, so a device or a file that grows
// costs no more than what is asked.
inline bool ReadUpTo(int fd, std::vector<unsigned char>& bytes, std::size_t want) {
  constexpr std::size_t kChunk = 1 << 16;
  while (want > 0) {
    const std::size_t at = bytes.size();
    const std::size_t step = std::min(want, kChunk);
    bytes.resize(at + step);
    const auto got = ::read(fd, bytes.data() + at, static_cast<unsigned>(step));
    if (got < 0) {
      bytes.resize(at);
      if (errno == EINTR) continue;
      return false;
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
    want -= static_cast<std::size_t>(got);
  }
  return true;
}

// Closes the descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and says whether the close succeeded (a late write error shows here).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

#ifndef _WIN32
// Reads `size` bytes at `offset` of `fd`; fewer only at the end of the file. -1, errno set, on an
// error.
inline long long ReadAt(int fd, void* buffer, std::uint64_t size, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(size - done),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<long long>(done);
}
#endif

// The folder part of `path` with its last separator, or "" for a name in the current folder.
inline std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t end = path.find_last_of("/\\:");
#else
  const std::size_t end = path.rfind('/');
#endif
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}
