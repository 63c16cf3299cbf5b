// Outputs of the render tool are written under a short temporary name in the folder of the file
// they replace and renamed over it only when complete, so that a failed, stopped or concurrent
// run never leaves a partial file under the target's name.
#pragma once

#include <string>
#include <vector>

namespace velkar_render {

// The temporary names: short, so that any name the file system takes for the target works, and
// hidden; the Xs become a unique part.
constexpr char kStagedPattern[] = ".velkar_render-XXXXXX";
constexpr char kBackupPattern[] = ".velkar_render-old-XXXXXX";

// A file being written under a temporary name. Commit (or CommitAll) renames it over the file it
// replaces; a StagedFile destroyed without a successful commit removes its temporary file and
// nothing else.
class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Finds the file that writing to the target reaches (the target itself, or the file at the end
  // of the chain of symbolic links it starts), checks it and creates the temporary file in its
  // folder, open for writing. A folder, anything but a regular file, and a link whose chain ends
  // at nothing are refused. The temporary file gets the permission bits of the file it replaces,
  // and its owner and group where the process may give them (a set-user or set-group bit only
  // with the owner or group it belongs to); a new file gets the mode any new file gets. False,
  // with the reason, when any of this fails.
  bool Open(std::string* error);
  const std::string& Target() const { return target_; }
  // What the rename replaces: the target, or the file its links end at.
  const std::string& Destination() const { return destination_; }
  const std::string& TempPath() const { return temp_; }
  // The temporary file's descriptor, which the caller now owns and closes; -1 after the first
  // call. Writing through it rather than reopening the name means that the name, once removed
  // (by a signal), is never made again, and that what is written is the file that was created.
  int TakeDescriptor();
  bool Commit(std::string* error);

 private:
  friend bool CommitAll(const std::vector<StagedFile*>& files, std::string* error);
  std::string target_;
  std::string destination_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Renames every file over its destination, or none: when a rename fails, the destinations
// renamed before it get back what they held (one that did not exist is removed again). Once a
// stop signal has arrived (see RemoveStagedFilesOnSignals), nothing is renamed.
bool CommitAll(const std::vector<StagedFile*>& files, std::string* error);

// Makes SIGINT, SIGTERM and SIGHUP stop the process cleanly: a thread of its own waits for them,
// removes every staged file that is not committed, and ends the process by the signal it got. A
// signal that arrives while files are being staged or committed takes effect once that is done.
// A signal that the process was started with ignored stays ignored (nohup, background jobs).
// SIGXFSZ and SIGPIPE are ignored, so that a file-size limit and a closed standard output fail a
// write with an error instead of killing the process. Must be called before any other thread is
// started: every thread started afterwards leaves these signals to that one. False, with the
// reason, when the thread cannot be started.
bool RemoveStagedFilesOnSignals(std::string* error);

}  // namespace velkar_render
