// Replacing a file by another in one step, as the Windows builds of the stand-in host need it.
#pragma once

#include <string>

namespace win {

// Moves `from` over `to`, replacing `to` if it exists. False, with errno set, when it cannot.
// (The C library's rename does this on POSIX systems but refuses an existing target on Windows.)
bool ReplaceFileWith(const std::string& from, const std::string& to);

}  // namespace win
