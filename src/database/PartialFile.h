#pragma once

#include <cstdio>
#include <string>

namespace stb {

// Creates `path` exclusively for writing and keeps it locked for as long as
// the returned file is open, so that another process can tell that it is in
// use. A file of that name that nobody holds locked was left by a process
// that has ended: it is removed and the name used. The new file gets the
// user's default permissions. Returns the file, or nullptr with errno set
// (EEXIST: a live process writes it).
std::FILE* CreateLockedFile(const std::string& path);

}  // namespace stb
