#include "main/MainFrm.h"

// Placeholder until the compatibility checks are built.

namespace stb {

void TMainFrm::CheckModel(const std::string&, const std::string&) {}
void TMainFrm::CheckHardware() {}
void TMainFrm::CompareSoftwareVersion() {}
void TMainFrm::CheckFlashSize() {}

}  // namespace stb
