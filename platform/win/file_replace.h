// Replacing a file by another in one step, and opening a file that another process may be
// replacing at that moment, as the Windows builds of the stand-in host need them.
#pragma once

#include <string>

namespace win {

// Moves `from` over `to`, replacing `to` if it exists. False, with errno set, when it cannot.
// (The C library's rename does this on POSIX systems but refuses an existing target on Windows.)
// On Windows a `to` that another process holds open cannot be replaced: the move is tried again
// for up to two seconds.
bool ReplaceFileWith(const std::string& from, const std::string& to);

// Opens `path` as the C library's open does (the descriptor, or -1 with errno set). On Windows a
// replacement of the file by another process holds it for an instant, and an open in that instant
// fails with a sharing violation: it is tried again for as long as ReplaceFileWith waits for the
// same, and only a sharing violation is: a file that may not be read is refused at once.
int OpenWaitingForSharing(const std::string& path, int flags);

}  // namespace win
