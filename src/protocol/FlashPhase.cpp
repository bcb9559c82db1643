#include <cctype>
#include <climits>
#include <string>

#include "main/MainFrm.h"
#include "protocol/TransferFormat.h"

// After the download the box un-compresses, writes its flash in 4 KB steps
// and checks the flash CRC on its own; the tool follows with the console,
// the flash bar and the logo, and ends the job when the box reports the end.

namespace stb {

namespace {

constexpr Rgb kMaroon{128, 0, 0};
constexpr int kBlocksPerFlashStep = 4;  // 4096 bytes written per "4096FLASH_WRITE"

bool ShowsStatusLogo(const std::string& edition) {
  return edition == "FACTORY" || edition == "QUIV";
}

// A decimal number with optional blanks before it and an optional sign;
// anything else, or a value out of range, reads as 0.
std::int32_t DecimalOrZero(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace

void TMainFrm::OnFlashWriteError(const std::string& argument) {
  Log("FLASH_WRITE_ERROR" + argument);
  Log(argument);
  NoteJobFailure(JobCause::FlashWriteError, "FLASH_WRITE_ERROR" + argument);
  if (ShowsStatusLogo(edition.EditionName)) {
    view.SetLabelText(Label::lblLogoName, "FLASH Write error !");
  }
}

void TMainFrm::OnSendDecodeSize(const std::string& argument) {
  Log("D.Cod block size :" + argument);
  image.BlockCount = DecimalOrZero(argument);
}

void TMainFrm::OnFlashWrite(const std::string&) {
  transfer.BlocksSent = 0;
  Log("Flash Write Start");
  if (ShowsStatusLogo(edition.EditionName)) {
    ShowTransferLogo("FLASH writing...!", colors::kRed, nullptr);
  }
}

void TMainFrm::On4096FlashWrite(const std::string&) {
  // With no decoded size the bar keeps what it shows.
  if (auto percent = PercentOf(RoundHalfEven(transfer.BlocksSent), image.BlockCount)) {
    view.SetProgress(ProgressBar::pb2, *percent);
  }
  transfer.BlocksSent += kBlocksPerFlashStep;
  if (JobRecord* job = OpenJob()) ++job->flash_steps;
}

void TMainFrm::OnFlashCrcSuccess(const std::string&) {
  Log("Flash CRC Check OK");
  if (ShowsStatusLogo(edition.EditionName)) {
    ShowTransferLogo("Upgrade End!", colors::kBlue, &colors::kWhite);
  }
}

void TMainFrm::OnBadFlashCrc(const std::string&) {
  Log("Flash CRC Check BAD !!!");
  NoteJobFailure(JobCause::FlashCrcError, "Flash CRC Check BAD !!!");
  Log("Please check target.");
  if (edition.EditionName == "FACTORY") ShowTransferLogo("Flash CRC Error !!!", kMaroon, nullptr);
}

void TMainFrm::OnUpgradeSuccess(const std::string&) {
  view.SetProgress(ProgressBar::pb2, 100);
  Log("Upgrade End");
  EndJob(JobCause::Success, "Upgrade End");
  view.Beep();
  // The factory line keeps the port and the box for the next job.
  if (edition.EditionName == "FACTORY") return;
  Log("");
  Log(ScComm1.DeviceName() + " Off !!! (\"Enter\" key to reconnect.)");
  Log("  ");
  ClearTransferState();
  view.SetConnectButton(true, "Disconnected");
}

void TMainFrm::OnNoAcknowledge(const std::string&) {
  Log("STB normal start.");
  EndJob(JobCause::BoxGaveUp, "STB normal start.");
  CloseTransferFile();
  ResetController();
  if (edition.EditionName == "FACTORY") {
    view.SetLabelText(Label::lblLogoName, "FACTORY ONLY");
    return;
  }
  ScComm1.Close();
  Log("");
  Log(ScComm1.DeviceName() + " Off !!! (\"Enter\" key to reconnect.)");
  Log("  ");
  if (edition.EditionName == "QUIV") view.SetLabelText(Label::lblLogoName, "Disconnected !");
  view.SetConnectButton(true, "Disconnected");
}

}  // namespace stb
