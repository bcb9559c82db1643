#pragma once

#include <memory>
#include <string>

#include "Fakes.h"
#include "TempDir.h"
#include "image/ImageHeader.h"
#include "main/MainFrm.h"

namespace stb::test {

// A controller wired to the test doubles, with its settings file in a
// temporary directory; the current directory is restored afterwards.
// Writes a small image the default edition loads: a new-format header and
// a 2,500-byte payload.
inline void WriteLoadableImage(const std::string& path) {
  ImageHeaderFields fields;
  fields.Signature = "QUIV";
  fields.LeadTriple = {1, 0, 0};
  fields.HardwareVersion = {0x10, 0x45, 0x08};
  fields.SoftwareVersion = {0x02, 0x28, 0x00};
  fields.StartBlock = 64;
  fields.TypeLetter = 'Z';
  fields.ModelName = "QV-9000";
  fields.Keyword = "";
  WriteFile(path, EncodeImageHeader(fields) + std::string(2500, '\x5A'));
}

struct ControllerHarness {
  explicit ControllerHarness(EditionConfig edition = {}) {
    frm = std::make_unique<TMainFrm>(view, window, serial, std::move(edition));
    frm->settings.SettingsPath = dir / "settings.ini";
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
