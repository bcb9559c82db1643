/*
 * Stores job records in an SQLite file and reads them back. The table, insert and select SQL are
 * all built from the shared column table, so their names and order agree. Each write attempt opens
 * a fresh connection, switches it to WAL, takes the write lock with BEGIN IMMEDIATE, checks or
 * creates the schema and inserts one row; only busy or locked results are retried. Reading opens
 * the file read-only and refuses an empty or foreign database or a newer schema, then serves
 * filtered listings and single lookups. A negative number on a record becomes SQL NULL, and NULL
 * reads back as -1.
 */
#include "records/RecordStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "records/RecordColumns.h"

namespace stb::records {

namespace {

constexpr int kBusyTimeoutMs = 5000;  // how long one statement waits for another writer
constexpr int kWriteAttempts = 5;     // whole transactions tried before a record is given up
constexpr auto kRetryPause = std::chrono::milliseconds(100);  // between attempts
constexpr char kTable[] = "jobs";

// Closes the connection when it goes.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

std::string ErrorOf(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

bool IsBusy(int rc) {
  // Masking off the extended part of the result code makes extended busy and locked codes count as
  // busy too.
  rc &= 0xFF;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

std::string CreateTableSql() {
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                    " (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const auto& column : RecordColumns()) {
    sql +=
        std::string(", ") + column.name + (column.text ? " TEXT NOT NULL DEFAULT ''" : " INTEGER");
  }
  return sql + ")";
}

// A single integer from a query, or none with the reason in `error`.
std::optional<std::int64_t> QueryNumber(sqlite3* db, const std::string& sql, int& rc,
                                        std::string& error) {
  Statement s;
  rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK) {
    error = ErrorOf(db);
    return std::nullopt;
  }
  rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_ROW) {
    error = ErrorOf(db);
    return std::nullopt;
  }
  // Resetting rc to OK on success lets callers tell a schema refusal (rc OK) from a database error
  // (rc not OK).
  rc = SQLITE_OK;
  return sqlite3_column_int64(s.stmt, 0);
}

std::string NewerSchemaText(const std::string& path, std::int64_t version) {
  return path + " holds job records of schema version " + std::to_string(version) +
         ", newer than this program's " + std::to_string(kSchemaVersion) +
         "; it is left unchanged (use a newer stbupgrade)";
}

std::string NotRecordsText(const std::string& path) {
  return path + " is not a job records database";
}

// Checks the schema of an open database; creates it in an empty one when
// `create` is set. Returns false with the reason; `rc` tells a busy database.
bool CheckSchema(sqlite3* db, const std::string& path, bool create, int& rc, std::string& error) {
  const auto version = QueryNumber(db, "PRAGMA user_version", rc, error);
  if (!version) return false;
  if (*version > kSchemaVersion) {
    error = NewerSchemaText(path, *version);
    return false;
  }
  // A database already at this version is accepted without looking at its columns, and CREATE
  // TABLE IF NOT EXISTS leaves an existing table as it was created.
  if (*version == kSchemaVersion) return true;
  // Version 0: an empty database, or somebody else's.
  const auto tables = QueryNumber(db, "SELECT count(*) FROM sqlite_master", rc, error);
  if (!tables) return false;
  // Version 0 with any table means another program's database. An empty file is initialised only
  // when creating.
  if (*tables != 0 || !create) {
    error = NotRecordsText(path);
    return false;
  }
  // The table and the version are set in one exec; when writing, this runs inside the caller's
  // immediate transaction.
  const std::string sql =
      CreateTableSql() + "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    error = ErrorOf(db);
    return false;
  }
  return true;
}

std::string InsertSql() {
  std::string names;
  std::string marks;
  for (const auto& column : RecordColumns()) {
    names += (names.empty() ? "" : ", ") + std::string(column.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  return std::string("INSERT INTO ") + kTable + " (" + names + ") VALUES (" + marks + ")";
}

// One attempt at the whole transaction; `busy` tells whether another try
// may succeed.
bool TryAdd(const std::string& path, const JobRecord& record, std::string& error, bool& busy) {
  busy = false;
  Connection c;
  int rc =
      sqlite3_open_v2(path.c_str(), &c.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open " + path + ": " + ErrorOf(c.db);
    return false;
  }
  // Each statement waits up to 5000 ms on another connection's lock before it reports busy.
  sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
  // Keeps an error that CheckSchema already set, otherwise takes SQLite's message, then prefixes
  // the path. It marks whether another try could help and rolls back any open transaction.
  auto fail = [&](int code) {
    busy = IsBusy(code);
    if (error.empty()) error = ErrorOf(c.db);
    error = path + ": " + error;
    sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  // WAL lets readers go on while a program writes; it stays set in the file.
  rc = sqlite3_exec(c.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  // IMMEDIATE takes the write lock before the schema check, so two programs that find the same
  // empty file create the table one after the other rather than both at once.
  rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  if (!CheckSchema(c.db, path, true, rc, error)) {
    // A schema problem is not cured by waiting.
    if (rc == SQLITE_OK) {
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    error.clear();
    return fail(rc);
  }
  {
    Statement s;
    rc = sqlite3_prepare_v2(c.db, InsertSql().c_str(), -1, &s.stmt, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    int index = 1;
    for (const auto& column : RecordColumns()) {
      if (column.text) {
        const std::string& text = record.*column.text;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit size keeps any embedded
        // NUL bytes.
        sqlite3_bind_text(s.stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
      } else if (record.*column.number >= 0) {
        sqlite3_bind_int64(s.stmt, index, record.*column.number);
      } else {
        sqlite3_bind_null(s.stmt, index);
      }
      ++index;
    }
    rc = sqlite3_step(s.stmt);
    if (rc != SQLITE_DONE) return fail(rc);
  }
  rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  return true;
}

JobRecord ReadRow(sqlite3_stmt* stmt) {
  JobRecord record;
  // Result column 0 is the id from SelectSql, so the table's columns start at index 1 here,
  // matching the 1-based bind indices used when inserting.
  record.id = sqlite3_column_int64(stmt, 0);
  int index = 1;
  for (const auto& column : RecordColumns()) {
    if (column.text) {
      // The text is fetched before its byte count so the count matches that text; a NULL yields an
      // empty string.
      const auto* text = sqlite3_column_text(stmt, index);
      const int size = sqlite3_column_bytes(stmt, index);
      record.*column.text =
          text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
               : std::string();
    } else {
      record.*column.number =
          sqlite3_column_type(stmt, index) == SQLITE_NULL ? -1 : sqlite3_column_int64(stmt, index);
    }
    ++index;
  }
  return record;
}

std::string SelectSql() {
  std::string sql = "SELECT id";
  for (const auto& column : RecordColumns()) sql += std::string(", ") + column.name;
  return sql + " FROM " + kTable;
}

}  // namespace

bool StoreAvailable() { return true; }

std::string DefaultRecordsPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it holds an absolute path; otherwise the path is built under
  // HOME.
  if (data && data[0] == '/') return std::string(data) + "/stbupgrade/records.sqlite";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/stbupgrade/records.sqlite";
}

SqliteJobRecords::SqliteJobRecords(std::string path) : path_(std::move(path)) {}

std::optional<std::string> SqliteJobRecords::Add(const JobRecord& record) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path_).parent_path();
  // Missing directories are created first, because SQLite creates the database file but not its
  // parent directories.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return "cannot create " + parent.string() + ": " + ec.message();
  std::string error;
  // Makes up to 5 whole attempts with 100 ms pauses, but only while the failure was busy or
  // locked. The last attempt's error is returned.
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    error.clear();
    bool busy = false;
    if (TryAdd(path_, record, error, busy)) return std::nullopt;
    if (!busy) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  return error;
}

RecordReader::~RecordReader() {
  sqlite3_close_v2(db_);
}

std::unique_ptr<RecordReader> RecordReader::Open(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = "no job records at " + path;
    return nullptr;
  }
  Connection c;
  if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + ErrorOf(c.db);
    return nullptr;
  }
  sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
  int rc = SQLITE_OK;
  if (!CheckSchema(c.db, path, false, rc, error)) {
    // Schema refusals already name the path, so only database errors get it prefixed here.
    if (rc != SQLITE_OK) error = path + ": " + error;
    return nullptr;
  }
  std::unique_ptr<RecordReader> reader(new RecordReader(c.db));
  // Ownership of the handle passes to the reader, so the guard must not close it.
  c.db = nullptr;
  return reader;
}

std::optional<std::vector<JobRecord>> RecordReader::List(const RecordFilter& filter,
                                                         std::string& error) {
  // WHERE 1 lets each filter append its own AND clause. values collects the parameters in the same
  // order as their question marks.
  std::string sql = SelectSql() + " WHERE 1";
  std::vector<std::string> values;
  if (!filter.result.empty()) {
    sql += " AND (result = ? OR cause = ?)";
    values.insert(values.end(), {filter.result, filter.result});
  }
  if (!filter.port.empty()) {
    sql += " AND (port_name = ? OR port_device = ?)";
    values.insert(values.end(), {filter.port, filter.port});
  }
  if (!filter.model.empty()) {
    sql += " AND (box_model = ? OR image_model = ?)";
    values.insert(values.end(), {filter.model, filter.model});
  }
  if (!filter.from.empty()) {
    sql += " AND started_at >= ?";
    values.push_back(filter.from);
  }
  if (!filter.to.empty()) {
    // Compares only as many leading characters as --to has. A day-only bound of 10 characters
    // therefore includes every time on that day, and a bound to the minute includes that whole
    // minute.
    sql += " AND substr(started_at, 1, ?) <= ?";
    values.push_back(std::to_string(filter.to.size()));
    values.push_back(filter.to);
  }
  sql += " ORDER BY started_at DESC, id DESC";
  Statement s;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(s.stmt, static_cast<int>(i + 1), values[i].data(),
                      static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
  }
  std::vector<JobRecord> records;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) records.push_back(ReadRow(s.stmt));
  if (rc != SQLITE_DONE) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  return records;
}

std::optional<JobRecord> RecordReader::Find(std::int64_t id, std::string& error) {
  Statement s;
  const std::string sql = SelectSql() + " WHERE id = ?";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  sqlite3_bind_int64(s.stmt, 1, id);
  const int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_ROW) return ReadRow(s.stmt);
  // DONE with no row means the id is absent; any other result is a database error.
  error = rc == SQLITE_DONE ? "no record " + std::to_string(id) : ErrorOf(db_);
  return std::nullopt;
}

}  // namespace stb::records
