#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/JobRecord.h"
#include "serial/SerialChannel.h"
#include "ui/View.h"
#include "ui/WindowThread.h"

namespace stb {

class SettingsStore;

enum class OperationMode : std::uint8_t { Upgrade = 1, DbToPc = 2, DbToStb = 3 };

enum class CheckVerdict : std::uint8_t { Continue = 0, Refuse = 1, Accept = 2 };

// Fixed when the program is built; passed in so that one test build can
// cover every edition and both flag values.
struct EditionConfig {
  std::string EditionName = "QUIV";
  bool NormalUserBuild = true;
};

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline constexpr int kBlockSize = 1024;         // bytes in a transfer block
inline constexpr int kFlashInfoSize = 33;       // bytes of the box's flash report
inline constexpr int kRxBufferSize = 1025 + 7;  // a received block and its check byte, with room
inline constexpr int kHeaderBytesSize = 101;  // bytes of an image header kept for the scramble step
inline constexpr int kMaxArgumentLength = 300;  // characters kept after a line's first colon
inline constexpr int kPollIntervalMs = 100;     // poll timer period
inline constexpr char kDbDownloadFile[] = "~temp_dsr.qdb";  // database sent in DbToStb

// Typed-code matcher positions: 1-based next expected character, and the
// code's length plus one.
struct CodeMatcher {
  std::int32_t Pos = 1;
  std::int32_t End = 1;
};

// The one controller: owns every piece of the tool's state, and every
// operator action, timer tick and receive notification is one of its
// methods, run on the window thread. Handlers are defined in the folder of
// their subsystem (main, protocol, image, database).
class TMainFrm {
 public:
  TMainFrm(IView& view, IWindowThread& window, ISerialChannel& channel, EditionConfig edition);
  ~TMainFrm();
  TMainFrm(const TMainFrm&) = delete;
  TMainFrm& operator=(const TMainFrm&) = delete;

  // ---- Edition and operator fields ----
  struct Edition {
    std::string EditionName;
    bool NormalUserBuild = false;
    bool DetailedHardwareCheck = false;
    std::string SettingsKeyPath;
    std::string LogoText;
    bool LogoHidden = false;  // the edition hides the logo label for good
    std::int32_t ScrambleMode = 0;
    std::string ImageSignature;
    std::int32_t ImageSignatureLength = 0;
  } edition;

  struct Codes {
    std::string SupervisorCode;
    std::string EditionSupervisorCode;
    std::string EngineerCode;
    std::string DbRxCode;
    std::int32_t SupervisorCodePos = 0, SupervisorCodeEnd = 0;
    std::int32_t EngineerCodePos = 0, EngineerCodeEnd = 0;
    std::int32_t DbRxCodePos = 0, DbRxCodeEnd = 0;
  } codes;

  struct Levels {
    bool EngineerLevel = false;
    bool SupervisorLevel = false;
  } levels;

  // ---- Start-up inputs and the settings store ----
  struct Settings {
    std::string SettingsPath;  // the settings store file; empty: the default
    std::string PortOverride;  // a device named on the command line wins over the store
    // What the port box showed before the override: stored again at close.
    std::string PortBeforeOverride;
    std::string PortIndexBeforeOverride;
    // The directory the program started in: relative names given later (a
    // stored file name, a file to open) mean files there, whatever the
    // current directory has become. Start-up takes it when left empty.
    std::string StartDirectory;
    // The store exists but could not be read: it is never written over.
    bool SettingsUnreadable = false;
    // A store the program has read before start-up and saves itself after
    // close (a station of many ports reads and writes the file once); when
    // null, start-up reads the file and close saves it.
    SettingsStore* Store = nullptr;
  } settings;

  // ---- Mode and receive routing ----
  struct Receive {
    stb::OperationMode OperationMode{};  // none until the first reset
    bool RawReceive = false;
    bool E2promPhase = false;
    bool FlashInfoCapture = false;
    std::int32_t FlashInfoCount = 0;
    std::string LineBuffer;
    std::array<std::uint8_t, kRxBufferSize> RxBuffer{};
    // A notification raised while one is being handled (a modal message box
    // runs the window's events) is deferred until the outer one is done, so
    // that bytes are framed in the order they arrived.
    bool InReceive = false;
    bool ReceiveDeferred = false;
  } rx;

  // ---- Loaded file and transfer geometry ----
  struct Image {
    std::string ImageFileName;
    std::string ImageDirectory;
    std::string ImageType;
    std::int32_t DataOffset = 0;
    std::int32_t ImageDataSize = 0;
    std::int32_t StartBlock = 0, BlockCount = 0, CurrentBlock = 0;
    std::string ModelName;
    std::array<std::int32_t, 3> HardwareVersion{};
    std::array<std::int32_t, 3> SoftwareVersion{};
    std::array<std::int32_t, 3> LeadTriple{};
    std::array<std::uint8_t, kHeaderBytesSize> HeaderBytes{};
    bool ConvertedImage = false;
  } image;

  // The database upload is written to a temporary file beside the named one
  // and renamed over it only when complete; the temporary file of an
  // interrupted upload is removed by the next reset or when the tool ends.
  struct PartialUploadFile {
    std::string path;
    PartialUploadFile() = default;
    PartialUploadFile(const PartialUploadFile&) = delete;
    PartialUploadFile& operator=(const PartialUploadFile&) = delete;
    ~PartialUploadFile();
  };

  // ---- The running transfer ----
  struct Transfer {
    std::uint8_t TotalChecksum = 0;
    double BlocksSent = 0;
    std::int32_t LastReadCount = 0;
    FileHandle ReadStream;
    FileHandle WriteStream;
    std::string DbFileName;
    std::int32_t ReceiveCount = 0;
    std::string TransferPath;  // name of the open transfer file, for messages
    // Work area of the scramble record; starts zeroed, never cleared.
    std::array<std::uint8_t, 28> ScrambleWorkArea{};
    // Font colour the logo label was last given by the transfer.
    Rgb LogoFontColor = colors::kButtonHighlight;
    PartialUploadFile PartialUpload;
  } transfer;

  // ---- What the box told about itself ----
  struct Box {
    std::uint8_t FlashKind = 0;
    std::int32_t FlashChipId = 0;
    std::int32_t LoaderVersion = 0;
    std::string BoxModel;
    std::array<std::int32_t, 3> BoxHardwareVersion{};
    std::array<std::int32_t, 3> BoxSoftwareVersion{};
    // The target label as the handshake has built it, from the window's text.
    std::string Label3Text = kTargetLabelInitialText;
  } box;

  // ---- Compatibility checks ----
  struct Checks {
    bool ModelCheckOverride = false;
    bool HardwareCheckOverride = false;
    stb::CheckVerdict CheckVerdict = stb::CheckVerdict::Continue;
    bool FlashSizeWarning = false;
    std::string RefusedCheck;  // "model", "hardware", "software version"
  } checks;

  // ---- The job's record ----
  struct Records {
    IJobRecords* Store = nullptr;  // none: records are off
    std::string ProgramVersion;
    std::optional<JobRecord> Current;  // the job in progress
    std::chrono::system_clock::time_point StartedAt;
    std::chrono::steady_clock::time_point StartedSteady;
    // The first failure seen decides the job's result when it ends.
    std::optional<JobCause> Failure;
    std::string FailureText;
    bool StoreFailureReported = false;
  } records;

  // ---- Collaborators ----
  IView& view;
  IWindowThread& window;
  ISerialChannel& ScComm1;
  std::unique_ptr<ITimer> Timer1;

  // ---- Front-end hooks (each may be left empty) ----
  // Closes the window (which runs FormClose) and ends the program.
  std::function<void()> CloseWindow;
  // Told when the port cannot be opened, with the system's reason.
  std::function<void(const std::string& device, const std::string& reason)> OnPortOpenFailed;
  // Told after the open device has gone and the port was closed.
  std::function<void(const std::string& device)> OnDeviceLost;
  // Sees every message as it is dispatched (after the loader-version
  // rewrite, before its handler runs), known or not; for tracing and tests.
  std::function<void(const std::string& keyword, const std::string& argument)> OnLinkMessage;
  // The database upload's bytes received of all it will receive, after each
  // block; the window shows the upload as a percentage only.
  std::function<void(std::int64_t done_bytes, std::int64_t total_bytes)> OnUploadBytes;

  // ===== Controller state and operation modes (main/) =====
  void ResetController();
  void ClearTransferState();
  void SetControlsEnabled(bool enabled);
  void rdUpgradeClick();
  void rdDbtoPCClick();
  void rdDBtoSTBClick();
  void FormKeyPress(char key);
  void SelectDatabaseArea();
  // Sets a code and recomputes its end position.
  void SetSupervisorCode(const std::string& code);
  void SetEngineerCode(const std::string& code);
  void SetDbRxCode(const std::string& code);
  // Console helper: append one line.
  void Log(const std::string& line);

  // ===== Edition profiles (main/) =====
  void ApplyEditionProfile();

  // ===== Start-up, settings and shutdown; port control (main/) =====
  void FormCreate(const std::string& first_argument);
  // Start-up up to the settings: the codes, the serial defaults and the
  // edition profile, in the order the program runs them.
  void PrepareBeforeSettings();
  void FormClose();
  void Exit1Click();
  void cbPortChange();
  void bbConnectClick();
  void Open1Click(const std::string& chosen_path);
  void Timer1Timer();
  std::string MachineKey() const;
  // Shows a device in the port list by name, adding it when absent.
  void SelectPortEntry(const std::string& device);
  // Opens the channel; on failure reports it with the given message box text
  // and leaves the poll stopped and the connect button showing "Disconnected".
  bool OpenChannelOrReport(const std::string& failure_message);
  // Step 7 of the reset once the file has loaded: opens the port unless it
  // is open, and shows the outcome (connect button, logo, or the open error).
  void OpenPortAfterLoad();
  // The serial channel's device has gone: the job in progress is cut off
  // and the port closed, so that Enter or the connect button reconnects.
  void ScComm1DeviceLost();
  // A failure raised by the serial channel: shown, unless the port is
  // already closed or its device has gone (then it is the device's loss).
  void ReportChannelFailure(const std::string& text);

  // ===== Job records (main/) =====
  // A box's handshake opens a job; its end stores the record.
  void BeginJob();
  void EndJob(JobCause cause, const std::string& text);
  void NoteJobFailure(JobCause cause, const std::string& text);
  void NoteJobFile(const std::string& path);
  void NoteJobBox();
  void NoteJobFlash();
  void NoteJobIdentity();
  // A record could not be stored: the operator is told the first time.
  void ReportRecordsFailure(const std::string& reason);
  // The job in progress, if any.
  JobRecord* OpenJob() { return records.Current ? &*records.Current : nullptr; }

  // ===== Receive path and dispatch (protocol/) =====
  void ScComm1RxChar(int count);
  void FrameByte(std::uint8_t byte);
  void FrameBytes(const char* bytes, std::size_t count);
  void HandleLinkMessage(std::string keyword, std::string argument);
  // One pass of the receive entry: routing, reading and framing.
  void ReceivePending();
  // Tells the operator about a failure raised while handling received bytes.
  void ReportReceiveFailure(const std::string& text);

  // ===== Handshake (protocol/) =====
  void OnFlashWriteError(const std::string& argument);
  void OnTargetInfo(const std::string& argument);
  void OnLoaderBanner(const std::string& argument);
  void OnRequestMode(const std::string& argument);
  void OnRequestV(const std::string& argument);
  void OnBlFlashInfo(const std::string& argument);
  void OnFlashInfo(const std::string& argument);
  void OnBlFlashEnd(const std::string& argument);
  void OnRequestVersion(const std::string& argument);
  void OnAck(const std::string& argument);
  void ReportFlashInfo();
  void RewindCurrentBlock();
  void SetTargetLabel(const std::string& text);
  void StopPollTimer();
  void ShowConnectedLogo();
  void StoreBoxVersions(const std::string& hw1, const std::string& hw2, const std::string& hw3,
                        const std::string& sw1, const std::string& sw2, const std::string& sw3);
  // Runs the compatibility checks on a version report; true when the box
  // may go on.
  bool BoxPassesChecks(const std::string& argument, const std::string& box_model, bool blank_box,
                       bool& blank_accepted);

  // ===== Image download (protocol/) =====
  void OnRequestBlock(const std::string& argument);
  void OnRequestStartBlock(const std::string& argument);
  void OnReqDataStartBlock(const std::string& argument);
  void OnReqDataBlock(const std::string& argument);
  void OnRequestDownload(const std::string& argument);
  void OnRequest1024Down(const std::string& argument);
  void On1024DownErr(const std::string& argument);
  void On1024DownSuccess(const std::string& argument);
  void OnRequestTotalCrc(const std::string& argument);
  void OnDownSuccess(const std::string& argument);
  void OnRamCrcSuccess(const std::string& argument);
  void OnResponseDownloadFail(const std::string& argument);
  void OpenTransferFile();
  void SendCurrentBlock();
  void ReadNextBlock();
  // Closes the file being sent, if any; no block is in hand after.
  void CloseTransferFile();
  // Reads the next block into RxBuffer; on a read error the operator is told
  // and the file closed, so nothing unread is sent.
  bool ReadTransferBlock(std::FILE* file, const std::string& path);
  // Adds the scramble record to RxBuffer[base..base+27].
  void ScrambleBlockAt(int base);
  // Logo text with new colours (font unchanged when not given).
  void ShowTransferLogo(const std::string& text, Rgb background, const Rgb* font);

  // ===== Flash phase and end of job (protocol/) =====
  void OnSendDecodeSize(const std::string& argument);
  void OnFlashCrcSuccess(const std::string& argument);
  void OnBadFlashCrc(const std::string& argument);
  void OnFlashWrite(const std::string& argument);
  void On4096FlashWrite(const std::string& argument);
  void OnUpgradeSuccess(const std::string& argument);
  void OnNoAcknowledge(const std::string& argument);

  // ===== Image file and compatibility checks (image/) =====
  bool LoadImageFile();
  void CheckModel(const std::string& image_model, const std::string& box_model);
  void CheckHardware();
  void CompareSoftwareVersion();
  void CheckFlashSize();
  // Refused file: clears the header boxes and the file name.
  void RefuseImageFile();
  // Rounds the payload to blocks and groups of four blocks; shows the size.
  bool FinishImageGeometry();

  // ===== Database upload and download (database/) =====
  void OnDbAck(const std::string& argument);
  void StartDatabaseUpload();
  void EnterRawReceive();
  void WriteDatabaseHeader();
  void ReceiveDatabaseBlock();
  void ReceiveE2promBlock();
  // Closes and removes an unfinished upload; the previous file of that name
  // stays as it was. ResetController and ClearTransferState call it.
  void DiscardPartialUpload();
  // Creates the temporary file exclusively as WriteStream.
  bool CreatePartialUpload();
  // Appends and flushes; false (and the upload abandoned) on error.
  bool AppendUploadBlock();
  // Puts the finished upload in place of DbFileName.
  bool CommitUpload();
  // Reports a file error in a message box and abandons the upload.
  void FailUpload(const std::string& action, const std::string& path, int error);
  // Gathers received raw bytes; true when a whole block is in RxBuffer.
  bool GatherReceivedBlock();
  // One request line: the text, then a line feed.
  void SendDbLine(const std::string& text);
};

}  // namespace stb
