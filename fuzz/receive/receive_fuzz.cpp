// Fuzz target for the receive path: line framing and dispatch, the transfer
// handlers and the raw database receivers, fed arbitrary bytes in arbitrary
// pieces with operator actions in between. Checks (beyond the sanitizers):
// no file handle survives the controller, and no unfinished database upload
// is left on disk.
//
// Input: an edition byte, then records [op][length][payload...].

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Fakes.h"
#include "main/MainFrm.h"

namespace {

using stb::TMainFrm;

// Absolute path of the scratch directory that LLVMFuzzerInitialize creates and makes the working
// directory. LoadFields joins it with the image name, while the fuzzer's own file calls use
// relative names that resolve to the same place.
std::string g_dir;

constexpr const char* kImageName = "box.bin";
constexpr const char* kDbDownloadName = "~temp_dsr.qdb";
// LoadFields uses this header's length as DataOffset, so the image payload in box.bin starts right
// after these bytes.
const std::string kImageHeader =
    "QUIV010000104508022800"
    "0000000064"
    "Z"
    "QV-9000"
    "x";

// Deterministic filler: the same n and seed always give the same bytes, so a crashing input
// reproduces with identical files and blocks. Each byte is bits 16 to 23 of the running state.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return out;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Runs before every input and for operation 8, so files that an earlier input deleted or overwrote
// come back in their fixed form.
void PutFilesInPlace() {
  WriteFile(kImageName, kImageHeader + Bytes(5000, 1));
  WriteFile(kDbDownloadName, Bytes(2500, 2));
}

// Counts every entry of /proc/self/fd, including "." and ".." and the descriptor opendir holds
// itself. The leak check compares two such counts, so these extras cancel out. Gives 0 if the
// directory can't be opened.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// Removes what an upload saved and fails on any unfinished upload left over.
void CheckAndCleanDirectory() {
  DIR* dir = ::opendir(".");
  if (!dir) return;
  // All names are collected before any unlink, so removing files does not disturb the directory
  // scan.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const auto& name : names) {
    if (name.find(".partial") != std::string::npos) {
      std::fprintf(stderr, "unfinished upload left behind: %s\n", name.c_str());
      std::abort();
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qdf") == 0) ::unlink(name.c_str());
  }
}

// Puts the controller in the state of a loaded converted image: the file in the scratch directory,
// start and current block 64, eight blocks, a four-byte signature, and matching type and model
// texts in the view.
void LoadFields(TMainFrm& frm, stb::test::RecordingView& view) {
  frm.image.ImageFileName = g_dir + "/" + kImageName;
  frm.image.DataOffset = static_cast<std::int32_t>(kImageHeader.size());
  frm.image.ConvertedImage = true;
  frm.image.ImageType = "ZCODE";
  frm.image.StartBlock = frm.image.CurrentBlock = 64;
  frm.image.BlockCount = 8;
  // Zeroed first, so every byte past the copied header is zero.
  frm.image.HeaderBytes = {};
  std::memcpy(frm.image.HeaderBytes.data(), kImageHeader.data(), kImageHeader.size());
  frm.edition.ImageSignature = "QUIV";
  frm.edition.ImageSignatureLength = 4;
  view.SetEditText(stb::EditBox::edType, "ZCODE");
  view.SetEditText(stb::EditBox::edModelName, "QV-9000");
}

// One line handed to the dispatcher directly, split as framing splits it.
void Dispatch(TMainFrm& frm, const std::string& line) {
  // Without a colon the whole line is the keyword and the argument is empty. With a colon the
  // argument is cut to at most 300 bytes.
  const std::size_t colon = line.find(':');
  const std::string keyword = line.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : line.substr(colon + 1, 300);
  frm.HandleLinkMessage(keyword, argument);
}

void RawToDatabaseReceivers(TMainFrm& frm, stb::test::RecordingSerial& serial,
                            const std::string& bytes) {
  serial.Queue(bytes);
  // One notification may not take everything; later ones go on.
  for (int i = 0; i < 4 && serial.Pending() > 0; ++i) {
    if (frm.rx.E2promPhase) {
      frm.ReceiveE2promBlock();
    } else {
      frm.ReceiveDatabaseBlock();
    }
  }
}

void OperatorReset(TMainFrm& frm) {
  frm.ResetController();
  frm.DiscardPartialUpload();
  frm.CloseTransferFile();
}

void RunInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static const char* const kEditions[] = {"QUIV", "FACTORY", "TRIDELMORE", "VORTAQ"};
  stb::test::RecordingSerial serial;
  serial.open = true;
  stb::test::ManualWindow window;
  stb::test::RecordingView view;
  // Byte 0 picks the edition by its value modulo 4, and its bit of value 4 gives the config's
  // second argument. The two use separate bits.
  TMainFrm frm(view, window, serial,
               stb::EditionConfig{kEditions[data[0] % 4], (data[0] & 4) != 0});
  LoadFields(frm, view);

  std::size_t at = 1;
  // Each record needs an op byte and a length byte, and the length is cut to what remains. With 5
  // bytes and at = 1, the payload has at most 2 bytes and at ends at 5.
  while (at + 2 <= size) {
    const std::uint8_t op = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string payload(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    switch (op % 10) {
      case 0:
        OperatorReset(frm);
        break;
      case 1:
        serial.Feed(payload);
        break;
      case 2:
        Dispatch(frm, payload);
        break;
      case 3:
        RawToDatabaseReceivers(frm, serial, payload);
        break;
      case 4: {  // a run of well-formed blocks, so that the checks are passed
        const int blocks = payload.empty() ? 1 : 1 + static_cast<std::uint8_t>(payload[0]) % 4;
        for (int b = 0; b < blocks; ++b) {
          // Each block is seeded with the already advanced position plus b, so blocks differ
          // within and between records. The appended byte is the low 8 bits of the byte sum, the
          // check byte that a receiver compares.
          std::string block = Bytes(1024, static_cast<unsigned>(at + b));
          unsigned sum = 0;
          for (unsigned char c : block) sum += c;
          block += static_cast<char>(sum);
          RawToDatabaseReceivers(frm, serial, block);
        }
        break;
      }
      case 5:
        // Needs three payload bytes: mode, flash kind and a flag byte; any rest is the model name.
        // Flag bits: 1 sets engineer, 2 sets scramble, 4 clears ConvertedImage and 8 picks "CODE".
        // The same flag byte, read as signed, also becomes the block count.
        if (length >= 3) {
          frm.rx.OperationMode = static_cast<stb::OperationMode>(1 + payload[0] % 3);
          frm.box.FlashKind = static_cast<std::uint8_t>(payload[1] % 5);
          const auto flags = static_cast<std::uint8_t>(payload[2]);
          frm.levels.EngineerLevel = flags & 1;
          frm.edition.ScrambleMode = (flags >> 1) & 1;
          frm.image.ConvertedImage = !((flags >> 2) & 1);
          frm.image.BlockCount = static_cast<std::int8_t>(payload[2]);
          view.SetEditText(stb::EditBox::edType, (flags & 8) ? "CODE" : "ZCODE");
          view.SetEditText(stb::EditBox::edModelName, payload.substr(3));
        }
        break;
      case 6:
        for (char key : payload) frm.FormKeyPress(key);
        break;
      case 7:
        if (serial.open) {
          serial.Close();
        } else {
          serial.open = true;
        }
        break;
      case 8:
        if (!payload.empty() && (payload[0] & 1)) {
          ::unlink(kImageName);
          ::unlink(kDbDownloadName);
        } else {
          PutFilesInPlace();
        }
        break;
      case 9:
        serial.TakeWritten();
        window.RunPending();
        window.TickTimers();
        break;
    }
    serial.TakeWritten();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/stb_receive_fuzz_XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the directory's name.
  if (!::mkdtemp(pattern)) std::abort();
  g_dir = pattern;
  // After this, every relative name used here, including the ".partial" and ".qdf" scan, refers to
  // the scratch directory.
  if (::chdir(pattern) != 0) std::abort();
  // At exit the leftovers check runs once more, then the fixed files and the directory are
  // removed. rmdir fails if anything else is left.
  std::atexit([] {
    CheckAndCleanDirectory();
    ::unlink(kImageName);
    ::unlink(kDbDownloadName);
    ::rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The count is taken after the files are written, so only descriptors opened while the input
  // runs can show up as a leak.
  PutFilesInPlace();
  const int descriptors = OpenDescriptors();
  RunInput(data, size);
  if (OpenDescriptors() != descriptors) {
    std::fprintf(stderr, "file handle leak: %d open before, %d after\n", descriptors,
                 OpenDescriptors());
    std::abort();
  }
  // The upload check runs after each input, so a ".partial" file fails the input that left it
  // behind.
  CheckAndCleanDirectory();
  return 0;
}
