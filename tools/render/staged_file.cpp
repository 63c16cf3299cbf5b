#include "staged_file.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/files.h"

namespace velkar_render {

namespace {

std::string Errno() { return std::strerror(errno); }

// The kernel follows no more links than this in one name either.
constexpr int kMaxLinks = 40;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The file-creation mask, read while the program starts: reading it means setting it, and once
// other threads run (the signal thread, the plug-in's), a mask of 0 for a moment would be theirs
// too.
const mode_t kProcessUmask = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

// The temporary files that exist and are not committed, for the thread that removes them on a
// signal. Staging, committing and removing happen under the lock, so that thread never sees a
// file half made or half renamed.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> temps;
  std::atomic<bool> stopping{false};
};

Registry& Staged() {
  // Never destroyed: the signal thread may still look at it while the process exits.
  static Registry* const registry = new Registry;
  return *registry;
}

void Forget(Registry& staged, const std::string& temp) {
  const auto it = std::find(staged.temps.begin(), staged.temps.end(), temp);
  if (it != staged.temps.end()) staged.temps.erase(it);
}

bool ReadLink(const std::string& path, std::string* text) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      text->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);  // possibly cut short: try again with more room
  }
}

// The file that writing to `path` reaches: `path` itself, or the end of the chain of symbolic
// links that starts there, each link's text taken relative to the link's folder as the kernel
// takes it. *exists says whether that file exists (*st then describes it). A chain that ends at
// nothing is refused: creating a file wherever a stray link points is not what a user who
// named the link expects, and the kernel's rules for links in shared folders would not be
// applied to the creation.
bool Resolve(const std::string& path, std::string* found, struct stat* st, bool* exists, std::string* why) {
  std::string p = path;
  for (int links = 0;; ++links) {
    if (lstat(p.c_str(), st) != 0) {
      if (errno != ENOENT) return *why = Errno(), false;
      if (links > 0) return *why = "its symbolic links end at " + p + ", which does not exist", false;
      *found = p;
      *exists = false;
      return true;
    }
    if (!S_ISLNK(st->st_mode)) break;
    std::string text;
    if (links == kMaxLinks) errno = ELOOP;
    if (links == kMaxLinks || !ReadLink(p, &text)) return *why = Errno(), false;
    if (text.empty()) return *why = "it is a symbolic link to nothing", false;
    p = text[0] == '/' ? text : FolderOf(p) + text;
  }
  // What the kernel reaches through the same name must be the file found: its rules for
  // following links (in shared folders, say) then hold here too, and a link changed meanwhile
  // shows.
  struct stat through;
  if (stat(path.c_str(), &through) != 0) return *why = Errno(), false;
  if (through.st_dev != st->st_dev || through.st_ino != st->st_ino) {
    return *why = "its symbolic links changed while they were followed", false;
  }
  *found = p;
  *exists = true;
  return true;
}

// Gives the new file what the old one had: its owner and group where the process may, then its
// permission bits (after the owner, whose change clears the set-user and set-group bits). A
// set-user or set-group bit is kept only with the owner or group it belongs to.
bool KeepOwnerAndMode(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  bool user = now.st_uid == old.st_uid;
  bool group = now.st_gid == old.st_gid;
  if (!user || !group) {
    if (fchown(fd, old.st_uid, old.st_gid) == 0) {
      user = group = true;
    } else if (!group && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
      group = true;
    }
  }
  mode_t mode = old.st_mode & 07777;
  if (!user) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!group) mode &= ~static_cast<mode_t>(S_ISGID);
  return fchmod(fd, mode) == 0;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

[[noreturn]] void StopOnSignal(sigset_t signals) {
  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  Registry& staged = Staged();
  staged.stopping = true;
  // Kept locked: nothing is staged or committed from here on.
  staged.mutex.lock();
  for (const std::string& temp : staged.temps) unlink(temp.c_str());
  const std::string message =
      std::string("velkar_render: stopped by ") + SignalName(sig) + "; its temporary files are removed\n";
  if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
    // Nothing to be done: the process ends either way.
  }
  // Ended by the signal itself, so that whoever started the process (a shell running a loop,
  // say) sees that it was stopped.
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) close(fd_);
  if (temp_.empty() || committed_) return;
  Registry& staged = Staged();
  std::lock_guard<std::mutex> lock(staged.mutex);
  unlink(temp_.c_str());
  Forget(staged, temp_);
}

bool StagedFile::Open(std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + target_ + ": " + why;
    return false;
  };
  std::string destination, why;
  struct stat st;
  bool exists = false;
  if (!Resolve(target_, &destination, &st, &exists, &why)) return fail(why);
  if (exists && !S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");

  // Same folder as the file replaced, so that the final rename cannot cross file systems.
  const std::string pattern = FolderOf(destination) + kStagedPattern;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Registry& staged = Staged();
  std::lock_guard<std::mutex> lock(staged.mutex);
  const int fd = mkstemp(name.data());
  if (fd < 0) return fail(Errno());
  staged.temps.push_back(name.data());
  temp_ = name.data();
  fd_ = fd;
  destination_ = destination;
  // mkstemp makes the file private; a new image gets the mode any new file would get.
  if (exists ? !KeepOwnerAndMode(fd, st) : fchmod(fd, 0666 & ~kProcessUmask) != 0) return fail(Errno());
  return true;
}

int StagedFile::TakeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0) errno = EBADF;
  return fd;
}

bool StagedFile::Commit(std::string* error) { return CommitAll({this}, error); }

bool CommitAll(const std::vector<StagedFile*>& files, std::string* error) {
  Registry& staged = Staged();
  std::lock_guard<std::mutex> lock(staged.mutex);
  // Before the first rename, each existing destination gets a second name (a hard link), so
  // that it can be put back should a later rename fail. One file needs none: its rename either
  // happens or not. Where the file system has no hard links the run goes on without: the
  // destinations were checked before the work, so a rename fails only when something else
  // changes them meanwhile.
  struct Kept {
    bool existed = false;
    std::string backup;
  };
  std::vector<Kept> kept(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& destination = files[i]->destination_;
    struct stat st;
    kept[i].existed = !destination.empty() && lstat(destination.c_str(), &st) == 0;
    if (!kept[i].existed || files.size() < 2) continue;
    const std::string pattern = FolderOf(destination) + kBackupPattern;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) continue;
    close(fd);
    // The name is ours while the placeholder holds it; link() wants it free.
    if (unlink(buf.data()) == 0 && link(destination.c_str(), buf.data()) == 0) kept[i].backup = buf.data();
  }
  bool ok = true;
  if (staged.stopping) {
    ok = false;
    *error = "stopped by a signal before the outputs were renamed";
  }
  for (size_t i = 0; ok && i < files.size(); ++i) {
    StagedFile& f = *files[i];
    if (!f.temp_.empty() && std::rename(f.temp_.c_str(), f.destination_.c_str()) == 0) {
      f.committed_ = true;
      Forget(staged, f.temp_);
      continue;
    }
    ok = false;
    *error = "cannot write " + f.target_ + ": " + (f.temp_.empty() ? "nothing staged" : Errno());
    for (size_t j = 0; j < i; ++j) {
      const std::string& target = files[j]->target_;
      const std::string& destination = files[j]->destination_;
      if (!kept[j].existed) {
        std::remove(destination.c_str());
      } else if (kept[j].backup.empty()) {
        *error += "; " + target + " was replaced already";
      } else if (std::rename(kept[j].backup.c_str(), destination.c_str()) == 0) {
        kept[j].backup.clear();
      } else {
        *error += "; " + target + " was replaced already, its old file is " + kept[j].backup;
        kept[j].backup.clear();  // kept: it is the only name left for the old file
      }
    }
  }
  for (const Kept& k : kept) {
    if (!k.backup.empty()) unlink(k.backup.c_str());
  }
  return ok;
}

bool RemoveStagedFilesOnSignals(std::string* error) {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  bool any = false;
  for (int sig : kStopSignals) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, sig);
    any = true;
  }
  if (!any) return true;
  // Blocked here, and so in every thread started from now on (the frame driver's, a library's):
  // only the waiting thread takes them, at a point where it may lock and remove files.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  try {
    std::thread(StopOnSignal, signals).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    *error = std::string("cannot start the thread that removes temporary files on a signal: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace velkar_render
