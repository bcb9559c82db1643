/*
 * Splits a received line at its first colon and normalizes two special forms before dispatch: a
 * version glued onto REQUEST_V, and the BAD CRC line that contains its own colon.
 */
#include "protocol/LinkMessage.h"

#include "main/MainFrm.h"

namespace stb {

LinkMessage SplitLine(std::string_view line) {
  LinkMessage message;
  const std::size_t colon = line.find(kArgumentSeparator);
  if (colon == std::string_view::npos) {
    message.keyword = std::string(line);
    return message;
  }
  message.keyword = std::string(line.substr(0, colon));
  // The argument is cut to kMaxArgumentLength characters.
  message.argument =
      std::string(line.substr(colon + 1, static_cast<std::size_t>(kMaxArgumentLength)));
  return message;
}

LinkMessage RewriteLoaderVersion(LinkMessage message) {
  const std::string& keyword = message.keyword;
  // Any keyword containing REQUEST_V, other than REQUEST_VERSION, is rewritten: "REQUEST_V217"
  // becomes keyword "REQUEST_V" with argument "217", and the original argument is dropped.
  if (keyword.find(kLoaderVersionKeyword) == std::string::npos ||
      keyword == kRequestVersionKeyword) {
    return message;
  }
  const std::size_t head = kLoaderVersionKeyword.size();
  LinkMessage rewritten;
  rewritten.keyword = keyword.substr(0, head);
  if (keyword.size() > head) rewritten.argument = keyword.substr(head, kLoaderVersionDigits);
  return rewritten;
}

bool IsBadFlashCrc(const LinkMessage& message) {
  const std::string_view line = kBadFlashCrcLine;
  const std::size_t colon = line.find(kArgumentSeparator);
  // The keyword keeps the space before the colon ("BAD CRC "), and the argument keeps the space
  // after it.
  return message.keyword == line.substr(0, colon) && message.argument == line.substr(colon + 1);
}

}  // namespace stb
