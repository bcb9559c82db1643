#include "main/MainFrm.h"

// Placeholder until port control is built.

namespace stb {

void TMainFrm::cbPortChange() {}
void TMainFrm::bbConnectClick() {}
void TMainFrm::Open1Click(const std::string&) {}

}  // namespace stb
