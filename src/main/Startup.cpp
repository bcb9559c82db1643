#include "main/MainFrm.h"

// Placeholder until start-up and settings are built.

namespace stb {

void TMainFrm::FormCreate(const std::string&) {}
void TMainFrm::FormClose() {}
void TMainFrm::Exit1Click() {}

}  // namespace stb
