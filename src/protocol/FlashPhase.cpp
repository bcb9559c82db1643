#include "main/MainFrm.h"

// Placeholder until the flash phase is built.

namespace stb {

void TMainFrm::OnSendDecodeSize(const std::string&) {}
void TMainFrm::OnFlashCrcSuccess(const std::string&) {}
void TMainFrm::OnBadFlashCrc(const std::string&) {}
void TMainFrm::OnFlashWrite(const std::string&) {}
void TMainFrm::On4096FlashWrite(const std::string&) {}
void TMainFrm::OnUpgradeSuccess(const std::string&) {}
void TMainFrm::OnNoAcknowledge(const std::string&) {}

}  // namespace stb
