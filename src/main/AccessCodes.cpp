#include "main/AccessCodes.h"

namespace stb {

std::string StartupSupervisorCode() {
  std::string code = "27";
  code += "1";
  code += "8";
  code += "2";
  return code;
}

std::string EngineerCodeText() {
  std::string code = "vq";
  code += "z";
  code += "k";
  code += "j";
  return code;
}

std::string DbRxCodeText() {
  return "kwpfmuv";
}

void AdvanceCodeMatch(const std::string& code, std::int32_t& pos, char key) {
  if (code.empty()) {
    pos = 1;
    return;
  }
  // A position outside the code (just completed, or a code replaced by a
  // shorter one) can only restart.
  const bool in_range = pos >= 1 && static_cast<std::size_t>(pos) <= code.size();
  if (in_range && code[static_cast<std::size_t>(pos - 1)] == key) {
    ++pos;
  } else if (code.front() == key) {
    pos = 2;
  } else {
    pos = 1;
  }
}

}  // namespace stb
