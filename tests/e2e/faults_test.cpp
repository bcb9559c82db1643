#include <sys/resource.h>

#include <csignal>
#include <random>

#include <gtest/gtest.h>

#include "E2eHarness.h"

// Faults injected end to end: each must leave the tool usable and lose no
// data, on the box or on the PC.

namespace stb::e2e {
namespace {

using test::TempDir;

class Faults : public BoxTest {};

TEST_F(Faults, BlocksCorruptedAtRandomThroughAWholeUpgrade) {
  const std::string payload = Payload(256 * 1024, 99);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  profile.faults.corrupt_rate = 1.0 / 50;
  profile.faults.seed = 2024;
  sim::BoxSim& box = socket.Plug(profile);

  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  const sim::JobResult job = box.Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_GT(job.retries, 0) << "the seed must spoil some blocks";
  int retry_lines = 0;
  for (const auto& line : cli.out.Lines()) {
    if (line.size() == 16 && line.substr(4) == " Block Retry") ++retry_lines;
  }
  EXPECT_EQ(retry_lines, job.retries);
  EXPECT_EQ(job.tool_total, job.own_total);
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 256)), payload), "");
}

// The box's line goes dead at a block chosen at random (its tty vanishes, as
// an unplugged USB adapter's does); the operator plugs a box in again under
// the same name and presses Enter.
TEST_F(Faults, LinkDroppedAtARandomBlockAndTheJobRedoneAfterEnter) {
  const std::string payload = Payload(40 * 1024, 7);
  WriteImage(Image(), ImageSpec{}, payload);
  const auto seed = static_cast<unsigned>(std::random_device{}());
  const int drop_at = 64 + static_cast<int>(std::mt19937(seed)() % 40);
  SCOPED_TRACE("link dropped at block " + std::to_string(drop_at) + " (seed " +
               std::to_string(seed) + ")");
  sim::BoxProfile dropping = FastProfile();
  dropping.faults.drop_at_block = drop_at;
  sim::BoxSim* box = &socket.Plug(dropping);

  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Start(Image());
  ASSERT_TRUE(box->WaitForJobs(1, kDeadline));
  EXPECT_TRUE(box->Jobs().at(0).link_dropped);
  const auto off = rig.console.WaitFor(OffLine(socket.Device()));
  ASSERT_TRUE(off) << rig.console.Text();
  EXPECT_FALSE(rig.PortOpen());

  box = &socket.Plug(FastProfile());
  rig.Enter();
  ASSERT_TRUE(rig.console.WaitFor("Upgrade End", *off)) << rig.console.Text();
  ASSERT_TRUE(box->WaitForJobs(1, kDeadline));
  const sim::JobResult job = box->Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_EQ(job.tool_total, job.own_total) << "the cut-off transfer left nothing behind";
  EXPECT_EQ(Diff(AsString(box->FlashBlocks(64, 40)), payload), "");
  EXPECT_EQ(test::ReadFile(Image()).substr(ImageHeaderFor(ImageSpec{}).size()), payload);
}

// The device vanishes in mid-download: no thread may spin on the dead
// device, and a later reconnect, here to another port, works.
TEST_F(Faults, DeviceVanishingInMidDownloadLeavesNoThreadSpinning) {
  const std::string payload = Payload(24 * 1024, 8);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile vanishing = FastProfile();
  vanishing.faults.drop_at_block = 70;
  sim::BoxSim& first = socket.Plug(vanishing);

  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Start(Image());
  ASSERT_TRUE(first.WaitForJobs(1, kDeadline));
  ASSERT_TRUE(first.Jobs().at(0).link_dropped);
  ASSERT_TRUE(rig.console.WaitFor(OffLine(socket.Device()))) << rig.console.Text();

  // A measuring window, not a wait for an event: a thread spinning on the
  // dead device would use most of it.
  constexpr auto kWindow = std::chrono::milliseconds(500);
  const double cpu_before = ProcessCpuSeconds();
  std::this_thread::sleep_for(kWindow);
  const double cpu_used = ProcessCpuSeconds() - cpu_before;
  EXPECT_LT(cpu_used, 0.2) << "CPU seconds used in a " << kWindow.count() << " ms window";

  sim::BoxSim second(FastProfile());
  const std::string other_port = second.OpenPty();
  second.Start();
  rig.ChoosePort(other_port);
  ASSERT_TRUE(rig.console.WaitFor(other_port + " Connected !"));
  ASSERT_TRUE(rig.console.WaitFor("Upgrade End")) << rig.console.Text();
  ASSERT_TRUE(second.WaitForJobs(1, kDeadline));
  EXPECT_TRUE(second.Jobs().at(0).success) << second.Jobs().at(0).Report();
  EXPECT_EQ(Diff(AsString(second.FlashBlocks(64, 24)), payload), "");
  second.Stop();
  ExpectNoViolation(second);
}

TEST_F(Faults, VanishedDeviceEndsTheProgramWithOneUnderOnce) {
  WriteImage(Image(), ImageSpec{}, Payload(8 * 1024, 10));
  sim::BoxProfile vanishing = FastProfile();
  vanishing.faults.drop_at_block = 66;
  socket.Plug(vanishing);

  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1) << cli.out.Text();
  EXPECT_TRUE(cli.out.Contains(socket.Device() + " Disconnected !"));
  // The program ends here: it says the port is off but invites no key.
  EXPECT_TRUE(cli.out.Contains(socket.Device() + " Off !!!")) << cli.out.Text();
  EXPECT_FALSE(cli.out.Contains(OffLine(socket.Device())));
  EXPECT_FALSE(cli.out.Contains("Upgrade End"));
  // The loss is told once: no error of the gone device besides.
  EXPECT_EQ(cli.err.Text().find("Error retrieving statistics"), std::string::npos)
      << cli.err.Text();
  EXPECT_EQ(cli.err.Text().find("Read error"), std::string::npos) << cli.err.Text();
}

TEST_F(Faults, ImageFileDeletedBetweenLoadAndDownload) {
  const std::string payload = Payload(12 * 1024, 9);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  profile.answer_timeout_ms = 500;
  sim::BoxSim& box = socket.Plug(profile, /*start=*/false);

  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Start(Image());
  ASSERT_TRUE(rig.console.Contains("File open O.K.!"));
  std::filesystem::remove(Image());
  box.Start();

  const auto off = rig.console.WaitFor(OffLine(socket.Device()));
  ASSERT_TRUE(off) << rig.console.Text();
  EXPECT_TRUE(
      rig.messages.Contains("Cannot open file \"" + Image() + "\". No such file or directory"))
      << rig.messages.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_EQ(box.Jobs().at(0).blocks_confirmed, 0) << box.Jobs().at(0).Report();
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 12)), std::string(12 * 1024, '\xFF')), "")
      << "nothing made up reached the flash";

  // The failed reload forgot the file: the operator opens it again once it
  // is back, and the box, still polled, is upgraded.
  WriteImage(Image(), ImageSpec{}, payload);
  rig.Call([&] { rig.Frm().Open1Click(Image()); });
  ASSERT_TRUE(rig.console.WaitFor("Upgrade End", *off)) << rig.console.Text();
  ASSERT_TRUE(box.WaitForJobs(2, kDeadline));
  EXPECT_TRUE(box.Jobs().at(1).success) << box.Jobs().at(1).Report();
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 12)), payload), "");
}

// A file-size limit stands for a full disk: writes past it fail with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool lifted_ = false;
};

TEST_F(Faults, DatabaseUploadHittingAFullDiskKeepsThePreviousFile) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 1));
  const std::string database_file = dir / "image.qdf";
  const std::string previous = "QUIV previous database, to be kept" + Payload(5000, 2);
  test::WriteFile(database_file, previous);
  sim::BoxProfile profile = FastProfile();
  // The box ends the failed job only when the tool has not answered within
  // this time; the same time-out then bounds every answer of the second
  // upload, so it must hold however slow the machine is (a short one failed
  // the second upload on a loaded machine, the tool being at no fault).
  profile.answer_timeout_ms = 5000;
  // After the failed job the box waits for the tool's poll long enough for
  // the checks below and the operator's new mode selection; a short window
  // would let it give up and start its software first.
  profile.boot_window_ms = 10000;
  sim::BoxSim& box = socket.Plug(profile, /*start=*/false);

  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Start(Image());
  FileSizeLimit full_disk(100 * 1024);
  rig.Call([&] { rig.Frm().rdDbtoPCClick(); });
  box.Start();
  ASSERT_TRUE(rig.messages.WaitFor("Cannot write file \"" + database_file + "\". File too large"))
      << rig.messages.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  // The box's notice that it gave up ends the job at the tool: only then
  // does the operator start anew (a notice read later would end the next).
  ASSERT_TRUE(rig.console.WaitFor("STB normal start.")) << rig.console.Text();
  full_disk.Lift();
  EXPECT_FALSE(box.Jobs().at(0).success);
  EXPECT_EQ(Diff(test::ReadFile(database_file), previous), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }

  // With room again, the operator selects the mode anew (which reopens the
  // port the notice closed) and the upload works.
  rig.Call([&] {
    rig.Frm().rdUpgradeClick();
    rig.Frm().rdDbtoPCClick();
  });
  ASSERT_TRUE(rig.messages.WaitFor("DB upload finished !")) << rig.console.Text();
  ASSERT_TRUE(box.WaitForJobs(2, kDeadline));
  EXPECT_TRUE(box.Jobs().at(1).success) << box.Jobs().at(1).Report();
  const std::string saved = test::ReadFile(database_file);
  ASSERT_EQ(saved.size(), 41u + 257u * 1024u);
  EXPECT_EQ(Diff(saved.substr(41, 256 * 1024), AsString(box.FlashBlocks(1024, 256))), "");
}

// A settings store the tool cannot use costs the operator the remembered
// values, never the job.
struct SettingsCase {
  const char* name;
  std::function<std::string(const TempDir&)> make_path;
  std::vector<std::string> messages;  // message boxes, in part
};

class BrokenSettings : public Faults, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BrokenSettings, TheUpgradeStillRunsAndTheStoreIsLeftAlone) {
  const SettingsCase& c = GetParam();
  const std::string path = c.make_path(dir);
  const std::string payload = Payload(8 * 1024, 4);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxSim& box = socket.Plug(FastProfile());

  CliRunner cli({"--settings", path, "--port", socket.Device(), "--once", Image()});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_TRUE(box.Jobs().at(0).success);
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), payload), "");
  const std::string err = cli.err.Text();
  for (const auto& message : c.messages) {
    EXPECT_NE(err.find(message), std::string::npos) << message << "\n" << err;
  }
  EXPECT_FALSE(std::filesystem::is_regular_file(path));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, BrokenSettings,
    ::testing::Values(SettingsCase{"Unreadable",
                                   [](const TempDir& d) {
                                     std::filesystem::create_directory(d / "settings.ini");
                                     return d / "settings.ini";
                                   },
                                   {"Cannot read settings file", "Settings not saved"}},
                      SettingsCase{"NotWritable",
                                   [](const TempDir& d) {
                                     test::WriteFile(d / "blocker",
                                                     "a file where a directory should be");
                                     return d / "blocker/settings.ini";
                                   },
                                   {"Cannot create"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stb::e2e
