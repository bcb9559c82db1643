/*
 * Runs the operator side of the controller: mode changes, resets, port opening and the typed
 * access codes. Each mode click relabels the view and calls ResetController. That reset ends any
 * open job, clears transfer state, forces upgrade mode, reloads the image, may open the port, and
 * sends the reset byte. Only after the reset does the handler set its own mode and any database
 * geometry. Key presses feed three code matchers. A completed code raises a level, switches to DB
 * receive, or only prints a notice in normal-user builds.
 */
#include "main/AccessCodes.h"
#include "main/MainFrm.h"

namespace stb {

namespace {

constexpr char kUpgradeModeLine[] = "[ Upgrade mode. ]";
constexpr char kDbUploadModeLine[] = "[ DB upload mode. STB--->PC ]";
constexpr char kDbDownloadModeLine[] = "[ DB download mode. PC--->STB ]";
constexpr char kEngineerModeLine[] = "Engineer Mode";
constexpr char kSupervisorModeLine[] = "Supervisor Mode";
constexpr char kDbRxModeLine[] = "DB RX Mode";
constexpr char kCodeNoticeLine[] = "(~O^) : This tool help you keep your Set from crashing !";
constexpr char kPortOpenErrorMessage[] = "Serial Port Open Error";
constexpr char kEmptyFileSize[] = "(  /  )";
constexpr char kConnectedCaption[] = "Connected";

constexpr char kResetByte = 0x07;  // tells the box's loader a new session starts
constexpr char kEnterKey = 13;

// Database area of a 2 MB flash, in 1024-byte blocks.
constexpr std::int32_t kDbArea2MbStart = 1024;
constexpr std::int32_t kDbArea2MbBlocks = 256;
// Database area of a 1 MB flash: its last 192 KB.
constexpr std::int32_t kDbArea1MbStart = 768;
constexpr std::int32_t kDbArea1MbBlocks = 192;

// The match is exact and case-sensitive. Only these two editions relabel the logo when the port
// opens.
bool ShowsLogo(const std::string& edition) {
  return edition == "FACTORY" || edition == "QUIV";
}

}  // namespace

void TMainFrm::SetControlsEnabled(bool enabled) {
  view.SetControlsEnabled(enabled);
}

// Zeroing the checksum and block count lets the next job count from its first block.
void TMainFrm::ClearTransferState() {
  SetControlsEnabled(true);
  rx.FlashInfoCapture = false;
  rx.LineBuffer.clear();
  transfer.TotalChecksum = 0;
  transfer.BlocksSent = 0;
}

void TMainFrm::ResetController() {
  // A job still open here is cut off by the operator (mode, Enter, connect).
  EndJob(JobCause::OperatorAbort, "");
  ClearTransferState();
  // Files belong to one job: a transfer file still open is closed, and an
  // upload that did not finish leaves no temporary file behind.
  CloseTransferFile();
  DiscardPartialUpload();

  // Upgrade mode is forced here. Callers that want another mode must set it after this call, never
  // before.
  rx.RawReceive = false;
  rx.OperationMode = OperationMode::Upgrade;

  Log(kUpgradeModeLine);
  Timer1->SetInterval(kPollIntervalMs);

  if (levels.EngineerLevel) Log(kEngineerModeLine);
  if (levels.SupervisorLevel) Log(kSupervisorModeLine);

  view.SetProgress(ProgressBar::pb1, 0);
  view.SetProgress(ProgressBar::pb2, 0);
  view.SetLabelText(Label::labelFileSize, kEmptyFileSize);

  // The port is opened only when the image loads. A failed load leaves the port open or closed as
  // it was.
  if (LoadImageFile()) OpenPortAfterLoad();

  // Sent whether the port was opened just now or was already open.
  if (ScComm1.IsOpen()) ScComm1.WriteChar(kResetByte);
}

// On an open failure the reporting is left to OpenChannelOrReport, and the button and logo stay
// unchanged.
void TMainFrm::OpenPortAfterLoad() {
  if (ScComm1.IsOpen()) return;
  if (!OpenChannelOrReport(kPortOpenErrorMessage)) return;
  view.SetConnectButton(false, kConnectedCaption);
  if (ShowsLogo(edition.EditionName)) {
    view.SetLabelText(Label::lblLogoName, edition.LogoText);
    view.SetLogoLook(true, colors::kGrey, colors::kButtonHighlight);
  }
}

void TMainFrm::rdUpgradeClick() {
  // A click on the mode already selected returns at once, so it cannot reset a job in progress.
  if (rx.OperationMode == OperationMode::Upgrade) return;
  view.SetLabelText(Label::lableDownLoad, "Download");
  view.SetLabelText(Label::lableFlashWrite, "Flash Write");
  rx.RawReceive = false;
  ResetController();
  rx.OperationMode = OperationMode::Upgrade;
  Log(kUpgradeModeLine);
  Timer1->SetInterval(kPollIntervalMs);
}

void TMainFrm::rdDbtoPCClick() {
  if (rx.OperationMode == OperationMode::DbToPc) return;
  rx.RawReceive = false;
  view.SetLabelText(Label::lableDownLoad, "DB upload");
  view.SetLabelText(Label::lableFlashWrite, "");
  ResetController();
  rx.OperationMode = OperationMode::DbToPc;
  // Reads the flash kind the box last reported. This is done after the reset, which set upgrade
  // mode.
  SelectDatabaseArea();
  Log(kDbUploadModeLine);
  Timer1->SetInterval(kPollIntervalMs);
}

void TMainFrm::rdDBtoSTBClick() {
  if (rx.OperationMode == OperationMode::DbToStb) return;
  rx.RawReceive = false;
  view.SetLabelText(Label::lableDownLoad, "DB Download");
  view.SetLabelText(Label::lableFlashWrite, "Flash Write");
  ResetController();
  rx.OperationMode = OperationMode::DbToStb;
  Log(kDbDownloadModeLine);
  Timer1->SetInterval(kPollIntervalMs);
}

void TMainFrm::SelectDatabaseArea() {
  // For example, FlashKind 1 gives StartBlock 1024, BlockCount 256 and CurrentBlock 1024. Kind 0
  // starts at block 768 with 192 blocks.
  switch (box.FlashKind) {
    case 0:
      image.StartBlock = kDbArea1MbStart;
      image.BlockCount = kDbArea1MbBlocks;
      image.CurrentBlock = kDbArea1MbStart;
      break;
    case 1:
    case 2:
      image.StartBlock = kDbArea2MbStart;
      image.BlockCount = kDbArea2MbBlocks;
      image.CurrentBlock = kDbArea2MbStart;
      break;
    default:
      break;  // 4 MB and unknown kinds keep the geometry they have
  }
}

void TMainFrm::FormKeyPress(char key) {
  // Every key goes to all three matchers before any check, so one key can advance several codes at
  // once.
  AdvanceCodeMatch(codes.SupervisorCode, codes.SupervisorCodePos, key);
  AdvanceCodeMatch(codes.EngineerCode, codes.EngineerCodePos, key);
  AdvanceCodeMatch(codes.DbRxCode, codes.DbRxCodePos, key);

  // Enter resets the controller only while the port is closed. With the port open it only feeds
  // the matchers.
  if (!ScComm1.IsOpen() && key == kEnterKey) ResetController();

  // The supervisor code works in every edition. The other two codes work only in the edition
  // compared just below.
  if (CodeComplete(codes.SupervisorCode, codes.SupervisorCodePos, codes.SupervisorCodeEnd)) {
    // A normal-user build answers a completed code with a notice and grants nothing.
    if (edition.NormalUserBuild) {
      Log(kCodeNoticeLine);
    } else {
      levels.SupervisorLevel = true;
      Log(kSupervisorModeLine);
    }
  }

  const bool quiv = edition.EditionName == "QUIV";

  if (quiv && CodeComplete(codes.EngineerCode, codes.EngineerCodePos, codes.EngineerCodeEnd)) {
    if (edition.NormalUserBuild) {
      Log(kCodeNoticeLine);
    } else {
      levels.EngineerLevel = true;
      Log(kEngineerModeLine);
    }
  }

  // This switches straight to DB upload with the 2 MB area and flash kind 1, whatever the box
  // reported. These are set after ResetController so they are what stays in effect.
  if (quiv && CodeComplete(codes.DbRxCode, codes.DbRxCodePos, codes.DbRxCodeEnd)) {
    if (edition.NormalUserBuild) {
      Log(kCodeNoticeLine);
    } else {
      Log(kDbRxModeLine);
      rx.RawReceive = false;
      view.SetLabelText(Label::lableDownLoad, "DB upload");
      view.SetLabelText(Label::lableFlashWrite, "");
      ResetController();
      rx.OperationMode = OperationMode::DbToPc;
      image.StartBlock = kDbArea2MbStart;
      image.BlockCount = kDbArea2MbBlocks;
      image.CurrentBlock = kDbArea2MbStart;
      box.FlashKind = 1;
      Log(kDbUploadModeLine);
      Timer1->SetInterval(kPollIntervalMs);
      image.ImageType = "DATABASE";
    }
  }
}

namespace {
void SetCode(std::string& code, std::int32_t& pos, std::int32_t& end, const std::string& text) {
  code = text;
  // Positions are 1-based, so the end is one past the length. A 6-character code completes when
  // pos reaches 7.
  end = static_cast<std::int32_t>(text.size()) + 1;
  // A new code is matched from its start.
  pos = 1;
}
}  // namespace

void TMainFrm::SetSupervisorCode(const std::string& code) {
  SetCode(codes.SupervisorCode, codes.SupervisorCodePos, codes.SupervisorCodeEnd, code);
}

void TMainFrm::SetEngineerCode(const std::string& code) {
  SetCode(codes.EngineerCode, codes.EngineerCodePos, codes.EngineerCodeEnd, code);
}

void TMainFrm::SetDbRxCode(const std::string& code) {
  SetCode(codes.DbRxCode, codes.DbRxCodePos, codes.DbRxCodeEnd, code);
}

}  // namespace stb
