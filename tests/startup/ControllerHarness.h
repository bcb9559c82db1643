#pragma once

#include <memory>
#include <string>

#include "Fakes.h"
#include "TempDir.h"
#include "main/MainFrm.h"

namespace stb::test {

// A controller wired to the test doubles, with its settings file in a
// temporary directory; the current directory is restored afterwards.
struct ControllerHarness {
  explicit ControllerHarness(EditionConfig edition = {}) {
    frm = std::make_unique<TMainFrm>(view, window, serial, std::move(edition));
    frm->SettingsPath = dir / "settings.ini";
  }
  std::string MachineSection() const {
    return "HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP";
  }

  CwdGuard cwd;
  TempDir dir;
  RecordingView view;
  ManualWindow window;
  RecordingSerial serial;
  std::unique_ptr<TMainFrm> frm;
};

}  // namespace stb::test
