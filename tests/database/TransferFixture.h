#pragma once

// A controller wired to the recording doubles, working in a private
// temporary directory (which is also the current directory while a test
// runs, so that relative names such as "~temp_dsr.qdb" land there).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Fakes.h"
#include "SystemLimits.h"
#include "TempDir.h"
#include "main/MainFrm.h"

namespace stb::test {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes 0..n-1 of a recognisable pattern that differs from block to block.
inline std::string Pattern(std::size_t n, unsigned seed = 7) {
  std::string bytes(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

inline std::uint8_t Sum(const std::string& bytes) {
  unsigned s = 0;
  for (unsigned char c : bytes) s += c;
  return static_cast<std::uint8_t>(s);
}

class TransferFixture : public ::testing::Test {
 protected:
  explicit TransferFixture(EditionConfig config = {}) : config_(std::move(config)) {}

  void SetUp() override {
    dir_ = MakeTempDirectory("stb_transfer_").string();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    serial.open = true;
    frm = std::make_unique<TMainFrm>(view, window, serial, config_);
    frm->ApplyEditionProfile();
    // Tests look only at what happens after start-up.
    view.trace.clear();
    view.labels.clear();
  }

  void TearDown() override {
    frm.reset();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // One line from the box, keyword and optional argument, through the
  // receive entry.
  void Say(const std::string& keyword, const std::string& argument = "") {
    serial.Feed(keyword + (argument.empty() ? "" : ":" + argument) + "\n");
  }

  // Raw bytes from the box while the database receivers are in charge.
  void SendRaw(const std::string& bytes) { serial.Feed(bytes); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `header` + `payload` as the loaded image and sets the fields the
  // loader would have set for it.
  void LoadImage(const std::string& name, const std::string& header, const std::string& payload,
                 std::int32_t block_count, const std::string& type = "CODE",
                 std::int32_t start_block = 64) {
    WriteWholeFile(Path(name), header + payload);
    frm->image.ImageFileName = Path(name);
    frm->image.DataOffset = static_cast<std::int32_t>(header.size());
    frm->image.ConvertedImage = true;
    frm->image.ImageType = type;
    frm->image.BlockCount = block_count;
    frm->image.StartBlock = start_block;
    frm->image.HeaderBytes = {};
    const std::string head = (header + payload).substr(0, kHeaderBytesSize);
    std::copy(head.begin(), head.end(), frm->image.HeaderBytes.begin());
    view.SetEditText(EditBox::edType, type);
  }

  EditionConfig config_;
  std::string dir_;
  std::filesystem::path old_cwd_;
  RecordingSerial serial;
  ManualWindow window;
  RecordingView view;
  std::unique_ptr<TMainFrm> frm;
};

}  // namespace stb::test
