/*
 * Checks how a path given relative to a working directory becomes absolute: AbsolutePath for image
 * files and AbsolutePortName for serial ports, each table row fed through the function and
 * compared whole.
 */
#include <gtest/gtest.h>

#include "main/Paths.h"

namespace stb {
namespace {

// A relative path gets the base and one slash in front, with leading "./" pieces and doubled
// slashes dropped but ".." kept; absolute and empty paths, and any path under an empty base, come
// back unchanged.
TEST(AbsolutePath, JoinsRelativeNamesToTheBaseAndKeepsTheRest) {
  const struct {
    const char* path;
    const char* base;
    const char* absolute;
  } cases[] = {
      {"demo.bin", "/home/op", "/home/op/demo.bin"},
      {"images/demo.bin", "/home/op/", "/home/op/images/demo.bin"},
      {"./images/demo.bin", "/home/op", "/home/op/images/demo.bin"},
      {"././demo.bin", "/home/op", "/home/op/demo.bin"},
      {".//demo.bin", "/home/op", "/home/op/demo.bin"},
      {"../shared/demo.bin", "/home/op", "/home/op/../shared/demo.bin"},
      {".", "/home/op", "/home/op/"},
      {"/srv/images/demo.bin", "/home/op", "/srv/images/demo.bin"},
      {"", "/home/op", ""},
      {"demo.bin", "/", "/demo.bin"},
      {"demo.bin", "", "demo.bin"},  // no known base: left alone
      {".hidden.bin", "/home/op", "/home/op/.hidden.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbsolutePath(c.path, c.base), c.absolute) << c.path << " in " << c.base;
  }
}

TEST(AbsolutePortName, OnlyNamesRelativeToTheDirectoryAreJoined) {
  const struct {
    const char* name;
    const char* absolute;
  } cases[] = {
      {"COM3", "COM3"},
      {"ttyUSB0", "ttyUSB0"},  // taken under /dev by the serial component
      {"pts/4", "pts/4"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"./box-tty", "/home/op/box-tty"},
      {"../box-tty", "/home/op/../box-tty"},
      {"", ""},
  };
  // Only names that start with "./" or "../" are joined to the base; bare names such as "ttyUSB0"
  // and "pts/4" stay as given.
  for (const auto& c : cases) EXPECT_EQ(AbsolutePortName(c.name, "/home/op"), c.absolute) << c.name;
}

}  // namespace
}  // namespace stb
