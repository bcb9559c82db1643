#pragma once

#include <string>
#include <string_view>

namespace stb {

// Keywords that framing and dispatch treat specially.
inline constexpr std::string_view kFlashInfoKeyword = "FLASH_INFO";
inline constexpr std::string_view kLoaderVersionKeyword = "REQUEST_V";
inline constexpr std::string_view kRequestVersionKeyword = "REQUEST_VERSION";
// The one message whose text holds a colon of its own.
inline constexpr std::string_view kBadFlashCrcLine = "BAD CRC : Flash image !!";

inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kArgumentSeparator = ':';
// Characters of the loader version that follow "REQUEST_V" in the keyword.
inline constexpr std::size_t kLoaderVersionDigits = 3;

// One line received from the box's loader.
struct LinkMessage {
  std::string keyword;   // text before the first colon, or the whole line
  std::string argument;  // at most 300 characters after the first colon
  friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};

// Splits a received line (without its line feed) at its first colon.
LinkMessage SplitLine(std::string_view line);

// Newer loaders announce their version glued to the keyword
// ("REQUEST_V217"). Such a keyword becomes "REQUEST_V" with the version as
// argument; every other message is returned unchanged.
LinkMessage RewriteLoaderVersion(LinkMessage message);

// True for the message that framing split out of "BAD CRC : Flash image !!".
bool IsBadFlashCrc(const LinkMessage& message);

// Number of the entry of the keyword table that handles a message (already
// rewritten), counting from 1 in the order entries are tested; 0 when none
// does.
int LinkEntryNumber(const LinkMessage& message);

}  // namespace stb
