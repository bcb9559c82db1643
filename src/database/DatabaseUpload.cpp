#include <cerrno>
#include <cstdio>
#include <cstring>

#include "database/DatabaseFile.h"
#include "database/PartialFile.h"
#include "main/FileOps.h"
#include "main/MainFrm.h"
#include "protocol/TransferFormat.h"

// Database upload: after the box's "ack" the tool requests the database
// blocks by number and then the EEPROM block; received bytes bypass line
// framing. The file is written beside its final name and put in place only
// once complete, so an interrupted upload never replaces a good file.

namespace stb {

namespace {

constexpr char kLineFeed = 0x0A;
constexpr int kPartialNameAttempts = 100;  // temporary names tried before giving up

std::string FileErrorText(const std::string& action, const std::string& path, int error) {
  if (error == 0) error = EIO;  // a short write that left no reason
  return "Cannot " + action + " file \"" + path + "\". " + std::strerror(error);
}

// The database area's blocks and the E2PROM block after them.
long long UploadBlocksInAll(std::int32_t area_blocks) {
  return static_cast<long long>(area_blocks) + 1;
}

}  // namespace

TMainFrm::PartialUploadFile::~PartialUploadFile() {
  if (!path.empty()) RemoveFile(path);
}

void TMainFrm::SendDbLine(const std::string& text) {
  ScComm1.WriteText(text);
  ScComm1.WriteChar(kLineFeed);
}

void TMainFrm::DiscardPartialUpload() {
  transfer.WriteStream.reset();
  if (!transfer.PartialUpload.path.empty()) {
    RemoveFile(transfer.PartialUpload.path);
    transfer.PartialUpload.path.clear();
  }
}

void TMainFrm::FailUpload(const std::string& action, const std::string& path, int error) {
  DiscardPartialUpload();
  NoteJobFailure(JobCause::FileError, FileErrorText(action, path, error));
  // No block is requested any more, so what the box sends next are lines:
  // its notice that it gave up must be read as one, and now, not framed
  // late into the next job.
  rx.RawReceive = false;
  transfer.ReceiveCount = 0;
  window.ShowMessage(FileErrorText(action, path, error));
}

bool TMainFrm::CreatePartialUpload() {
  DiscardPartialUpload();
  int error = 0;
  for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt) {
    std::string candidate = transfer.DbFileName + ".partial";
    if (attempt > 0) candidate += std::to_string(attempt);
    // A name left by an upload whose process has ended is taken over; one
    // that a running upload holds is skipped.
    std::FILE* file = CreateLockedFile(candidate);
    if (!file) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
    transfer.WriteStream.reset(file);
    transfer.PartialUpload.path = std::move(candidate);
    return true;
  }
  window.ShowMessage(FileErrorText("create", transfer.DbFileName, error));
  return false;
}

bool TMainFrm::AppendUploadBlock() {
  std::FILE* file = transfer.WriteStream.get();
  errno = 0;
  if (std::fwrite(rx.RxBuffer.data(), 1, kBlockSize, file) !=
          static_cast<std::size_t>(kBlockSize) ||
      std::fflush(file) != 0) {
    FailUpload("write", transfer.DbFileName, errno);
    return false;
  }
  return true;
}

bool TMainFrm::CommitUpload() {
  std::FILE* file = transfer.WriteStream.release();
  int error = FlushToDisk(file);
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error == 0) error = PutFileInPlace(transfer.PartialUpload.path, transfer.DbFileName);
  if (error != 0) {
    FailUpload("write", transfer.DbFileName, error);
    return false;
  }
  transfer.PartialUpload.path.clear();
  return true;
}

void TMainFrm::OnDbAck(const std::string&) {
  StartDatabaseUpload();
}

void TMainFrm::StartDatabaseUpload() {
  Log("ack");
  SendDbLine("REQUEST_DOWNLOAD");
  EnterRawReceive();
  transfer.DbFileName = DatabaseFileNameFor(image.ImageFileName);
  if (!CreatePartialUpload()) return;
  WriteDatabaseHeader();
  if (!transfer.WriteStream) return;
  SendDbLine("REQUEST_1024DOWN:" + FourDigits(image.CurrentBlock));
}

void TMainFrm::EnterRawReceive() {
  rx.RawReceive = true;
  rx.E2promPhase = false;
  transfer.ReceiveCount = 0;
  SelectDatabaseArea();
}

void TMainFrm::WriteDatabaseHeader() {
  if (!transfer.WriteStream) return;
  const std::string header =
      DatabaseHeader(image.LeadTriple, image.HardwareVersion, image.SoftwareVersion,
                     image.StartBlock, view.EditText(EditBox::edModelName));
  std::FILE* file = transfer.WriteStream.get();
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
      std::fflush(file) != 0) {
    FailUpload("write", transfer.DbFileName, errno);
  }
}

bool TMainFrm::GatherReceivedBlock() {
  std::uint8_t incoming[kReceivedBlockSize];
  const int count = ScComm1.ReadBytes(incoming, kReceivedBlockSize);
  if (transfer.ReceiveCount < 0 || transfer.ReceiveCount >= kReceivedBlockSize) {
    transfer.ReceiveCount = 0;
  }
  for (int i = 0; i < count; ++i) {
    rx.RxBuffer[static_cast<std::size_t>(transfer.ReceiveCount++)] = incoming[i];
    if (transfer.ReceiveCount == kReceivedBlockSize) {
      // Bytes after the check byte in the same read are not part of any block.
      transfer.ReceiveCount = 0;
      return true;
    }
  }
  return false;
}

namespace {
bool CheckByteMatches(const std::uint8_t* block) {
  return block[kBlockSize] == ByteSum({block, static_cast<std::size_t>(kBlockSize)});
}
}  // namespace

void TMainFrm::ReceiveDatabaseBlock() {
  if (!GatherReceivedBlock()) return;
  // With no file to write to (never created, or abandoned after an error)
  // the box's bytes go nowhere and are not acknowledged.
  if (!transfer.WriteStream) return;
  const std::string number = FourDigits(image.CurrentBlock);
  if (JobRecord* job = OpenJob()) ++job->blocks_sent;
  if (!CheckByteMatches(rx.RxBuffer.data())) {
    if (JobRecord* job = OpenJob()) ++job->blocks_resent;
    SendDbLine("1024DOWN_ERR:" + number);
    SendDbLine("REQUEST_1024DOWN:" + number);
    return;
  }
  if (!AppendUploadBlock()) return;
  SendDbLine("1024DOWN_SUCCESS:" + number);
  image.CurrentBlock += 1;
  const long long received = static_cast<long long>(image.CurrentBlock) - image.StartBlock;
  // The bar's count runs one block ahead of the blocks received.
  if (auto percent = PercentOf(received + 1, UploadBlocksInAll(image.BlockCount))) {
    view.SetProgress(ProgressBar::pb1, *percent);
  }
  if (OnUploadBytes) {
    OnUploadBytes(received * kBlockSize, UploadBlocksInAll(image.BlockCount) * kBlockSize);
  }
  if (static_cast<long long>(image.CurrentBlock) >=
      static_cast<long long>(image.StartBlock) + image.BlockCount) {
    rx.E2promPhase = true;
    SendDbLine("REQUEST_TOTALCRC");
    SendDbLine("DOWN_SUCCESS");
    SendDbLine("REQUEST_E2PROM");
  } else {
    SendDbLine("REQUEST_1024DOWN:" + FourDigits(image.CurrentBlock));
  }
}

void TMainFrm::ReceiveE2promBlock() {
  if (!GatherReceivedBlock()) return;
  // After the file has been saved (or abandoned) further bytes go nowhere.
  if (!transfer.WriteStream) return;
  if (JobRecord* job = OpenJob()) ++job->blocks_sent;
  if (!CheckByteMatches(rx.RxBuffer.data())) {
    if (JobRecord* job = OpenJob()) ++job->blocks_resent;
    SendDbLine("E2PROMDOWN_ERROR");
    return;
  }
  if (!AppendUploadBlock() || !CommitUpload()) return;
  image.ImageFileName = transfer.DbFileName;
  view.SetEditText(EditBox::edFileName, transfer.DbFileName);
  SendDbLine("E2PROMDOWN_SUCCESS");
  view.SetProgress(ProgressBar::pb1, 100);
  if (OnUploadBytes) {
    const std::int64_t all = UploadBlocksInAll(image.BlockCount) * kBlockSize;
    OnUploadBytes(all, all);
  }
  Log("DB saved on");
  Log("\"" + transfer.DbFileName + "\"");
  NoteJobFile(transfer.DbFileName);
  EndJob(JobCause::Success, "DB upload finished !");
  window.ShowMessage("DB upload finished !");
  SetControlsEnabled(true);
}

}  // namespace stb
