#pragma once

// Pure decisions of the handshake: the mode token that tells the loader which
// job follows, and the fields of the box's version report.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stb {

inline constexpr int kIdentityFieldCount = 10;
inline constexpr std::size_t kIdentityRestLimit = 200;  // characters kept after each comma
inline constexpr std::size_t kLoaderVersionDigits = 3;  // characters after "REQUEST_V"

// Mode tokens.
inline constexpr const char* kTokenDatabaseUpload = "QDATA";
inline constexpr const char* kTokenSupervisor = "SUPER";
inline constexpr const char* kTokenPc = "PC___";

inline constexpr std::int32_t kChipSst2M = 0x2782;
inline constexpr std::int32_t kChipSst1M = 0x2781;
inline constexpr std::int32_t kChipAmdTop = 0x22C4;
inline constexpr std::int32_t kChipAmdBottom = 0x2249;
inline constexpr std::int32_t kChipSt4M = 0x16;

struct ModeTokenInputs {
  std::uint8_t OperationMode = 1;  // 1 upgrade, 2 database to PC, 3 database to box
  std::string ImageType;
  std::int32_t LoaderVersion = 0;
  std::int32_t FlashChipId = 0;
  bool SupervisorLevel = false;
};

struct ModeTokenChoice {
  std::string Token;                   // empty: nothing is sent
  std::optional<std::string> Console;  // written before the token
};

// The answer to the end of a newer loader's flash report.
ModeTokenChoice ChooseModeToken(const ModeTokenInputs& in);

// The answer to an old loader's "REQUEST_MODE".
std::string ChooseOldLoaderToken(std::uint8_t operation_mode, const std::string& image_type,
                                 bool supervisor_level);

// Drops leading and trailing blanks and control characters.
std::string TrimField(std::string_view text);

// F1..F10 of the box's version report.
std::array<std::string, kIdentityFieldCount> SplitIdentityFields(std::string_view argument);

// "L %3.3X"
std::string FormatLoaderVersion(std::int32_t loader_version);

}  // namespace stb
