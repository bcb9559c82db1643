#include "main/MainFrm.h"

namespace stb {

void TMainFrm::ScComm1RxChar(int) {}
void TMainFrm::FrameByte(std::uint8_t) {}
void TMainFrm::HandleLinkMessage(std::string, std::string) {}

}  // namespace stb
