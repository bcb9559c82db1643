#pragma once

// stbupgrade-image: looks at image files through the tool's own loader and
// writes converted images and QIFRAME files.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace stb::imagetool {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // info: the loader refused the file; pack: cannot write
inline constexpr int kExitUsage = 2;

// What the loader made of one file, as the tool would load it.
struct ImageReport {
  bool Loaded = false;
  std::string Kind;  // "converted", "qiframe", "raw" or "refused"
  std::string Signature;
  std::string ImageType;
  char TypeLetter = 0;  // converted images only
  std::string ModelName;
  std::array<std::int32_t, 3> LeadTriple{};
  std::array<std::int32_t, 3> HardwareVersion{};
  std::array<std::int32_t, 3> SoftwareVersion{};
  std::int32_t StartBlock = 0;
  std::int32_t DataOffset = 0;
  std::int32_t ImageDataSize = 0;
  std::int32_t BlockCount = 0;
  std::int64_t FileSize = -1;
  std::string HeaderFormat;    // "old", "new", or empty for other kinds
  std::string KeywordVerdict;  // never the keyword itself
  std::vector<std::string> ConsoleLines;
  std::vector<std::string> Messages;  // message boxes the load raised
};

// Runs the real loader over `path` in the given edition, at the Engineer
// level when `engineer` is set, with silent stand-ins for the window and the
// serial port.
ImageReport InspectImageFile(const std::string& path, const std::string& edition, bool engineer);

// The program: `args` without the program name.
int RunImageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace stb::imagetool
