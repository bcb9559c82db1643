/*
 * Checks SqliteJobRecords, RecordReader and the records program on real database files in a
 * temporary directory, then the queue that writes records off the window thread and the transcript
 * writer's file. Sample fills every column and ExpectSameFields compares two records through each
 * column's text, so a round trip is judged column by column. Tool runs the program in process with
 * both output streams captured, and one case forks two writers released by a pipe to write one
 * file at once.
 */
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "main/JobRecord.h"
#include "records/QueuedRecords.h"
#include "records/RecordColumns.h"
#include "records/RecordStore.h"
#include "records/RecordsTool.h"
#include "serial/LineTranscript.h"

// The SQLite store and the records program on real database files.

namespace stb::records {
namespace {

// Every field is set; the file path holds a space, a comma and quotes for CSV quoting, and result,
// end_text and refused_check follow from the cause.
JobRecord Sample(const std::string& started, const std::string& cause = "success") {
  JobRecord r;
  r.started_at = started;
  r.ended_at = started;
  r.duration_ms = 61234;
  r.program_version = "1.2.3";
  r.edition = "QUIV";
  r.operator_level = "normal";
  r.port_name = "COM2";
  r.port_device = "/dev/ttyS1";
  r.job_kind = "upgrade";
  r.file_path = "/srv/images/qv 9000, \"new\".bin";
  r.file_size = 131113;
  r.file_sha256 = std::string(64, 'c');
  r.signature = "QUIV";
  r.signature_kind = "old";
  r.image_type = "ZCODE";
  r.image_model = "QV-9000";
  r.image_hardware = "10.45.08";
  r.image_software = "02.28.00";
  r.image_start_block = 64;
  r.box_loader = "217";
  r.box_flash_size = "2M";
  r.box_flash_chip = "2782";
  r.box_model = "QV-9000";
  r.box_hardware = "10.45.08";
  r.box_software = "02.21.00";
  r.blocks_sent = 130;
  r.blocks_resent = 2;
  r.flash_steps = 64;
  r.result = cause == "success" ? "success" : "failure";
  r.cause = cause;
  r.end_text = cause == "success" ? "Upgrade End" : "Upgrade Fail";
  r.refused_check = cause == "refused" ? "model" : "";
  return r;
}

// Compares by the text each column exports, so fields outside RecordColumns go unchecked.
void ExpectSameFields(const JobRecord& a, const JobRecord& b) {
  for (const auto& column : RecordColumns())
    EXPECT_EQ(ColumnText(column, a), ColumnText(column, b)) << column.name;
}

// Returns the exit status and leaves standard output and error in out and err.
int Tool(const std::vector<std::string>& args, std::string& out, std::string& err) {
  std::ostringstream o, e;
  const int status = RunRecordsTool(args, o, e);
  out = o.str();
  err = e.str();
  return status;
}

// Writes SQLite's user_version field directly, which the store reads as its schema version.
void SetUserVersion(const std::string& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class RecordStore : public ::testing::Test {
 protected:
  // The two directories under the temporary one do not exist, so the first Add must create them.
  std::string Db() const { return dir / "sub/dir/records.sqlite"; }
  test::TempDir dir;
};

TEST_F(RecordStore, EveryFieldReadsBackAndTheDirectoryIsMade) {
  SqliteJobRecords store(Db());
  JobRecord unknown = Sample("2026-12-12T08:00:00.000Z", "device-lost");
  // -1 marks a number never learnt and must come back as -1.
  unknown.file_size = -1;  // never learnt
  unknown.image_start_block = -1;
  // A line feed and a byte above 0x7f must be stored as given.
  unknown.box_model = "odd\nmodel\xff";
  ASSERT_EQ(store.Add(Sample("2026-12-12T09:00:00.000Z")), std::nullopt);
  ASSERT_EQ(store.Add(unknown), std::nullopt);

  std::string error;
  auto reader = RecordReader::Open(Db(), error);
  ASSERT_TRUE(reader) << error;
  const auto all = reader->List({}, error);
  ASSERT_TRUE(all) << error;
  ASSERT_EQ(all->size(), 2u);
  // An empty filter lists every record, later started_at first.
  ExpectSameFields(all->at(0), Sample("2026-12-12T09:00:00.000Z"));
  ExpectSameFields(all->at(1), unknown);
  EXPECT_EQ(all->at(1).file_size, -1);
  const auto one = reader->Find(all->at(1).id, error);
  ASSERT_TRUE(one);
  ExpectSameFields(*one, unknown);
  // A missing id gives no record and a message in error.
  EXPECT_FALSE(reader->Find(999, error));
  EXPECT_EQ(error, "no record 999");

  // Readers and writers share the file in WAL mode.
  sqlite3* db = nullptr;
  // The journal mode is kept in the file, so a fresh connection reports it.
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(RecordStore, FiltersAndNewestFirst) {
  SqliteJobRecords store(Db());
  JobRecord other_port = Sample("2026-12-11T23:59:59.999Z", "refused");
  other_port.port_name = "/dev/ttyUSB0";
  other_port.port_device = "/dev/ttyUSB0";
  JobRecord other_model = Sample("2026-12-12T00:00:00.000Z", "flash-crc-error");
  other_model.box_model = "QV-7000";
  other_model.image_model = "QV-7000";
  for (const auto& r : {Sample("2026-12-10T12:00:00.000Z"), other_port, other_model,
                        Sample("2026-12-13T07:00:00.000Z")})
    ASSERT_EQ(store.Add(r), std::nullopt);

  // result, port, model, from, to
  auto filter = [](const char* result, const char* port, const char* model, const char* from,
                   const char* to) {
    return RecordFilter{result, port, model, from, to};
  };
  struct Case {
    const char* name;
    RecordFilter filter;
    std::vector<std::string> started;  // expected, newest first
  };
  // A result of success or failure matches the result and any other word the cause; a port matches
  // port_name or port_device; "to" includes the whole day named, and a minute value includes that
  // minute's last millisecond.
  const std::vector<Case> cases = {
      {"all", filter("", "", "", "", ""), {"2026-12-13", "2026-12-12", "2026-12-11", "2026-12-10"}},
      {"successes", filter("success", "", "", "", ""), {"2026-12-13", "2026-12-10"}},
      {"failures", filter("failure", "", "", "", ""), {"2026-12-12", "2026-12-11"}},
      {"one cause", filter("refused", "", "", "", ""), {"2026-12-11"}},
      {"port by name", filter("", "/dev/ttyUSB0", "", "", ""), {"2026-12-11"}},
      {"port by device",
       filter("", "/dev/ttyS1", "", "", ""),
       {"2026-12-13", "2026-12-12", "2026-12-10"}},
      {"model", filter("", "", "QV-7000", "", ""), {"2026-12-12"}},
      {"from a day", filter("", "", "", "2026-12-12", ""), {"2026-12-13", "2026-12-12"}},
      {"to a day, inclusive", filter("", "", "", "", "2026-12-11"), {"2026-12-11", "2026-12-10"}},
      {"a day", filter("", "", "", "2026-12-12", "2026-12-12"), {"2026-12-12"}},
      {"to a minute", filter("", "", "", "", "2026-12-11T23:59"), {"2026-12-11", "2026-12-10"}},
      {"nothing", filter("success", "", "QV-7000", "", ""), {}},
  };
  std::string error;
  auto reader = RecordReader::Open(Db(), error);
  ASSERT_TRUE(reader) << error;
  for (const auto& c : cases) {
    const auto got = reader->List(c.filter, error);
    ASSERT_TRUE(got) << c.name << ": " << error;
    std::vector<std::string> days;
    // Only the day part of started_at is compared, and each record here has its own day.
    for (const auto& r : *got) days.push_back(r.started_at.substr(0, 10));
    EXPECT_EQ(days, c.started) << c.name;
  }
}

TEST_F(RecordStore, ANewerSchemaIsRefusedAndLeftAsItIs) {
  SqliteJobRecords store(Db());
  ASSERT_EQ(store.Add(Sample("2026-12-12T09:00:00.000Z")), std::nullopt);
  SetUserVersion(Db(), kSchemaVersion + 1);
  // Kept to prove later that neither the store nor the program changed the file.
  const std::string before = test::ReadFile(Db());

  const auto error = store.Add(Sample("2026-12-12T10:00:00.000Z"));
  ASSERT_TRUE(error);
  // The message names both versions: this program's kSchemaVersion of 1 and the 2 just set.
  EXPECT_NE(error->find("schema version 2, newer than this program's 1"), std::string::npos)
      << *error;
  EXPECT_EQ(test::ReadFile(Db()), before);

  std::string out, err;
  // The program exits 1 and writes nothing to standard output.
  EXPECT_EQ(Tool({"--records", Db(), "list"}, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "stbupgrade-records: " + Db() +
                     " holds job records of schema version 2, newer than this program's 1; it is "
                     "left unchanged (use a newer stbupgrade)\n");
  EXPECT_EQ(test::ReadFile(Db()), before);
}

TEST_F(RecordStore, OtherFilesAreNotTakenForRecords) {
  const std::string foreign = dir / "foreign.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  // A SQLite file without the records table.
  sqlite3_exec(db, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string text = dir / "notes.txt";
  test::WriteFile(text, std::string(2048, 'n'));

  EXPECT_EQ(SqliteJobRecords(foreign).Add(Sample("2026-12-12T09:00:00.000Z")),
            foreign + " is not a job records database");
  // A text file is no database: Add gives a reason and the bytes stay as they were.
  EXPECT_TRUE(SqliteJobRecords(text).Add(Sample("2026-12-12T09:00:00.000Z")));
  EXPECT_EQ(test::ReadFile(text), std::string(2048, 'n'));
  std::string out, err;
  EXPECT_EQ(Tool({"--records", foreign, "summary"}, out, err), 1);
  EXPECT_EQ(err, "stbupgrade-records: " + foreign + " is not a job records database\n");
  EXPECT_EQ(Tool({"--records", text, "summary"}, out, err), 1);
  EXPECT_NE(err.find(text), std::string::npos) << err;
  // A path where no file exists is reported rather than opened, with exit 1.
  EXPECT_EQ(Tool({"--records", dir / "none.sqlite", "list"}, out, err), 1);
  EXPECT_EQ(err, "stbupgrade-records: no job records at " + (dir / "none.sqlite") + "\n");
}

TEST_F(RecordStore, AnUnwritablePlaceGivesAReasonNotAnException) {
  test::WriteFile(dir / "file", "x");
  // A regular file stands where a directory must be made, so Add returns a message naming that
  // file instead of throwing.
  const auto error = SqliteJobRecords(dir / "file/records.sqlite").Add(Sample("2026-12-12"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(dir / "file"), std::string::npos) << *error;
}

// Two programs (two windows, a station) add records to one database at the
// same moment: every record arrives whole, none twice.
TEST_F(RecordStore, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kEach = 60;
  int go[2];
  // The pipe is a start gate: each child blocks on a one-byte read until the parent writes.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // _exit skips the test framework's exit handlers and any flush of buffers copied from the
      // parent; status 1 marks a failed Add and 3 a broken gate.
      if (::read(go[0], &byte, 1) != 1) ::_exit(3);
      SqliteJobRecords store(Db());
      for (int i = 0; i < kEach; ++i) {
        JobRecord r = Sample("2026-12-12T09:00:00.000Z");
        r.port_name = "writer" + std::to_string(w);
        r.blocks_sent = i;
        if (store.Add(r)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  // One byte per child, written only after both are forked.
  ASSERT_EQ(::write(go[1], "gg", kWriters), kWriters);  // both start together
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::string error;
  auto reader = RecordReader::Open(Db(), error);
  ASSERT_TRUE(reader) << error;
  const auto all = reader->List({}, error);
  ASSERT_TRUE(all) << error;
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kWriters * kEach));
  // Each writer tags its records with its port name and a running blocks_sent, so 120 distinct
  // pairs mean none lost or doubled, and distinct ids mean no id reused.
  std::set<std::pair<std::string, std::int64_t>> seen;
  std::set<std::int64_t> ids;
  for (const auto& r : *all) {
    seen.emplace(r.port_name, r.blocks_sent);
    ids.insert(r.id);
    JobRecord expected = Sample("2026-12-12T09:00:00.000Z");
    expected.port_name = r.port_name;
    expected.blocks_sent = r.blocks_sent;
    ExpectSameFields(r, expected);
  }
  EXPECT_EQ(seen.size(), all->size());
  EXPECT_EQ(ids.size(), all->size());
}

// ---- the records program ----

struct UsageCase {
  std::vector<std::string> args;
  int status;
  std::string err;  // start of standard error
};

TEST_F(RecordStore, ProgramAnswersBadUsageWithTwo) {
  // Every bad use exits 2 with a message on standard error and nothing on standard output; only
  // the start of the message is compared.
  const std::vector<UsageCase> cases = {
      {{}, 2, "stbupgrade-records: no command given\nTry 'stbupgrade-records --help'."},
      {{"lsit"}, 2, "stbupgrade-records: unknown command 'lsit'"},
      {{"list", "--bogus"}, 2, "stbupgrade-records: unknown option '--bogus'"},
      {{"show"}, 2, "stbupgrade-records: show needs a record number"},
      {{"show", "x1"}, 2, "stbupgrade-records: show needs a record number"},
      {{"export"}, 2, "stbupgrade-records: export needs a format: csv or json"},
      {{"export", "xml"}, 2, "stbupgrade-records: export needs a format: csv or json"},
      {{"list", "--from", "yesterday"}, 2, "stbupgrade-records: --from needs a date"},
      {{"list", "--to=2026-1-1"}, 2, "stbupgrade-records: --to needs a date"},
      {{"list", "--result", "meh"}, 2, "stbupgrade-records: unknown result 'meh'"},
      {{"list", "--records"}, 2, "stbupgrade-records: --records needs a value"},
      {{"list", "extra"}, 2, "stbupgrade-records: unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Tool(c.args, out, err), c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(out, "");
  }
  std::string out, err;
  EXPECT_EQ(Tool({"--help"}, out, err), 0);
  EXPECT_EQ(out, RecordsUsage());
  EXPECT_EQ(err, "");
  EXPECT_EQ(Tool({"--version"}, out, err), 0);
  EXPECT_EQ(out.rfind("stbupgrade-records ", 0), 0u);
}

TEST_F(RecordStore, ProgramListsShowsAndSumsUp) {
  SqliteJobRecords store(Db());
  ASSERT_EQ(store.Add(Sample("2026-12-12T09:00:00.000Z")), std::nullopt);
  ASSERT_EQ(store.Add(Sample("2026-12-12T10:00:00.000Z", "refused")), std::nullopt);
  std::string out, err;
  ASSERT_EQ(Tool({"--records", Db(), "list"}, out, err), 0) << err;
  // Fixed-width columns give id, started_at, job kind, port, model, cause and duration, later
  // start first; 61234 ms reads 61.234s.
  EXPECT_EQ(out,
            "2     2026-12-12T10:00:00.000Z upgrade     COM2          QV-9000     refused        "
            "   61.234s\n"
            "1     2026-12-12T09:00:00.000Z upgrade     COM2          QV-9000     success        "
            "   61.234s\n");
  // The --records=path form works too, and the filter leaves only the refused record.
  ASSERT_EQ(Tool({"--records=" + Db(), "list", "--result=refused"}, out, err), 0) << err;
  EXPECT_EQ(out.rfind("2 ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

  ASSERT_EQ(Tool({"--records", Db(), "show", "2"}, out, err), 0) << err;
  // show prints one "name: value" line per column.
  EXPECT_NE(out.find("id: 2\nstarted_at: 2026-12-12T10:00:00.000Z\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nrefused_check: model\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nend_text: Upgrade Fail\n"), std::string::npos) << out;
  EXPECT_EQ(Tool({"--records", Db(), "show", "9"}, out, err), 1);
  EXPECT_EQ(err, "stbupgrade-records: no record 9\n");

  ASSERT_EQ(Tool({"--records", Db(), "summary"}, out, err), 0) << err;
  EXPECT_EQ(out,
            "jobs: 2\nsuccesses: 1\nfailures: 1\n  refused: 1\nmedian duration: 61.234s\n"
            "by day:\n  2026-12-12  jobs 2  successes 1  failures 1\n");
}

// Reads the export back with Python's own csv and json modules and prints
// one field a line, as "record.field=value" with the value in ASCII.
std::string ReadBackWithPython(const std::string& file, const std::string& format) {
  const std::string script =
      format == "csv"
          ? "import csv,sys\n"
            "rows=list(csv.DictReader(open(sys.argv[1],newline='',encoding='latin-1')))\n"
          : "import json,sys\n"
            "rows=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n";
  const std::string program = script +
                              "for i,r in enumerate(rows):\n"
                              "  for k in ('id','file_path','end_text','box_model','file_size'):\n"
                              "    print('%d.%s=%s' % (i,k,ascii(r[k])))\n";
  const std::string script_file = file + ".py";
  test::WriteFile(script_file, program);
  // pclose closes the pipe and waits for python3 when the pointer is destroyed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen(("python3 " + script_file + " " + file).c_str(), "r"), ::pclose);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
  return text;
}

TEST_F(RecordStore, ExportsReadBackByPython) {
  SqliteJobRecords store(Db());
  JobRecord odd = Sample("2026-12-12T10:00:00.000Z", "flash-write-error");
  // Quote, comma, CR and LF in one field, plus a byte above 0x7f, test quoting and escaping end to
  // end.
  odd.end_text = "FLASH_WRITE_ERROR\"0x1\",\r\nnext";
  odd.box_model = "M\xe9";
  odd.file_size = -1;
  ASSERT_EQ(store.Add(Sample("2026-12-12T09:00:00.000Z")), std::nullopt);
  ASSERT_EQ(store.Add(odd), std::nullopt);

  std::string out, err;
  ASSERT_EQ(Tool({"--records", Db(), "export", "csv"}, out, err), 0) << err;
  test::WriteFile(dir / "out.csv", out);
  // The later record, id 2, comes first; its unknown size is an empty field in CSV and null, read
  // as None, in JSON.
  EXPECT_EQ(ReadBackWithPython(dir / "out.csv", "csv"),
            "0.id='2'\n"
            "0.file_path='/srv/images/qv 9000, \"new\".bin'\n"
            "0.end_text='FLASH_WRITE_ERROR\"0x1\",\\r\\nnext'\n"
            "0.box_model='M\\xe9'\n"
            "0.file_size=''\n"
            "1.id='1'\n"
            "1.file_path='/srv/images/qv 9000, \"new\".bin'\n"
            "1.end_text='Upgrade End'\n"
            "1.box_model='QV-9000'\n"
            "1.file_size='131113'\n");

  // The failure filter leaves only the odd record in the JSON export.
  ASSERT_EQ(Tool({"--records", Db(), "export", "json", "--result", "failure"}, out, err), 0);
  test::WriteFile(dir / "out.json", out);
  EXPECT_EQ(ReadBackWithPython(dir / "out.json", "json"),
            "0.id=2\n"
            "0.file_path='/srv/images/qv 9000, \"new\".bin'\n"
            "0.end_text='FLASH_WRITE_ERROR\"0x1\",\\r\\nnext'\n"
            "0.box_model='M\\xe9'\n"
            "0.file_size=None\n");
}

}  // namespace
}  // namespace stb::records

namespace stb::records {
namespace {

// A store that holds every Add until the test lets it go.
class GatedStore : public IJobRecords {
 public:
  // Blocks each caller until Open, then records the port name and returns the refusal set
  // beforehand.
  std::optional<std::string> Add(const JobRecord& record) override {
    std::unique_lock<std::mutex> lock(mutex_);
    open_.wait(lock, [&] { return opened_; });
    added_.push_back(record.port_name);
    return refusal;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_ = true;
    }
    open_.notify_all();
  }
  std::vector<std::string> Added() {
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
  }
  // What every Add returns; set before any record arrives.
  std::optional<std::string> refusal;

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool opened_ = false;
  std::vector<std::string> added_;
};

// The window thread hands a record over and goes on, however long the
// database keeps it waiting; nothing queued is lost when the queue goes.
TEST(QueuedRecords, AddNeverWaitsAndEveryRecordIsWrittenBeforeTheEnd) {
  GatedStore gated;
  std::vector<std::string> failures;
  gated.refusal = "locked";
  {
    // Each refusal from the store is passed to this callback rather than returned by Add.
    QueuedJobRecords queue(gated, [&](const std::string& why) { failures.push_back(why); });
    for (const char* port : {"a", "b", "c"}) {
      JobRecord r;
      r.port_name = port;
      EXPECT_EQ(queue.Add(r), std::nullopt);  // returns while the store is still shut
    }
    EXPECT_TRUE(gated.Added().empty());
    // The gate opens before the queue leaves scope, and that end waits for every queued record, so
    // opening it later would leave the wait with no end.
    gated.Open();
  }
  EXPECT_EQ(gated.Added(), (std::vector<std::string>{"a", "b", "c"}));
  // Each refusal reaches the callback once, in order, although Add itself returned nothing.
  EXPECT_EQ(failures, (std::vector<std::string>{"locked", "locked", "locked"}));
}

}  // namespace
}  // namespace stb::records

namespace stb {
namespace {

// Entries reach the file while the writer still runs, so that a crash
// loses at most the last second of the line.
TEST(TranscriptWriter, EntriesReachTheFileWithoutWaitingForTheEnd) {
  test::TempDir dir;
  const std::string path = dir / "line.txt";
  std::string error;
  TranscriptWriter writer(path, error);
  ASSERT_EQ(error, "");
  // The lines are read back while the writer still runs, with no stop or destruction first.
  writer.Start();
  writer.Add(LineDirection::ToolToBox, "ack");
  writer.Add(LineDirection::BoxToTool, "ACK\n");
  // 30 seconds only bounds a hang; the loop leaves as soon as both lines are present.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  // Polls the file: the writer's own thread is what is under test.
  while (std::chrono::steady_clock::now() < deadline) {
    text = test::ReadFile(path);
    if (std::count(text.begin(), text.end(), '\n') == 2) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // Times vary, so only the tail of each line is checked.
  EXPECT_NE(text.find(" T 61636b  # ack\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" B 41434b0a  # ACK.\n"), std::string::npos) << text;
}

TEST(TranscriptWriter, AFileThatCannotBeMadeIsReported) {
  std::string error;
  TranscriptWriter writer("/nonexistent-dir/line.txt", error);
  // The reason joins the path with the system's error text.
  EXPECT_EQ(error, "cannot create /nonexistent-dir/line.txt: No such file or directory");
  writer.Add(LineDirection::ToolToBox, "x");  // records nothing, and does not fail
}

}  // namespace
}  // namespace stb
