/*
 * Handles the handshake lines the box's loader sends before a transfer, one handler per keyword of
 * the dispatch table in Receive.cpp. Each handler records what it learns in box (loader version,
 * flash kind and chip, model, versions), extends the target label and writes to the log. An old
 * loader is answered directly on REQUEST_MODE. A newer one sends REQUEST_V, then a raw flash
 * record that BL_FLASH_INFO arms and FLASH_INFO reports, then BL_FLASH_END, whose answer
 * ChooseModeToken builds from the version and chip stored earlier. REQUEST_VERSION then brings the
 * identity fields, which are checked before "ack" is written.
 */
#include <array>
#include <string>

#include "image/ImageHeader.h"
#include "main/MainFrm.h"
#include "protocol/HandshakeRules.h"

namespace stb {

namespace {

// Set by OnLoaderBanner; OnRequestMode uses it to tell a banner loader from an old one.
constexpr std::int32_t kBannerLoaderVersion = 0x202;  // loader that sends its banner line
constexpr std::int32_t kOldLoaderVersion = 0x106;     // old loader without a banner
// Tested as a bit: 0x106 has it and labels u-C[1], while 0x202 and 0x217 lack it and label u-C[0].
constexpr std::int32_t kFrontMicomBit = 0x100;        // front panel has its own controller

// Size class byte of the flash record; ReportFlashInfo maps each class to the FlashKind below.
constexpr std::uint8_t kFlashClass1M = 0x11;
constexpr std::uint8_t kFlashClass2M = 0x21;
constexpr std::uint8_t kFlashClass4M = 0x41;
constexpr std::uint8_t kFlashKind1M = 0;
constexpr std::uint8_t kFlashKind2M = 1;
constexpr std::uint8_t kFlashKind4M = 4;
// Indices into rx.RxBuffer of the captured flash record.
constexpr int kFlashClassByte = 4;
constexpr int kChipHighByte = 5;
constexpr int kChipLowByte = 6;

constexpr const char* kRuleLine = "//==================================================";
// A version-report field equal to this marks the box as blank in OnRequestVersion.
constexpr const char* kBlankField = "ff";

bool ShowsProtocolLogo(const std::string& edition) {
  return edition == "FACTORY" || edition == "QUIV";
}

}  // namespace

// Label3Text is kept equal to the shown label because later handlers build the next label by
// appending to it.
void TMainFrm::SetTargetLabel(const std::string& text) {
  box.Label3Text = text;
  view.SetLabelText(Label::Label3, text);
}

void TMainFrm::StopPollTimer() {
  if (Timer1) Timer1->SetInterval(0);
}

void TMainFrm::ShowConnectedLogo() {
  if (ShowsProtocolLogo(edition.EditionName)) view.SetLabelText(Label::lblLogoName, "Connected !");
}

void TMainFrm::OnTargetInfo(const std::string& argument) {
  Log(":>" + argument);
}

// Arrives before REQUEST_MODE and only records the version, so that OnRequestMode can pick the
// banner branch.
void TMainFrm::OnLoaderBanner(const std::string&) {
  box.LoaderVersion = kBannerLoaderVersion;
}

// Old loaders send no flash record, so 1M flash is assumed and the mode token is written at once.
void TMainFrm::OnRequestMode(const std::string&) {
  BeginJob();
  view.Beep();
  ShowConnectedLogo();
  StopPollTimer();
  view.SetLabelColor(Label::Label3, colors::kBlue);
  if (box.LoaderVersion == kBannerLoaderVersion) {
    SetTargetLabel("L 202, u-C[0], FLS[1M]");
    Log("-. Target loader version : 2.02");
  } else {
    // Any version other than the banner one is taken to be the old loader.
    box.LoaderVersion = kOldLoaderVersion;
    SetTargetLabel("L 106, u-C[1], FLS[1M]");
    Log("-. Target loader version : 1.06");
  }
  // Set before NoteJobFlash and RewindCurrentBlock, which both read it.
  box.FlashKind = kFlashKind1M;
  NoteJobBox();
  NoteJobFlash();
  RewindCurrentBlock();
  Log("Target 1M Flash.");
  CheckFlashSize();
  ScComm1.WriteText(ChooseOldLoaderToken(static_cast<std::uint8_t>(rx.OperationMode),
                                         image.ImageType, levels.SupervisorLevel));
}

void TMainFrm::OnRequestV(const std::string& argument) {
  BeginJob();
  view.Beep();
  ShowConnectedLogo();
  box.LoaderVersion = ReadHexNumber(argument);
  NoteJobBox();
  view.SetLabelColor(Label::Label3, colors::kBlue);
  std::string label = "L " + argument;
  SetTargetLabel(label);
  StopPollTimer();
  // FormatLoaderVersion prints the stored number as hex, so 0x217 logs "L 217".
  Log("-. Target loader version :" + FormatLoaderVersion(box.LoaderVersion));
  if (box.LoaderVersion & kFrontMicomBit) {
    SetTargetLabel(label + ", u-C[1]");
    Log("-----------> Front :: MICOM used (connector: 11pin)");
  } else {
    SetTargetLabel(label + ", u-C[0]");
    Log("-----------> Front :: 74HC164 used (connector: 14pin)");
  }
}

// Arms byte capture: FrameBytes now stores raw bytes into rx.RxBuffer until the record is full,
// then dispatches FLASH_INFO.
void TMainFrm::OnBlFlashInfo(const std::string&) {
  rx.FlashInfoCapture = true;
  rx.FlashInfoCount = 0;
}

void TMainFrm::OnFlashInfo(const std::string&) {
  ReportFlashInfo();
}

// Reads the size class from byte 4 and the chip code from bytes 5 and 6 of the record captured
// after BL_FLASH_INFO.
void TMainFrm::ReportFlashInfo() {
  const std::uint8_t size_class = rx.RxBuffer[kFlashClassByte];
  std::string label_part;
  std::string line;
  if (size_class == kFlashClass2M) {
    label_part = " , FLS[2M]";
    // Jig images are handled as 1M even though the flash is 2M.
    if (image.ImageType == "JLOADER" || image.ImageType == "JCODE") {
      box.FlashKind = kFlashKind1M;
      line = "-----------> Target is JIG";
    } else {
      box.FlashKind = kFlashKind2M;
      line = "-----------> Target 2M Flash.";
    }
  } else if (size_class == kFlashClass1M) {
    label_part = " , FLS[1M]";
    box.FlashKind = kFlashKind1M;
    line = "-----------> Target 1M Flash.";
  } else if (size_class == kFlashClass4M) {
    label_part = " , FLS[4M]";
    box.FlashKind = kFlashKind4M;
    line = "-----------> Target 4M Flash.";
  } else {
    box.FlashKind = kFlashKind1M;
    line = "-----------> Target Default 1M Flash.";
  }
  if (!label_part.empty()) SetTargetLabel(box.Label3Text + label_part);
  // Runs after FlashKind is set because the rewind depends on it.
  RewindCurrentBlock();
  Log(line);

  // High byte first, so bytes 0x27 and 0x82 give 0x2782, kChipSst2M.
  const std::int32_t chip = rx.RxBuffer[kChipHighByte] << 8 | rx.RxBuffer[kChipLowByte];
  // The flash chips the loaders report, with the line that names each.
  struct KnownChip {
    std::int32_t code;
    const char* line;
  };
  static constexpr KnownChip kKnownChips[] = {
      {kChipSst2M, "-----------> Target SST FLASH-2M."},
      {kChipSst1M, "-----------> Target SST FLASH-1M."},
      {kChipAmdTop, "-----------> Target AMD/ST FLASH(TOP)."},
      {kChipAmdBottom, "-----------> Target AMD/ST FLASH(BOTTOM)."},
      {kChipSt4M, "-----------> Target ST/INTEL 4M FLASH."},
  };
  // Left at 0 for an unknown chip; ChooseModeToken then falls into its non-SST branches, for
  // example sending nothing for LOADER128K.
  box.FlashChipId = 0;
  const char* chip_line = "-----------> Target UNKOWN FLASH INFO.";
  // There is no break, but the codes are distinct, so at most one entry matches.
  for (const KnownChip& known : kKnownChips) {
    if (known.code == chip) {
      box.FlashChipId = chip;
      chip_line = known.line;
    }
  }
  Log(chip_line);
  NoteJobFlash();
}

// Builds the answer from box values stored by earlier handlers, so REQUEST_V and FLASH_INFO need
// to arrive before this.
void TMainFrm::OnBlFlashEnd(const std::string&) {
  CheckFlashSize();
  StopPollTimer();
  ModeTokenInputs in;
  in.OperationMode = static_cast<std::uint8_t>(rx.OperationMode);
  in.ImageType = image.ImageType;
  in.LoaderVersion = box.LoaderVersion;
  in.FlashChipId = box.FlashChipId;
  in.SupervisorLevel = levels.SupervisorLevel;
  const ModeTokenChoice choice = ChooseModeToken(in);
  // The console line comes first; an empty token means nothing is written to the box.
  if (choice.Console) Log(*choice.Console);
  if (!choice.Token.empty()) ScComm1.WriteText(choice.Token);
}

void TMainFrm::StoreBoxVersions(const std::string& hw1, const std::string& hw2,
                                const std::string& hw3, const std::string& sw1,
                                const std::string& sw2, const std::string& sw3) {
  // Hardware comes from the first three arguments and software from the last three;
  // OnRequestVersion passes F8..F10 as hardware and F5..F7 as software.
  box.BoxHardwareVersion = {ReadHexNumber(hw1), ReadHexNumber(hw2), ReadHexNumber(hw3)};
  box.BoxSoftwareVersion = {ReadHexNumber(sw1), ReadHexNumber(sw2), ReadHexNumber(sw3)};
}

void TMainFrm::OnRequestVersion(const std::string& argument) {
  const auto f = SplitIdentityFields(argument);
  // f[0] is F1 ... f[9] is F10.
  StoreBoxVersions(f[7], f[8], f[9], f[4], f[5], f[6]);
  box.BoxModel = f[3];
  NoteJobIdentity();

  view.SetLabelColor(Label::Label3, colors::kBlue);
  SetTargetLabel(box.Label3Text + ", " + f[3] + ", H/W(" + FormatVersion(box.BoxHardwareVersion) +
                 "), S/W(" + FormatVersion(box.BoxSoftwareVersion) + ")");
  Log(kRuleLine);
  Log("// Target: " + box.Label3Text);
  Log(kRuleLine);

  // Database images skip every box check.
  if (image.ImageType != "DATABASE") {
    bool blank = false;
    // Fields F1..F3 and F5..F10 are tested; F4, the model, is not.
    for (int i : {0, 1, 2, 7, 8, 9, 4, 5, 6})
      if (f[static_cast<std::size_t>(i)] == kBlankField) blank = true;
    bool blank_accepted = false;
    const bool go_on = BoxPassesChecks(argument, f[3], blank, blank_accepted);
    // BoxPassesChecks has already written "ack" for a blank box, so returning here avoids sending
    // a second one.
    if (blank_accepted) return;
    if (!go_on) {
      // A refusal ends the job only for users with neither supervisor nor engineer level; the
      // others go on to the ack.
      if (!levels.SupervisorLevel && !levels.EngineerLevel) {
        Log("Upgrade Fail");
        ClearTransferState();
        EndJob(JobCause::Refused, "Upgrade Fail");
        return;
      }
    }
  }

  Log("-. STB Model   : " + image.ModelName);
  Log("-. STB H/W Ver : " + FormatVersion(box.BoxHardwareVersion));
  Log("-. STB S/W Ver : " + FormatVersion(box.BoxSoftwareVersion));
  ScComm1.WriteText("ack");
}

// Runs the model, blank, hardware and software checks in order. Accept from a check ends with true
// and Refuse ends with false, naming the check in RefusedCheck; Continue moves on to the next
// check.
bool TMainFrm::BoxPassesChecks(const std::string& argument, const std::string& box_model,
                               bool blank_box, bool& blank_accepted) {
  // A verdict left by the previous box must not decide for this one.
  checks.CheckVerdict = CheckVerdict::Continue;
  checks.RefusedCheck.clear();

  CheckModel(image.ModelName, box_model);
  if (checks.CheckVerdict == CheckVerdict::Accept) return true;
  if (checks.CheckVerdict == CheckVerdict::Refuse) {
    checks.RefusedCheck = "model";
    return false;
  }

  // Tested after the model check, so a model verdict decides before a blank box is accepted.
  if (blank_box) {
    Log("The set-set-box eeprom/flash is blank!");
    Log("The eeprom data:" + argument);
    ScComm1.WriteText("ack");
    blank_accepted = true;
    return true;
  }

  CheckHardware();
  if (checks.CheckVerdict == CheckVerdict::Accept) return true;
  if (checks.CheckVerdict == CheckVerdict::Refuse) {
    checks.RefusedCheck = "hardware";
    return false;
  }

  CompareSoftwareVersion();
  if (checks.CheckVerdict == CheckVerdict::Refuse) checks.RefusedCheck = "software version";
  return checks.CheckVerdict != CheckVerdict::Refuse;
}

void TMainFrm::OnAck(const std::string&) {
  Log("Connect Success");
  SetControlsEnabled(false);
}

// Only kinds 0 and 1 (1M, 2M) rewind; the 4M kind keeps CurrentBlock.
void TMainFrm::RewindCurrentBlock() {
  if (box.FlashKind <= kFlashKind2M) image.CurrentBlock = image.StartBlock;
}

}  // namespace stb
