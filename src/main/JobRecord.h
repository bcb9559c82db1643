#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stb {

// How a job ended. The names are stored in the job records and shown by
// the records program; they never change meaning.
enum class JobCause {
  Success,
  Refused,          // the compatibility checks refused the box ("Upgrade Fail")
  DownloadFailed,   // the box gave up on the download ("DownLoad Failed")
  FlashCrcError,    // the box's flash CRC did not match
  FlashWriteError,  // the box could not write a flash step
  BoxGaveUp,        // "STB normal start." with no other failure seen first
  FileError,        // the tool could not read or write the job's file
  DeviceLost,       // the port's device went away
  OperatorAbort,    // the operator reset, changed mode or port mid-job
  ProgramEnded,     // the program ended mid-job (window closed, SIGTERM)
};

const char* JobCauseName(JobCause cause);
std::optional<JobCause> JobCauseFromName(const std::string& name);

// Everything one job leaves behind. Texts are empty and numbers negative
// where the job never learnt them (a box lost before it reported, ...).
struct JobRecord {
  std::int64_t id = 0;     // given by the store
  std::string started_at;  // UTC, ISO 8601 with milliseconds
  std::string ended_at;
  std::int64_t duration_ms = 0;
  std::string program_version;
  std::string edition;
  std::string operator_level;  // "normal", "engineer", "supervisor", "engineer+supervisor"
  std::string port_name;       // as shown in the port list
  std::string port_device;     // the device path it stands for
  std::string job_kind;        // "upgrade", "db-upload", "db-download"

  // The image (upgrade), the database file sent (download) or the one
  // committed (upload).
  std::string file_path;
  std::int64_t file_size = -1;
  std::string file_sha256;
  // Upgrades: what the image's header says.
  std::string signature;       // the edition's leading text the file carries
  std::string signature_kind;  // "new", "old", "audio-background", "unconverted"
  std::string image_type;
  std::string image_model;
  std::string image_hardware;
  std::string image_software;
  std::int64_t image_start_block = -1;

  // What the box reported.
  std::string box_loader;
  std::string box_flash_size;
  std::string box_flash_chip;
  std::string box_model;
  std::string box_hardware;
  std::string box_software;

  std::int64_t blocks_sent = 0;    // blocks that crossed the line, re-sent ones included
  std::int64_t blocks_resent = 0;  // after the receiver reported a bad block
  std::int64_t flash_steps = 0;    // 4 KB flash steps the box reported

  std::string result;         // "success" or "failure"
  std::string cause;          // JobCauseName
  std::string end_text;       // the console line (or message) that ended the job
  std::string refused_check;  // "model", "hardware", "software version"
};

// Where the controller leaves its records. The tool's store is an SQLite
// database; tests use a fake.
class IJobRecords {
 public:
  virtual ~IJobRecords() = default;
  // Adds one record; the reason when it could not be stored.
  virtual std::optional<std::string> Add(const JobRecord& record) = 0;
};

// UTC time as "2026-12-12T21:34:50.123Z".
std::string FormatUtcMillis(std::chrono::system_clock::time_point time);

}  // namespace stb
