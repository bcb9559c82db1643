#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/JobRecord.h"

struct sqlite3;

namespace stb::records {

// The schema this program writes and reads (PRAGMA user_version). A newer
// database is refused, never altered.
inline constexpr int kSchemaVersion = 1;

// $XDG_DATA_HOME/stbupgrade/records.sqlite, else
// ~/.local/share/stbupgrade/records.sqlite.
std::string DefaultRecordsPath();

// False in a build without SQLite (the Windows cross-build): the programs
// then keep no records, as with --no-records.
bool StoreAvailable();

// The tool's record store: one SQLite database file shared by every program
// that writes to it. Each record is added in one transaction of its own
// connection, so that two programs writing at once wait for each other
// (WAL, busy time-out, retries) instead of failing.
class SqliteJobRecords : public IJobRecords {
 public:
  explicit SqliteJobRecords(std::string path);
  std::optional<std::string> Add(const JobRecord& record) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Which records a listing, export or summary takes; empty fields take all.
struct RecordFilter {
  std::string result;  // "success", "failure" or a cause name
  std::string port;    // the port's name or device
  std::string model;   // the box's or the image's model
  std::string from;    // started at or after (ISO 8601 date or time)
  std::string to;      // started at or before, at the precision given
};

// Reads a records database without changing it.
class RecordReader {
 public:
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The reader, or the reason it cannot read the file (missing, not a
  // records database, a newer schema).
  static std::unique_ptr<RecordReader> Open(const std::string& path, std::string& error);

  // Newest first.
  std::optional<std::vector<JobRecord>> List(const RecordFilter& filter, std::string& error);
  std::optional<JobRecord> Find(std::int64_t id, std::string& error);

 private:
  explicit RecordReader(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace stb::records
