#pragma once

#include <string>

namespace stb {

// The tool changes its current directory (the relative database files live
// in the image's directory), so every name a user gives is made absolute
// where it enters the tool, against the directory it was given in.

// `path` as an absolute path: unchanged when it begins with "/" or is empty
// (or `base`, an absolute directory, is unknown), else joined to `base`.
// Leading "./" parts are dropped; ".." is kept, since it may cross a
// symbolic link.
std::string AbsolutePath(const std::string& path, const std::string& base);

// A port name as an absolute device path when it names a device relative to
// the current directory ("./ttyX", "../dev/ttyX"); "COM3", "ttyUSB0" (under
// /dev) and absolute paths are kept as they are.
std::string AbsolutePortName(const std::string& name, const std::string& base);

// The process's current directory, or empty when it cannot be told.
std::string CurrentDirectory();

}  // namespace stb
