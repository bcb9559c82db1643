#include "main/MainFrm.h"

// Placeholder until the handshake is built.

namespace stb {

void TMainFrm::OnFlashWriteError(const std::string&) {}
void TMainFrm::OnTargetInfo(const std::string&) {}
void TMainFrm::OnLoaderBanner(const std::string&) {}
void TMainFrm::OnRequestMode(const std::string&) {}
void TMainFrm::OnRequestV(const std::string&) {}
void TMainFrm::OnBlFlashInfo(const std::string&) {}
void TMainFrm::OnFlashInfo(const std::string&) {}
void TMainFrm::OnBlFlashEnd(const std::string&) {}
void TMainFrm::OnRequestVersion(const std::string&) {}
void TMainFrm::OnAck(const std::string&) {}
void TMainFrm::ReportFlashInfo() {}
void TMainFrm::RewindCurrentBlock() {}

}  // namespace stb
