/*
 * Answers the box's download requests. OnRequestDownload opens the image, or the database file in
 * DbToStb mode, through OpenTransferFile, which reads the first block. Each block request sends
 * that block zero-padded with a one-byte sum, and only a success report moves on: ReadNextBlock
 * adds the accepted block to TotalChecksum, reads the next and advances the progress.
 * transfer.ReadStream is the shared state; every step checks it, and a read failure or the RAM CRC
 * success closes it.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/FileOps.h"
#include "main/MainFrm.h"
#include "main/RegularFile.h"
#include "protocol/TransferFormat.h"

// Image download: the box pulls the payload one 1024-byte block at a time.
// The tool keeps exactly one block in hand (RxBuffer[0..1023]), read from the
// open transfer file, and sends it as often as the box asks for it.

namespace stb {

namespace {

constexpr const char* kZcodeType = "ZCODE";
constexpr Rgb kAqua{0, 255, 255};

bool ShowsStatusLogo(const std::string& edition) {
  return edition == "FACTORY" || edition == "QUIV";
}

std::string OpenErrorText(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + path + "\". " + reason;
}

}  // namespace

void TMainFrm::ShowTransferLogo(const std::string& text, Rgb background, const Rgb* font) {
  if (font) transfer.LogoFontColor = *font;
  view.SetLabelText(Label::lblLogoName, text);
  view.SetLogoLook(!edition.LogoHidden, background, transfer.LogoFontColor);
}

void TMainFrm::CloseTransferFile() {
  transfer.ReadStream.reset();
}

bool TMainFrm::ReadTransferBlock(std::FILE* file, const std::string& path) {
  // A short count at end of file is no error: LastReadCount keeps it and SendCurrentBlock pads the
  // rest with zeros.
  const std::size_t read = std::fread(rx.RxBuffer.data(), 1, kBlockSize, file);
  if (std::ferror(file)) {
    // A block the file could not give must not go out as padding.
    const int error = errno;
    CloseTransferFile();
    transfer.LastReadCount = 0;
    window.ShowMessage("Cannot read file \"" + path + "\". " + std::strerror(error));
    return false;
  }
  transfer.LastReadCount = static_cast<std::int32_t>(read);
  return true;
}

void TMainFrm::ScrambleBlockAt(int base) {
  // Cut to ImageSignatureLength bytes; a negative length gives none.
  const auto signature =
      std::string_view(edition.ImageSignature)
          .substr(0, static_cast<std::size_t>(std::max(0, edition.ImageSignatureLength)));
  const std::string model = view.EditText(EditBox::edModelName);
  // The record is added into the kScrambleRecordSize bytes starting at base, so base plus that
  // size must stay inside RxBuffer.
  ComposeScrambleRecord(transfer.ScrambleWorkArea, signature, model, image.HeaderBytes);
  AddScrambleRecord(
      std::span<std::uint8_t, kScrambleRecordSize>(rx.RxBuffer.data() + base, kScrambleRecordSize),
      transfer.ScrambleWorkArea);
}

void TMainFrm::OnRequestBlock(const std::string&) {
  checks.ModelCheckOverride = false;
  checks.HardwareCheckOverride = false;
  ScComm1.WriteText(FourDigits(image.BlockCount));
}

void TMainFrm::OnRequestStartBlock(const std::string&) {
  ScComm1.WriteText(FourDigits(image.StartBlock));
}

void TMainFrm::OnReqDataStartBlock(const std::string&) {
  ScComm1.WriteText(FourDigits(image.StartBlock));
  Log(edition.ScrambleMode == 1 ? "scramble mode = 1" : "scramble mode = 0000");
}

void TMainFrm::OnReqDataBlock(const std::string&) {
  ScComm1.WriteText(FourDigits(image.BlockCount));
}

void TMainFrm::OnRequestDownload(const std::string&) {
  Log("DownLoad Start");
  OpenTransferFile();
  if (!transfer.ReadStream) return;  // the operator has been told why
  NoteJobFile(transfer.TransferPath);
  if (ShowsStatusLogo(edition.EditionName)) {
    ShowTransferLogo("Downloading...", kAqua, &colors::kBlack);
  }
}

void TMainFrm::OpenTransferFile() {
  // A download that was cut short must not keep its file open.
  CloseTransferFile();
  transfer.LastReadCount = 0;

  auto open_at = [this](const std::string& path, long offset) -> FileHandle {
    OpenedFile opened = OpenRegularFile(path);
    FileHandle file(opened.file);
    if (!file) {
      window.ShowMessage(OpenErrorText(path, opened.error));
      return nullptr;
    }
    if (offset < 0 || std::fseek(file.get(), offset, SEEK_SET) != 0) {
      window.ShowMessage("Cannot read file \"" + path + "\" from offset " + std::to_string(offset) +
                         ".");
      return nullptr;
    }
    return file;
  };

  // Engineer level with an unconverted image sends the file from its first byte; otherwise from
  // DataOffset.
  const bool whole_file = levels.EngineerLevel && !image.ConvertedImage;
  FileHandle file = open_at(image.ImageFileName, whole_file ? 0 : image.DataOffset);
  if (!file) return;
  // The image is still opened first, so an unreadable image stops the job even though the database
  // file is what gets sent.
  if (rx.OperationMode == OperationMode::DbToStb) {
    file.reset();
    file = open_at(kDbDownloadFile, 0);
    if (!file) return;
  }

  transfer.ReadStream = std::move(file);
  transfer.TransferPath = rx.OperationMode == OperationMode::DbToStb ? std::string(kDbDownloadFile)
                                                                     : image.ImageFileName;
  // A failed first read has already closed the stream, so later block requests send nothing.
  if (!ReadTransferBlock(transfer.ReadStream.get(), transfer.TransferPath)) return;

  // A ZCODE image gets its record in the first block, and only while no block has been confirmed.
  if (edition.ScrambleMode == 1 && view.EditText(EditBox::edType) == kZcodeType &&
      RoundHalfEven(transfer.BlocksSent) == 0) {
    ScrambleBlockAt(0);
  }
}

void TMainFrm::OnRequest1024Down(const std::string&) {
  SendCurrentBlock();
}

void TMainFrm::SendCurrentBlock() {
  // No open transfer file means no block in hand: nothing made up is sent.
  if (!transfer.ReadStream) return;
  // Clamped to 0..1024; a final read of 300 bytes sends bytes 300..1023 as zeros.
  const int read = std::clamp(transfer.LastReadCount, 0, kBlockSize);
  std::fill(rx.RxBuffer.begin() + read, rx.RxBuffer.begin() + kBlockSize, std::uint8_t{0});
  ScComm1.WriteBytes(rx.RxBuffer.data(), kBlockSize);
  // The sum covers the padded block, zeros included; a retry sends the same bytes and sum, as the
  // buffer is unchanged until a success.
  const char sum = static_cast<char>(ByteSum({rx.RxBuffer.data(), kBlockSize}));
  ScComm1.WriteText(std::string(1, sum));
  if (JobRecord* job = OpenJob()) ++job->blocks_sent;
}

void TMainFrm::On1024DownErr(const std::string& argument) {
  Log(argument + " Block Retry");
  if (JobRecord* job = OpenJob()) ++job->blocks_resent;
}

void TMainFrm::On1024DownSuccess(const std::string&) {
  ReadNextBlock();
}

void TMainFrm::ReadNextBlock() {
  if (!transfer.ReadStream) return;
  // Added before the buffer is overwritten, wrapping modulo 256: 200 plus 100 gives 44.
  transfer.TotalChecksum =
      static_cast<std::uint8_t>(transfer.TotalChecksum + ByteSum({rx.RxBuffer.data(), kBlockSize}));

  if (!ReadTransferBlock(transfer.ReadStream.get(), transfer.TransferPath)) return;

  // confirmed counts blocks accepted before this one. For a non-ZCODE type the record goes into
  // the block just read when it is the last: with 10 blocks, confirmed is 8 and block 10 was read.
  const long long confirmed = RoundHalfEven(transfer.BlocksSent);
  if (edition.ScrambleMode == 1 && view.EditText(EditBox::edType) != kZcodeType &&
      static_cast<long long>(image.BlockCount) == confirmed + 2) {
    ScrambleBlockAt(kLastBlockScrambleBase);
  }

  // When PercentOf gives no value, the bar keeps what it shows.
  if (auto percent = PercentOf(confirmed, image.BlockCount)) {
    view.SetProgress(ProgressBar::pb1, *percent);
  }
  transfer.BlocksSent += 1;
  view.SetLabelText(Label::labelFileSize, ByteCountLabel(transfer.BlocksSent, image.BlockCount));
}

void TMainFrm::OnRequestTotalCrc(const std::string&) {
  // Holds only blocks whose success reached ReadNextBlock, as one byte.
  ScComm1.WriteText(std::string(1, static_cast<char>(transfer.TotalChecksum)));
}

void TMainFrm::OnDownSuccess(const std::string&) {
  view.SetProgress(ProgressBar::pb1, 100);
  Log("DownLoad Success");
}

void TMainFrm::OnResponseDownloadFail(const std::string&) {
  Log("DownLoad Failed");
  NoteJobFailure(JobCause::DownloadFailed, "DownLoad Failed");
}

void TMainFrm::OnRamCrcSuccess(const std::string&) {
  Log("DownLoad CRC Check OK");
  // Once the RAM CRC is confirmed, a later block request sends nothing.
  CloseTransferFile();
  if (image.ImageType == kZcodeType) {
    ShowTransferLogo("UnCompressing...", colors::kBlue, &colors::kWhite);
    Log(">> Wait a moment..., target un-compressing...");
  }
}

}  // namespace stb
