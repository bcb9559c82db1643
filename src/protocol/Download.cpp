#include "main/MainFrm.h"

// Placeholder until the image download is built.

namespace stb {

void TMainFrm::OnRequestBlock(const std::string&) {}
void TMainFrm::OnRequestStartBlock(const std::string&) {}
void TMainFrm::OnReqDataStartBlock(const std::string&) {}
void TMainFrm::OnReqDataBlock(const std::string&) {}
void TMainFrm::OnRequestDownload(const std::string&) {}
void TMainFrm::OnRequest1024Down(const std::string&) {}
void TMainFrm::On1024DownErr(const std::string&) {}
void TMainFrm::On1024DownSuccess(const std::string&) {}
void TMainFrm::OnRequestTotalCrc(const std::string&) {}
void TMainFrm::OnDownSuccess(const std::string&) {}
void TMainFrm::OnRamCrcSuccess(const std::string&) {}
void TMainFrm::OnResponseDownloadFail(const std::string&) {}
void TMainFrm::OpenTransferFile() {}
void TMainFrm::SendCurrentBlock() {}
void TMainFrm::ReadNextBlock() {}

}  // namespace stb
