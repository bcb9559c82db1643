// The record store of a build without SQLite: nothing is kept.
#include "records/RecordStore.h"

namespace stb::records {

bool StoreAvailable() { return false; }

std::string DefaultRecordsPath() { return {}; }

SqliteJobRecords::SqliteJobRecords(std::string path) : path_(std::move(path)) {}

std::optional<std::string> SqliteJobRecords::Add(const JobRecord&) {
  return std::string("job records need SQLite, which this build lacks");
}

}  // namespace stb::records
