#include "main/MainFrm.h"

// Placeholder until the database upload is built.

namespace stb {

void TMainFrm::OnDbAck(const std::string&) {}
void TMainFrm::StartDatabaseUpload() {}
void TMainFrm::EnterRawReceive() {}
void TMainFrm::WriteDatabaseHeader() {}
void TMainFrm::ReceiveDatabaseBlock() {}
void TMainFrm::ReceiveE2promBlock() {}

}  // namespace stb
