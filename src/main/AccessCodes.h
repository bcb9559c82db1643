#pragma once

#include <cstdint>
#include <string>

namespace stb {

// The operator access codes are put together at run time so that the
// program file holds no code as one piece of text. They are never shown or
// logged.
std::string StartupSupervisorCode();
std::string EngineerCodeText();
std::string DbRxCodeText();

// One step of a typed-code matcher. `pos` is the 1-based position of the
// next expected character. A key that matches it advances the position; a
// key that equals the code's first character restarts at position 2; any
// other key restarts at position 1.
void AdvanceCodeMatch(const std::string& code, std::int32_t& pos, char key);

// True when the matcher has just seen the whole code. An empty code never
// completes.
inline bool CodeComplete(const std::string& code, std::int32_t pos, std::int32_t end) {
  return !code.empty() && pos == end;
}

}  // namespace stb
