#pragma once

// A controller wired to the recording doubles, with its edition applied and
// the channel open, plus a scratch directory for image files.

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "Fakes.h"
#include "main/MainFrm.h"

namespace stb::test {

struct Rig {
  RecordingView view;
  ManualWindow window;
  RecordingSerial serial;
  std::unique_ptr<TMainFrm> frm;

  explicit Rig(EditionConfig config = {}) {
    frm = std::make_unique<TMainFrm>(view, window, serial, std::move(config));
    frm->ApplyEditionProfile();
    frm->rx.OperationMode = OperationMode::Upgrade;  // as start-up's reset leaves it
    serial.open = true;
    view.TakeConsole();
    view.trace.clear();
  }
  TMainFrm& operator*() { return *frm; }
  TMainFrm* operator->() { return frm.get(); }
};

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("stb_image_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace stb::test
