/*
 * Gives each controller-core method an empty body. When this file is linked in place of the core,
 * resets, mode clicks, key presses and code setters all do nothing.
 */
#include "main/MainFrm.h"

// Placeholder until the controller core is built.

namespace stb {

void TMainFrm::ResetController() {}
void TMainFrm::ClearTransferState() {}
void TMainFrm::SetControlsEnabled(bool) {}
void TMainFrm::rdUpgradeClick() {}
void TMainFrm::rdDbtoPCClick() {}
void TMainFrm::rdDBtoSTBClick() {}
void TMainFrm::FormKeyPress(char) {}
void TMainFrm::SelectDatabaseArea() {}
void TMainFrm::SetSupervisorCode(const std::string&) {}
void TMainFrm::SetEngineerCode(const std::string&) {}
void TMainFrm::SetDbRxCode(const std::string&) {}

}  // namespace stb
