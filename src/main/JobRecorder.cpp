/*
 * Turns each controller job into one stored JobRecord. BeginJob opens the record and fills in what
 * is known at the start. The NoteJob methods add file, loader, flash and identity facts as they
 * arrive, and do nothing when no job is open. NoteJobFailure keeps only the first failure. EndJob
 * lets that failure override the cause it is given, stamps the end time and duration, and hands
 * the record to the store.
 */
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "image/ImageHeader.h"
#include "main/JobRecord.h"
#include "main/MainFrm.h"
#include "main/Sha256.h"
#include "serial/ScUtils.h"

// Every job the controller runs leaves one record: it opens when a box
// starts its handshake, gathers what the job learns, and is stored when the
// job ends, however it ends.

namespace stb {

namespace {

// Each cause appears once for the reverse lookup. A cause missing here could be stored but never
// read back.
constexpr JobCause kAllCauses[] = {JobCause::Success,         JobCause::Refused,
                                   JobCause::DownloadFailed,  JobCause::FlashCrcError,
                                   JobCause::FlashWriteError, JobCause::BoxGaveUp,
                                   JobCause::FileError,       JobCause::DeviceLost,
                                   JobCause::OperatorAbort,   JobCause::ProgramEnded};

constexpr char kRecordsNotSavedLine[] = "Job records not saved: ";

std::string KindOf(OperationMode mode) {
  switch (mode) {
    case OperationMode::DbToPc:
      return "db-upload";
    case OperationMode::DbToStb:
      return "db-download";
    case OperationMode::Upgrade:
      break;
  }
  // Upgrade is also the result for any value the switch does not return on.
  return "upgrade";
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  // On error the path is returned as given, not made absolute.
  return error ? path : absolute.lexically_normal().string();
}

std::string FlashSizeName(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return "1M";
    case 1:
    case 2:
      return "2M";
    case 4:
      return "4M";
    default:
      return "unknown";
  }
}

std::string ChipName(std::int32_t chip) {
  // Zero means no chip id. For example, 0x12345 keeps its low 16 bits and prints as "2345",
  // zero-padded to four hex digits.
  if (chip == 0) return "unknown";
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(chip & 0xFFFF));
  return text;
}

}  // namespace

const char* JobCauseName(JobCause cause) {
  switch (cause) {
    case JobCause::Success:
      return "success";
    case JobCause::Refused:
      return "refused";
    case JobCause::DownloadFailed:
      return "download-failed";
    case JobCause::FlashCrcError:
      return "flash-crc-error";
    case JobCause::FlashWriteError:
      return "flash-write-error";
    case JobCause::BoxGaveUp:
      return "box-gave-up";
    case JobCause::FileError:
      return "file-error";
    case JobCause::DeviceLost:
      return "device-lost";
    case JobCause::OperatorAbort:
      return "operator-abort";
    case JobCause::ProgramEnded:
      return "program-ended";
  }
  return "unknown";
}

// This is a linear search over kAllCauses, and an unknown name gives nullopt.
std::optional<JobCause> JobCauseFromName(const std::string& name) {
  for (JobCause cause : kAllCauses) {
    if (name == JobCauseName(cause)) return cause;
  }
  return std::nullopt;
}

std::string FormatUtcMillis(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Calendar arithmetic of the standard library: the same on every system,
  // and no time zone is consulted.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

void TMainFrm::BeginJob() {
  // A box that starts over ends the job it left behind.
  if (records.Current) EndJob(JobCause::BoxGaveUp, "");
  JobRecord r;
  // The wall clock gives the timestamps and the steady clock gives the duration, so a clock change
  // mid-job does not skew duration_ms.
  records.StartedAt = std::chrono::system_clock::now();
  records.StartedSteady = std::chrono::steady_clock::now();
  r.started_at = FormatUtcMillis(records.StartedAt);
  r.program_version = records.ProgramVersion;
  r.edition = edition.EditionName;
  if (levels.EngineerLevel && levels.SupervisorLevel) {
    r.operator_level = "engineer+supervisor";
  } else if (levels.EngineerLevel) {
    r.operator_level = "engineer";
  } else if (levels.SupervisorLevel) {
    r.operator_level = "supervisor";
  } else {
    r.operator_level = "normal";
  }
  r.port_name = ScComm1.DeviceName();
  r.port_device = ScDevicePath(ScComm1.DeviceName(), ScComm1.PortNum());
  r.job_kind = KindOf(rx.OperationMode);
  records.Current = std::move(r);

  // Only upgrades record image facts. A DB download records its file here, and a DB upload records
  // none here.
  if (rx.OperationMode == OperationMode::Upgrade) {
    JobRecord& c = *records.Current;
    NoteJobFile(image.ImageFileName);
    c.image_type = image.ImageType;
    c.image_model = image.ModelName;
    c.image_hardware = FormatVersion(image.HardwareVersion);
    c.image_software = FormatVersion(image.SoftwareVersion);
    c.image_start_block = image.StartBlock;
    // An unconverted image carries no signature, and a DATABASE-type one is recorded as
    // audio-background.
    if (!image.ConvertedImage) {
      c.signature_kind = image.ImageType == "DATABASE" ? "audio-background" : "unconverted";
    } else {
      c.signature = edition.ImageSignature;
      // The buffer starts zeroed and is parsed even if the file cannot be opened or is short.
      std::vector<std::uint8_t> head(kImageReadSize, 0);
      if (std::FILE* file = std::fopen(image.ImageFileName.c_str(), "rbe")) {
        (void)std::fread(head.data(), 1, head.size(), file);
        std::fclose(file);
      }
      const auto parsed =
          ParseConvertedHeader(head, static_cast<std::size_t>(edition.ImageSignatureLength));
      c.signature_kind = parsed.NewFormat ? "new" : "old";
    }
  } else if (rx.OperationMode == OperationMode::DbToStb) {
    NoteJobFile(kDbDownloadFile);
  }
}

void TMainFrm::NoteJobFile(const std::string& path) {
  // When the file cannot be read, size -1 and an empty hash replace any facts noted earlier.
  if (!records.Current || path.empty()) return;
  JobRecord& c = *records.Current;
  c.file_path = AbsolutePath(path);
  if (auto facts = ReadFileFacts(path)) {
    c.file_size = facts->size;
    c.file_sha256 = facts->sha256;
  } else {
    c.file_size = -1;
    c.file_sha256.clear();
  }
}

void TMainFrm::NoteJobBox() {
  if (!records.Current) return;
  JobRecord& c = *records.Current;
  char version[16];
  // For example, loader version 0x2A is stored as "2A".
  std::snprintf(version, sizeof version, "%X", static_cast<unsigned>(box.LoaderVersion));
  c.box_loader = version;
}

void TMainFrm::NoteJobFlash() {
  if (!records.Current) return;
  JobRecord& c = *records.Current;
  c.box_flash_size = FlashSizeName(box.FlashKind);
  c.box_flash_chip = ChipName(box.FlashChipId);
}

void TMainFrm::NoteJobIdentity() {
  if (!records.Current) return;
  JobRecord& c = *records.Current;
  c.box_model = box.BoxModel;
  c.box_hardware = FormatVersion(box.BoxHardwareVersion);
  c.box_software = FormatVersion(box.BoxSoftwareVersion);
}

void TMainFrm::NoteJobFailure(JobCause cause, const std::string& text) {
  if (!records.Current || records.Failure) return;
  // The first failure is the one that ended the job; what follows it (the
  // box's "STB normal start.") is its consequence.
  records.Failure = cause;
  records.FailureText = text;
}

void TMainFrm::EndJob(JobCause cause, const std::string& text) {
  // With no open job this returns at once, so a second EndJob for the same job does nothing.
  if (!records.Current) return;
  // The record leaves Current first, so any later Note or EndJob call sees no open job.
  JobRecord r = std::move(*records.Current);
  records.Current.reset();
  // A recorded failure wins: an OperatorAbort that follows a FlashCrcError is stored as
  // flash-crc-error with the failure's text.
  if (records.Failure) {
    cause = *records.Failure;
    r.end_text = records.FailureText;
  } else {
    r.end_text = text;
  }
  records.Failure.reset();
  records.FailureText.clear();
  r.result = cause == JobCause::Success ? "success" : "failure";
  r.cause = JobCauseName(cause);
  // The refused check is kept only for the Refused cause.
  r.refused_check = cause == JobCause::Refused ? checks.RefusedCheck : std::string();
  const auto now = std::chrono::system_clock::now();
  r.ended_at = FormatUtcMillis(now);
  r.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - records.StartedSteady)
                      .count();
  // Without a store, the finished record is dropped.
  if (!records.Store) return;
  if (auto error = records.Store->Add(r)) ReportRecordsFailure(*error);
}

void TMainFrm::ReportRecordsFailure(const std::string& reason) {
  // Told once; jobs go on without their records.
  if (records.StoreFailureReported) return;
  records.StoreFailureReported = true;
  Log(kRecordsNotSavedLine + reason);
}

}  // namespace stb
