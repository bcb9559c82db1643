/*
 * End-to-end tests that run the upgrade tool against a simulated box on a virtual serial port,
 * then read back the job records it wrote. Each test builds an image with WriteImage, plugs a
 * BoxProfile whose faults pick how the job ends, runs the headless CLI, a ToolRig or the desktop
 * program, and checks the records. Records come either from the SQLite file, via Read, or from
 * FakeRecords, which the rig's controller gets before Start. The last two tests record a line
 * transcript and replay it through the box simulator to compare records or find the first
 * differing byte.
 */
#include <gtest/gtest.h>

#include <regex>

#include "CliHarness.h"
#include "E2eHarness.h"
#include "records/RecordColumns.h"
#include "records/RecordStore.h"
#include "sim/Transcript.h"

// Every job leaves exactly one record, whatever ends it; a transcript of
// the line replays to the same end.

namespace stb::e2e {
namespace {

class JobRecords : public BoxTest {
 protected:
  // Opens the record file and returns its records with the earliest job at index 0. A failed open
  // or list adds a non-fatal failure and returns an empty vector, so callers' size assertions then
  // fail as well.
  std::vector<JobRecord> Read(const std::string& path) {
    std::string error;
    auto reader = records::RecordReader::Open(path, error);
    if (!reader) {
      ADD_FAILURE() << error;
      return {};
    }
    auto all = reader->List({}, error);
    EXPECT_TRUE(all) << error;
    if (!all) return {};
    // The comment says the reverse gives oldest first, so List returns newest first; tests that
    // index [0] and [1] rely on this order.
    std::reverse(all->begin(), all->end());  // oldest first
    return *all;
  }
};

// The file's SHA-256 as sha256sum computes it.
std::string Sha256Sum(const std::string& path) {
  // The output starts with the 64 hex digits of the digest; only those are read. The zeroed 65th
  // char terminates the string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("sha256sum '" + path + "'").c_str(), "r"),
                                             ::pclose);
  char digest[65] = {};
  // On a missing pipe or short output the sentinel text is returned; it can never equal a record's
  // digest, so the comparison fails visibly.
  if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return "sha256sum failed";
  return digest;
}

std::int64_t FileSize(const std::string& path) {
  // std::filesystem::file_size throws filesystem_error if the file is missing, which fails the
  // test.
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

// A store that keeps the records in memory, or refuses them all.
class FakeRecords : public IJobRecords {
 public:
  // The record is stored even when refusal is set, so All still lists refused records.
  // AFailingStoreIsReportedOnceAndJobsGoOn counts on this when it expects two records.
  std::optional<std::string> Add(const JobRecord& record) override {
    // The mutex guards records_, because Add and All may run on different threads.
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
    return refusal;
  }
  std::vector<JobRecord> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Left empty, Add reports success; set it to make every Add return this text as the store's
  // error.
  std::optional<std::string> refusal;

 private:
  std::mutex mutex_;
  std::vector<JobRecord> records_;
};

void ExpectTimesInOrder(const JobRecord& r) {
  // ISO-8601 UTC with milliseconds, e.g. 2000-01-02T03:04:05.678Z. Its fixed width makes the
  // string comparison below match time order.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(r.started_at, iso)) << r.started_at;
  EXPECT_TRUE(std::regex_match(r.ended_at, iso)) << r.ended_at;
  EXPECT_LE(r.started_at, r.ended_at);
  EXPECT_GE(r.duration_ms, 0);
}

// ---- upgrades, however they end ----

struct OutcomeCase {
  // Used as the test's printed name and as its instance name in the suite.
  const char* name;
  std::function<void(sim::BoxProfile&)> fault;
  // The CLI's expected exit status: 0 on success, 1 on each failure case below.
  int status;
  const char* cause;
  const char* end_text;
  const char* refused_check;
  // blocks_sent counts re-sends too: RetriedBlocks corrupts blocks 65 and 67 twice each, so 4
  // re-sends and 8 + 4 = 12 sent.
  int blocks_sent;
  int blocks_resent;
  int flash_steps;
};

// gtest calls this to print a parameter, so failures show the case name rather than the struct's
// raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class UpgradeRecord : public JobRecords, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UpgradeRecord, OneRecordWithTheJobsFacts) {
  const OutcomeCase& c = GetParam();
  WriteImage(Image(), ImageSpec{}, Payload(6 * 1024, 3));
  sim::BoxProfile profile = FastProfile();
  profile.answer_timeout_ms = 600;
  // Applies the case's fault after the common settings, so a case can override answer_timeout_ms
  // or the model.
  c.fault(profile);
  socket.Plug(profile);

  // No --records: the default place, under XDG_DATA_HOME.
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()});
  // With --once the program ends after the job; closing input leaves it nothing to wait for on
  // stdin.
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), c.status) << cli.out.Text();

  // Records() is the default record path that the comment above refers to.
  const auto all = Read(Records());
  ASSERT_EQ(all.size(), 1u);
  const JobRecord& r = all[0];
  ExpectTimesInOrder(r);
  EXPECT_FALSE(r.program_version.empty());
  EXPECT_EQ(r.edition, "QUIV");
  EXPECT_EQ(r.operator_level, "normal");
  EXPECT_EQ(r.port_name, socket.Device());
  EXPECT_EQ(r.port_device, socket.Device());
  EXPECT_EQ(r.job_kind, "upgrade");
  EXPECT_EQ(r.file_path, Image());
  EXPECT_EQ(r.file_size, FileSize(Image()));
  // The digest is checked against the external tool, so the record must hash the file's whole
  // content.
  EXPECT_EQ(r.file_sha256, Sha256Sum(Image()));
  EXPECT_EQ(r.signature, "QUIV");
  EXPECT_EQ(r.signature_kind, "old");
  EXPECT_EQ(r.image_type, "CODE");
  EXPECT_EQ(r.image_model, "QV-9000");
  EXPECT_EQ(r.image_hardware, "10.45.08");
  EXPECT_EQ(r.image_software, "02.28.00");
  EXPECT_EQ(r.image_start_block, 64);
  EXPECT_EQ(r.box_loader, "217");
  EXPECT_EQ(r.box_flash_size, "2M");
  EXPECT_EQ(r.box_flash_chip, "2782");
  EXPECT_EQ(r.box_model, profile.model);
  EXPECT_EQ(r.box_hardware, "10.45.08");
  EXPECT_EQ(r.box_software, "02.21.00");
  EXPECT_EQ(r.blocks_sent, c.blocks_sent);
  EXPECT_EQ(r.blocks_resent, c.blocks_resent);
  EXPECT_EQ(r.flash_steps, c.flash_steps);
  // result is "success" only when cause is "success"; every other cause gives "failure".
  EXPECT_EQ(r.result, std::string(c.cause) == "success" ? "success" : "failure");
  EXPECT_EQ(r.cause, c.cause);
  EXPECT_EQ(r.end_text, c.end_text);
  EXPECT_EQ(r.refused_check, c.refused_check);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, UpgradeRecord,
    ::testing::Values(
        OutcomeCase{"Success", [](sim::BoxProfile&) {}, 0, "success", "Upgrade End", "", 8, 0, 2},
        OutcomeCase{"RetriedBlocks",
                    [](sim::BoxProfile& p) {
                      // Each listed block is corrupted corrupt_times times before it gets through.
                      p.faults.corrupt_blocks = {65, 67};
                      p.faults.corrupt_times = 2;
                    },
                    0, "success", "Upgrade End", "", 12, 4, 2},
        OutcomeCase{"RefusedModel", [](sim::BoxProfile& p) { p.model = "QV-7000"; }, 1, "refused",
                    "Upgrade Fail", "model", 0, 0, 0},
        OutcomeCase{"BadFlashCrc", [](sim::BoxProfile& p) { p.faults.bad_flash_crc = true; }, 1,
                    "flash-crc-error", "Flash CRC Check BAD !!!", "", 8, 0, 2},
        OutcomeCase{"FlashWriteError", [](sim::BoxProfile& p) { p.faults.flash_error_step = 1; }, 1,
                    "flash-write-error", "FLASH_WRITE_ERROR0x00010000", "", 8, 0, 1},
        OutcomeCase{"BoxGivesUpOnABlock",
                    [](sim::BoxProfile& p) {
                      // Corrupting block 66 more often than max_block_retries allows makes the box
                      // give up, which ends in "download-failed".
                      p.faults.corrupt_blocks = {66};
                      p.faults.corrupt_times = 100;
                      p.max_block_retries = 3;
                    },
                    1, "download-failed", "DownLoad Failed", "", 6, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a pulled device, with the controller's record store a fake ----

TEST_F(JobRecords, PulledDeviceEndsTheJobsRecord) {
  WriteImage(Image(), ImageSpec{}, Payload(8 * 1024, 10));
  sim::BoxProfile vanishing = FastProfile();
  vanishing.faults.drop_at_block = 66;
  socket.Plug(vanishing);

  FakeRecords fake;
  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  // The store is swapped through rig.Call before Start, so the job's only record goes to the fake,
  // not to a file.
  rig.Call([&] { rig.Frm().records.Store = &fake; });
  rig.Start(Image());
  // The console line that the port went off line marks the job's end; after it the record must be
  // in the fake.
  ASSERT_TRUE(rig.console.WaitFor(OffLine(socket.Device()))) << rig.console.Text();
  const auto all = rig.Call([&] { return fake.All(); });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cause, "device-lost");
  EXPECT_EQ(all[0].result, "failure");
  EXPECT_EQ(all[0].end_text, socket.Device() + " Disconnected !");
  // Blocks 64 and 65 went; the box vanished as it asked for 66.
  EXPECT_GE(all[0].blocks_sent, 2);
  // A range, not one count: the block asked for at the moment of the drop may or may not be
  // counted as sent.
  EXPECT_LE(all[0].blocks_sent, 3);
  EXPECT_EQ(all[0].box_model, "QV-9000");
  rig.Exit();
  // Exiting the program after a finished job must not add a "program-ended" record for it.
  EXPECT_EQ(rig.Call([&] { return fake.All().size(); }), 1u) << "no second record at the end";
}

// The operator changing the mode mid-job cuts it off.
TEST_F(JobRecords, ModeChangedMidJobIsAnOperatorAbort) {
  WriteImage(Image(), ImageSpec{}, Payload(64 * 1024, 4));
  sim::BoxProfile slow = FastProfile();
  // The slow line gives the test time to act while blocks are still going out.
  slow.baud = 19200;  // the download takes about half a minute
  socket.Plug(slow);

  FakeRecords fake;
  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Call([&] { rig.Frm().records.Store = &fake; });
  rig.Start(Image());
  ASSERT_TRUE(rig.console.WaitFor("DownLoad Start")) << rig.console.Text();
  // Switching to the DB-to-PC mode during the download is the operator action under test; the
  // record is read right after.
  rig.Call([&] { rig.Frm().rdDbtoPCClick(); });
  auto all = rig.Call([&] { return fake.All(); });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cause, "operator-abort");
  EXPECT_EQ(all[0].job_kind, "upgrade");
  // An operator abort leaves no box end text.
  EXPECT_EQ(all[0].end_text, "");
  EXPECT_LT(all[0].blocks_sent, 64);
}

// A store that cannot keep records never stops a job; the operator is told
// once, not at every job.
TEST_F(JobRecords, AFailingStoreIsReportedOnceAndJobsGoOn) {
  WriteImage(Image(), ImageSpec{}, Payload(5 * 1024, 21));
  // This profile's box reports model QV-7000, which the image refuses, so the first job fails
  // quickly without blocks.
  sim::BoxProfile refusing = FastProfile("wrong-model");
  refusing.answer_timeout_ms = 400;
  socket.Plug(refusing);

  FakeRecords fake;
  fake.refusal = "disk full";
  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Call([&] { rig.Frm().records.Store = &fake; });
  rig.Start(Image());
  // off is the console position of the off-line line; the later WaitFor searches only after it, so
  // the first job's text can't satisfy it.
  const auto off = rig.console.WaitFor(OffLine(socket.Device()));
  ASSERT_TRUE(off) << rig.console.Text();
  // A good box replaces the refusing one, and Enter starts a second job on it.
  socket.Plug(FastProfile());
  rig.Enter();
  ASSERT_TRUE(rig.console.WaitFor("Upgrade End", *off)) << rig.console.Text();
  // Two jobs each hit the refusing store, yet the message must show exactly once.
  EXPECT_EQ(rig.console.Count("Job records not saved: disk full"), 1) << rig.console.Text();
  const auto all = rig.Call([&] { return fake.All(); });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].cause, "refused");
  EXPECT_EQ(all[0].box_model, "QV-7000");
  EXPECT_EQ(all[1].cause, "success");
  EXPECT_EQ(all[1].box_model, "QV-9000");
}

TEST_F(JobRecords, AnUnwritableDatabaseNeverStopsTheJob) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 5));
  socket.Plug(FastProfile());
  // A regular file where the record directory should be makes creating that directory fail with
  // "Not a directory".
  test::WriteFile(dir / "plain", "not a directory");
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--records",
                 dir / "plain/records.sqlite", Image()});
  const auto end = cli.out.WaitFor("Upgrade End");
  ASSERT_TRUE(end) << cli.out.Text();
  const std::string told =
      "Job records not saved: cannot create " + (dir / "plain") + ": Not a directory";
  // The message is searched for from the end of the job onward, so it must come after the job's
  // own output.
  EXPECT_TRUE(cli.out.WaitFor(told, *end)) << cli.out.Text();
  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(cli.out.Count(told), 1);
  // Both the console line ("Job records not saved") and the stderr line ("job records not saved")
  // contain this text, so this checks that stderr got neither.
  EXPECT_EQ(cli.err.Text().find("records not saved"), std::string::npos) << "told once";
}

// A program that ends with the job (--once) may end before the console can
// show it: then the operator reads it on standard error instead.
TEST_F(JobRecords, AnUnwritableDatabaseIsToldOnceAlsoUnderOnce) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 5));
  socket.Plug(FastProfile());
  test::WriteFile(dir / "plain", "not a directory");
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", "--records",
                 dir / "plain/records.sqlite", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
  const std::string why = "cannot create " + (dir / "plain") + ": Not a directory";
  // The sum is 1 so the message is counted once whichever of the two outputs carried it.
  EXPECT_EQ(cli.out.Count("Job records not saved: " + why) +
                cli.err.Count("stbupgrade-cli: job records not saved: " + why),
            1)
      << cli.out.Text() << cli.err.Text();
}

// Opening the image moves the current directory to the image's; the
// records stay where the operator named them.
TEST_F(JobRecords, ARelativePathIsTakenFromTheStartingDirectory) {
  std::filesystem::create_directory(dir / "images");
  const std::string image = dir / "images/box.bin";
  WriteImage(image, ImageSpec{}, Payload(4 * 1024, 5));
  // The test's current directory starts at dir, so "local.sqlite" below names dir/local.sqlite.
  std::filesystem::current_path(dir.path());
  // The second run starts in the remembered image's directory.
  for (int run = 0; run < 2; ++run) {
    socket.Plug(FastProfile());
    CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", "--records",
                   "local.sqlite", image});
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
    // Goes back to dir after each run, so both runs start from the same directory.
    std::filesystem::current_path(dir.path());
  }
  EXPECT_EQ(Read(dir / "local.sqlite").size(), 2u);
  // Neither run may create the file relative to the image's directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "images/local.sqlite"));
}

TEST_F(JobRecords, NoRecordsKeepsNone) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 5));
  socket.Plug(FastProfile());
  CliRunner cli(
      {"--settings", Settings(), "--port", socket.Device(), "--once", "--no-records", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
  // The default record file must not even be created.
  EXPECT_FALSE(std::filesystem::exists(Records()));
}

struct OptionCase {
  std::vector<std::string> args;
  int status;
  // Usage errors exit with 2; failing to create the transcript file exits with 1.
  std::string err;  // first line of standard error
};

TEST_F(JobRecords, RecordAndTranscriptOptionsAnswerBadUse) {
  const std::vector<OptionCase> cases = {
      {{"--records"}, 2, "stbupgrade-cli: --records needs a file path"},
      {{"--records="}, 2, "stbupgrade-cli: --records needs a file path"},
      {{"--transcript"}, 2, "stbupgrade-cli: --transcript needs a file path"},
      {{"--records", "a.sqlite", "--no-records"},
       2,
       "stbupgrade-cli: --records and --no-records cannot be used together"},
      {{"--transcript", dir / "no/such/dir/line.txt"},
       1,
       "stbupgrade-cli: cannot create " + (dir / "no/such/dir/line.txt") +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--settings", Settings()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = test::RunCli(args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    // Only the first line of stderr is compared; without a newline, find gives npos and substr
    // keeps the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
  }
}

// ---- database jobs ----

TEST_F(JobRecords, DatabaseUploadAndDownloadEachLeaveOneRecord) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 1));
  sim::BoxProfile profile = FastProfile();
  // One corrupted block during the upload gives the single re-send counted below.
  profile.faults.corrupt_blocks = {1100};
  // The box waits for the next job while the test prepares the file to send.
  profile.boot_window_ms = 5000;
  socket.Plug(profile);
  const std::string db = dir / "jobs.sqlite";

  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--records", db});
  // DB-to-PC mode makes the next opened file start an upload from the box; its data is saved next
  // to the image as image.qdf.
  cli.Send("mode dbtopc");
  cli.Send("open " + Image());
  // This line is expected on stderr, the "DB saved on" line on stdout; saved marks where the next
  // search begins.
  ASSERT_TRUE(cli.err.WaitFor("DB upload finished !")) << cli.out.Text();
  const auto saved = cli.out.WaitFor("DB saved on");
  ASSERT_TRUE(saved);
  // The file is written only after the upload, so the following DB-to-STB job sends these 3000
  // bytes to the box.
  test::WriteFile(dir / "~temp_dsr.qdb", Payload(3000, 8));
  cli.Send("mode dbtostb");
  ASSERT_TRUE(cli.out.WaitFor("Upgrade End", *saved)) << cli.out.Text();
  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);

  const auto all = Read(db);
  ASSERT_EQ(all.size(), 2u);
  const JobRecord& up = all[0];
  ExpectTimesInOrder(up);
  EXPECT_EQ(up.job_kind, "db-upload");
  EXPECT_EQ(up.result, "success");
  EXPECT_EQ(up.end_text, "DB upload finished !");
  EXPECT_EQ(up.file_path, dir / "image.qdf");
  EXPECT_EQ(up.file_size, FileSize(dir / "image.qdf"));
  EXPECT_EQ(up.file_sha256, Sha256Sum(dir / "image.qdf"));
  EXPECT_EQ(up.blocks_sent, 256 + 1 + 1);  // the area, the EEPROM block, one re-sent
  EXPECT_EQ(up.blocks_resent, 1);
  EXPECT_EQ(up.box_model, "QV-9000");
  // An upload has no image signature, so the field stays empty.
  EXPECT_EQ(up.signature, "");

  const JobRecord& down = all[1];
  EXPECT_EQ(down.job_kind, "db-download");
  EXPECT_EQ(down.result, "success");
  EXPECT_EQ(down.end_text, "Upgrade End");
  EXPECT_EQ(down.file_path, dir / "~temp_dsr.qdb");
  EXPECT_EQ(down.file_size, 3000);
  EXPECT_EQ(down.file_sha256, Sha256Sum(dir / "~temp_dsr.qdb"));
  EXPECT_EQ(down.blocks_sent, 4);
  // Timestamps sort as text, so the upload must have ended no later than the download started.
  EXPECT_LE(up.ended_at, down.started_at);
}

// ---- the program ended mid-job ----

TEST_F(JobRecords, SigtermMidJobLeavesTheJobsRecord) {
  WriteImage(Image(), ImageSpec{}, Payload(64 * 1024, 4));
  sim::BoxProfile slow = FastProfile();
  slow.baud = 19200;  // the download takes about half a minute
  socket.Plug(slow);
  const std::string db = dir / "jobs.sqlite";

  ChildProcess tool(
      {CliBinary(), "--settings", Settings(), "--port", socket.Device(), "--records", db, Image()});
  ASSERT_TRUE(tool.out.WaitFor("DownLoad Start")) << tool.out.Text() << tool.err.Text();
  // SIGTERM arrives after "DownLoad Start", while the slow download is under way.
  tool.Signal(SIGTERM);
  const auto status = tool.Wait();
  ASSERT_TRUE(status);
  // Being ended this way still counts as a normal exit with status 0, and the cut-off job is still
  // recorded.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const auto all = Read(db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cause, "program-ended");
  EXPECT_EQ(all[0].result, "failure");
  // The file's facts are recorded though the job did not finish.
  EXPECT_EQ(all[0].file_sha256, Sha256Sum(Image()));
  EXPECT_LT(all[0].blocks_sent, 64);
}

// The desktop program closes its window on SIGTERM, and the job it cut off
// is recorded as the headless program's is.
TEST_F(JobRecords, DesktopProgramRecordsAJobCutOffBySigterm) {
  const std::string program = std::string(STB_BIN_DIR) + "/stbupgrade";
  // Skipped, not failed, when the build has no desktop program.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "no desktop program in this build";
  // The offscreen Qt platform lets the window run without a display; the guard restores the
  // variable afterwards.
  test::EnvGuard platform("QT_QPA_PLATFORM", "offscreen");
  WriteImage(Image(), ImageSpec{}, Payload(64 * 1024, 4));
  sim::BoxProfile slow = FastProfile();
  slow.baud = 19200;  // the download takes about half a minute
  // The box keeps a transcript, which the loop below reads to see the job start.
  slow.transcript = true;
  sim::BoxSim& box = socket.Plug(slow);
  const std::string db = dir / "jobs.sqlite";

  ChildProcess window(
      {program, "--settings", Settings(), "--port", socket.Device(), "--records", db, Image()});
  // The first block on the line means the job is under way.
  const auto deadline = Clock::now() + kDeadline;
  // A tool-to-box entry of at least 1024 bytes counts as the first block on the line.
  auto block_seen = [&] {
    for (const auto& e : box.Transcript())
      if (e.direction == sim::TranscriptEntry::Direction::ToolToBox && e.bytes.size() >= 1024)
        return true;
    return false;
  };
  while (!block_seen() && Clock::now() < deadline) std::this_thread::yield();
  // Checked again after the loop, so a timeout fails here instead of sending the signal too early.
  ASSERT_TRUE(block_seen()) << window.err.Text();
  window.Signal(SIGTERM);
  const auto status = window.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << window.err.Text();

  const auto all = Read(db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cause, "program-ended");
  EXPECT_EQ(all[0].file_sha256, Sha256Sum(Image()));
  EXPECT_GE(all[0].blocks_sent, 1);
}

// ---- transcript and replay ----

std::string BoxBytes(const std::vector<sim::TranscriptEntry>& entries,
                     sim::TranscriptEntry::Direction direction) {
  // Joins, in order, the bytes of all entries going one way, so whole messages can be searched
  // even when split across entries.
  std::string bytes;
  for (const auto& e : entries)
    if (e.direction == direction) bytes += e.bytes;
  return bytes;
}

TEST_F(JobRecords, ATranscriptReplaysToTheSameEndAndRecord) {
  const std::string payload = Payload(6 * 1024, 12);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  // Corrupting block 66 once makes both the live run and the replay show one re-sent block.
  profile.faults.corrupt_blocks = {66};
  socket.Plug(profile);
  const std::string transcript = dir / "line.txt";
  const std::string first_db = dir / "first.sqlite";

  {
    CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", "--records",
                   first_db, "--transcript", transcript, Image()});
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
  }
  // The live box goes away, so only the replayed transcript can answer the second run.
  socket.Unplug();
  const auto entries = sim::ParseTranscript(test::ReadFile(transcript));
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->front().bytes, "\x07");  // the reset, sent when the port opened
  const std::string from_box = BoxBytes(*entries, sim::TranscriptEntry::Direction::BoxToTool);
  const std::string to_box = BoxBytes(*entries, sim::TranscriptEntry::Direction::ToolToBox);
  EXPECT_NE(from_box.find("REQUEST_VERSION:"), std::string::npos);
  EXPECT_NE(from_box.find("UPGRADE_SUCCESS"), std::string::npos);
  EXPECT_NE(to_box.find(payload.substr(0, 1024)), std::string::npos) << "the first block";
  // Entry times must never go backwards.
  for (std::size_t i = 1; i < entries->size(); ++i)
    EXPECT_LE(entries->at(i - 1).seconds, entries->at(i).seconds);

  // The simulator replays the transcript at four times its recorded speed; its first output line
  // is the device to connect to.
  ChildProcess replay({std::string(STB_BIN_DIR) + "/stbupgrade-boxsim", "--replay=" + transcript,
                       "--replay-speed=4"});
  ASSERT_TRUE(replay.out.WaitForSize(1)) << replay.err.Text();
  const std::string device = replay.out.Lines().at(0);
  const std::string second_db = dir / "second.sqlite";
  // A separate settings file keeps the second run from picking up the first run's settings file.
  CliRunner cli({"--settings", dir / "other.ini", "--port", device, "--once", "--records",
                 second_db, Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
  const auto status = replay.Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << replay.out.Text() << replay.err.Text();
  const std::string complete =
      "replay complete: " + std::to_string(from_box.size()) + " box bytes sent, ";
  const auto lines = replay.out.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // rfind at position 0 checks that the line starts with the prefix; the count must equal every
    // byte the box sent in the live run.
    return l.rfind(complete, 0) == 0;
  })) << replay.out.Text();

  const auto first = Read(first_db);
  const auto second = Read(second_db);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  for (const auto& column : records::RecordColumns()) {
    const std::string name = column.name;
    // Times and port_ columns differ between the live and replayed runs, so they are skipped;
    // every other column must match as text.
    if (name == "started_at" || name == "ended_at" || name == "duration_ms" ||
        name.rfind("port_", 0) == 0)
      continue;
    EXPECT_EQ(records::ColumnText(column, second[0]), records::ColumnText(column, first[0]))
        << name;
  }
  EXPECT_EQ(second[0].blocks_resent, 1);
}

TEST_F(JobRecords, AReplayReportsTheFirstDifference) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 1));
  socket.Plug(FastProfile());
  const std::string transcript = dir / "line.txt";
  {
    CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", "--no-records",
                   "--transcript", transcript, Image()});
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
  }
  socket.Unplug();

  // Another image: the tool answers the block count with other digits.
  WriteImage(Image(), ImageSpec{}, Payload(9 * 1024, 1));
  ChildProcess replay({std::string(STB_BIN_DIR) + "/stbupgrade-boxsim", "--replay=" + transcript});
  ASSERT_TRUE(replay.out.WaitForSize(1)) << replay.err.Text();
  CliRunner cli({"--settings", dir / "other.ini", "--port", replay.out.Lines().at(0), "--once",
                 "--no-records", Image()});
  cli.CloseInput();
  const auto status = replay.Wait();
  ASSERT_TRUE(status);
  // The replay exits with 1 when the tool's bytes differ, and reports the first byte that differs.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::string err = replay.err.Text();
  EXPECT_NE(err.find("stbupgrade-boxsim: replay: the tool's bytes differ at byte "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("expected 0x30, got 0x31"), std::string::npos) << err;  // "0004" vs "0012"
}

}  // namespace
}  // namespace stb::e2e
