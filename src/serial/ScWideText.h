#pragma once

// Text at the Win32 boundary: the tool keeps UTF-8 inside and converts to
// UTF-16 at each wide call. Built on Windows only.

#include <string>

namespace stb {

// Invalid UTF-8 sequences become U+FFFD, as the system converts them.
std::wstring ScWiden(const std::string& utf8);
std::string ScNarrow(const std::wstring& utf16);

}  // namespace stb
