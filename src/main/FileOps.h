#pragma once

// File operations the tool needs beyond the C library, on every system with
// errno-style error codes (std::strerror gives their text). Paths are UTF-8.

#include <cstdio>
#include <string>

namespace stb {

// Opens an existing file for reading in binary, closed in child processes;
// nullptr with errno set on failure.
std::FILE* OpenFileForReading(const std::string& path);

// Creates a new file for writing in binary; fails with EEXIST when the name
// is taken, so nothing someone else placed there is ever written through.
std::FILE* CreateNewFile(const std::string& path, int& error);

// Flushes the file's buffers and asks the system to put its data on the
// disk. Returns 0 or the error.
int FlushToDisk(std::FILE* file);

// Puts `from` in place of `to` in one step, also when `to` exists, and
// makes the new name durable. Returns 0 or the error.
int PutFileInPlace(const std::string& from, const std::string& to);

void RemoveFile(const std::string& path);

// Position of the last directory separator in path ('/' everywhere, also
// '\\' on Windows), std::string::npos when there is none.
std::size_t LastPathSeparator(const std::string& path);

// Makes dir the process's current directory. Returns 0 or the error.
int ChangeDirectory(const std::string& dir);

}  // namespace stb
