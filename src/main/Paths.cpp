/*
 * Makes operator-given names absolute against a base directory, and reads the current directory,
 * returning an empty string when it cannot be read.
 */
#include "main/Paths.h"

#include <filesystem>
#include <system_error>

namespace stb {

std::string AbsolutePath(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/' || base.empty() || std::filesystem::path(path).is_absolute())
    return path;
  std::string rest = path;
  // Strips each leading "./" with any slashes after it: ".//a.txt" on base "/home/u" becomes
  // "a.txt", then "/home/u/a.txt".
  while (rest.rfind("./", 0) == 0) {
    const auto next = rest.find_first_not_of('/', 2);
    rest = next == std::string::npos ? std::string() : rest.substr(next);
  }
  if (rest == ".") rest.clear();
  std::string joined = base;
  // base is non-empty here, so back() is valid; an existing trailing separator is not doubled.
  if (joined.back() != '/' && joined.back() != '\\') joined += '/';
  return joined + rest;
}

std::string AbsolutePortName(const std::string& name, const std::string& base) {
  const bool relative =
      name == "." || name == ".." || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
  return relative ? AbsolutePath(name, base) : name;
}

std::string CurrentDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

}  // namespace stb
