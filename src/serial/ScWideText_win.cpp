/*
 * Converts between the tool's UTF-8 strings and the UTF-16 strings of wide Win32 calls, using the
 * system's code-page conversions.
 */
#include <windows.h>

#include "serial/ScWideText.h"

namespace stb {

std::wstring ScWiden(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call, with no buffer, returns the length needed; the second fills a string of
  // exactly that length, so no terminator is added.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string ScNarrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace stb
