/*
 * Runs whole jobs against a simulated box plugged into a pseudo-terminal socket. The tool is
 * driven either by CliRunner, which passes arguments and typed lines and collects the output, or
 * by ToolRig, which calls the controller directly so a test can act between the box's steps. Each
 * test writes an image with WriteImage, plugs in a box profile and runs the tool. It then checks
 * the console lines, the exit status, the job records the box keeps, and the flash bytes read
 * through FlashBlocks. Parameterised suites cover upgrades across loaders and editions, and how
 * the box's reports decide the exit status.
 */
#include <gtest/gtest.h>

#include "E2eHarness.h"

// Whole jobs against the simulated box over pseudo-terminals: the headless
// program in-process, or the controller with the real serial component where
// the test has to act between the box's steps.

namespace stb::e2e {
namespace {

// Shared fixture for every test below; it adds nothing to BoxTest.
class Jobs : public BoxTest {};

// ---- full upgrades ----

struct UpgradeCase {
  const char* name;
  const char* profile;
  // Image type letter written into the header; 'C' and 'Z' are the values used, and a 'Z' image
  // moves the scramble record to the first block.
  char type;
  const char* edition;
  std::size_t payload_size;
  const char* token;  // the mode token the box must have seen
};

class Upgrade : public Jobs, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(Upgrade, EndsWithUpgradeEndAndTheFlashHoldsThePayload) {
  const UpgradeCase& c = GetParam();
  // The edition name alone decides whether the image gets a signature and whether the expected
  // flash is changed.
  const bool scramble = std::string(c.edition) == "TRIDELMORE";
  ImageSpec spec;
  spec.type = c.type;
  if (scramble) spec.signature = "TDMTDMTDM1";
  const std::string payload = Payload(c.payload_size, 11);
  // The header returned here is fed to ScrambleRecordFor below, so the expected record is built
  // from the same header the tool reads.
  const std::string header = WriteImage(Image(), spec, payload);
  sim::BoxSim& box = socket.Plug(FastProfile(c.profile));

  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()},
                EditionConfig{c.edition, true});
  // With input closed and --once given, the program has nothing left to wait for after the job and
  // must exit on its own.
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
  EXPECT_TRUE(cli.out.Contains("Upgrade End"));
  EXPECT_TRUE(cli.out.Contains("Connect Success"));
  // Under --once the program ends after the job: no key is invited.
  EXPECT_TRUE(cli.out.Contains(socket.Device() + " Off !!!")) << cli.out.Text();
  EXPECT_FALSE(cli.out.Contains(OffLine(socket.Device())));
  EXPECT_TRUE(cli.out.Contains("DownLoad CRC Check OK"));
  EXPECT_TRUE(cli.out.Contains("Flash CRC Check OK"));

  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  const sim::JobResult job = box.Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_TRUE(job.violations.empty()) << job.Report();
  EXPECT_EQ(job.token, c.token);
  EXPECT_EQ(job.start_block, 64);
  // The block count announced to the box must equal the one derived from the payload size, and the
  // flash is compared over that many blocks starting at block 64.
  const int count = BlockCountFor(payload.size());
  EXPECT_EQ(job.block_count, count);
  EXPECT_EQ(job.tool_total, job.own_total);

  // The flash holds the payload, padded to the announced blocks; a
  // scrambling edition adds its record to the first block of a compressed
  // image and to the end of the last block of any other, as far as the
  // file reaches there.
  std::string expected = PaddedBlocks(payload);
  if (scramble) {
    const std::string record = ScrambleRecordFor(spec.signature, spec.model, header);
    // For a 'Z' image the record starts at offset 0; otherwise it starts 996 bytes into the last
    // block. With eight blocks that base is 7*1024+996 = 8164, so a 7200-byte payload ends before
    // it and no byte is changed.
    const std::size_t base = c.type == 'Z' ? 0 : static_cast<std::size_t>(count - 1) * 1024 + 996;
    for (std::size_t i = 0; i < record.size(); ++i) {
      // Only bytes inside the payload change; each record byte is added to the flash byte, and the
      // char cast wraps the sum.
      if (base + i < payload.size())
        expected[base + i] = static_cast<char>(expected[base + i] + record[i]);
    }
  }
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, count)), expected), "");
}

// Both old-loader profiles expect the same token for 'C' and 'Z' images; under the default profile
// a 'Z' image expects a token of its own.
INSTANTIATE_TEST_SUITE_P(
    E2e, Upgrade,
    ::testing::Values(
        UpgradeCase{"OldLoaderCode", "old-loader", 'C', "QUIV", 5000, "PC___"},
        UpgradeCase{"OldLoader106Zcode", "old-loader-106", 'Z', "QUIV", 3000, "PC___"},
        UpgradeCase{"NewLoaderCode", "default", 'C', "QUIV", 4096, "PC___"},
        UpgradeCase{"NewLoaderZcode", "default", 'Z', "QUIV", 6000, "UPZIP"},
        UpgradeCase{"ScrambledCodeLastBlock", "default", 'C', "TRIDELMORE", 8192, "PC___"},
        UpgradeCase{"ScrambledCodeShortLastBlock", "old-loader", 'C', "TRIDELMORE", 7200, "PC___"},
        UpgradeCase{"ScrambledZcodeFirstBlock", "default", 'Z', "TRIDELMORE", 3000, "UPZIP"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the box reports decides the exit status under --once ----

struct BoxReportCase {
  const char* name;
  std::function<void(sim::BoxProfile&)> fault;
  int status;
  std::vector<std::string> lines;  // console lines that must appear
  int blocks_written;              // of the eight the image fills
};

class BoxReport : public Jobs, public ::testing::WithParamInterface<BoxReportCase> {};

TEST_P(BoxReport, ConsoleAndExitStatus) {
  const BoxReportCase& c = GetParam();
  const std::string payload = Payload(6 * 1024, 3);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  // A short answer time-out keeps the waits of the failing cases short.
  profile.answer_timeout_ms = 600;
  // Applied after the shared settings, so a case can override any of them, the time-out included.
  c.fault(profile);
  sim::BoxSim& box = socket.Plug(profile);

  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), c.status) << cli.out.Text();
  for (const auto& line : c.lines)
    EXPECT_TRUE(cli.out.Contains(line)) << line << "\n" << cli.out.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  std::string expected = PaddedBlocks(payload);
  // Blocks past blocks_written must read as erased (0xFF); with blocks_written 4, every byte from
  // offset 4096 on must be 0xFF.
  std::fill(expected.begin() + c.blocks_written * 1024, expected.end(), '\xFF');
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    E2e, BoxReport,
    ::testing::Values(
        BoxReportCase{"BlockRetries",
                      [](sim::BoxProfile& p) {
                        // Two blocks are each spoiled twice; the tool retries them, and the job
                        // still succeeds with all eight blocks written.
                        p.faults.corrupt_blocks = {65, 67};
                        p.faults.corrupt_times = 2;
                      },
                      0,
                      {"0065 Block Retry", "0067 Block Retry", "DownLoad Success", "Upgrade End"},
                      8},
        BoxReportCase{
            "RefusedBox", [](sim::BoxProfile& p) { p.model = "QV-7000"; }, 1, {"Upgrade Fail"}, 0},
        BoxReportCase{"BadFlashCrc",
                      [](sim::BoxProfile& p) { p.faults.bad_flash_crc = true; },
                      1,
                      {"Flash CRC Check BAD !!!", "Please check target.", "STB normal start."},
                      8},
        BoxReportCase{"FlashWriteError",
                      [](sim::BoxProfile& p) { p.faults.flash_error_step = 1; },
                      1,
                      {"FLASH_WRITE_ERROR0x00010000", "0x00010000", "STB normal start."},
                      4},
        BoxReportCase{"BoxGivesUpOnBadBlocks",
                      [](sim::BoxProfile& p) {
                        // Block 66 is spoiled more times than the box allows retries, so the box
                        // gives up before any block reaches the flash.
                        p.faults.corrupt_blocks = {66};
                        p.faults.corrupt_times = 100;
                        p.max_block_retries = 3;
                      },
                      1,
                      {"0066 Block Retry", "DownLoad Failed", "STB normal start."},
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a refused box, then the next one after the Enter key ----

TEST_F(Jobs, RefusedBoxClosesThePortAndEnterUpgradesTheNextBox) {
  const std::string payload = Payload(5 * 1024, 21);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile refusing = FastProfile("wrong-model");
  refusing.answer_timeout_ms = 400;
  sim::BoxSim* box = &socket.Plug(refusing);

  ToolRig rig(EditionConfig{}, Settings(), socket.Device());
  rig.Start(Image());
  // Each WaitFor searches from the index the previous one returned, so the three lines must appear
  // in this order.
  const auto fail = rig.console.WaitFor("Upgrade Fail");
  ASSERT_TRUE(fail);
  const auto normal_start = rig.console.WaitFor("STB normal start.", *fail);
  ASSERT_TRUE(normal_start) << rig.console.Text();
  const auto off = rig.console.WaitFor(OffLine(socket.Device()), *normal_start);
  ASSERT_TRUE(off) << rig.console.Text();
  EXPECT_FALSE(rig.PortOpen());
  ASSERT_TRUE(box->WaitForJobs(1, kDeadline));
  EXPECT_FALSE(box->Jobs().at(0).success);
  EXPECT_EQ(box->Jobs().at(0).block_count, 0) << "nothing was sent to a refused box";

  // The operator connects the next box and presses Enter.
  box = &socket.Plug(FastProfile());
  // Enter reopens the port. Upgrade End is looked for only after the off-line line, so the second
  // box's job is the one checked.
  rig.Enter();
  ASSERT_TRUE(rig.console.WaitFor("Upgrade End", *off)) << rig.console.Text();
  ASSERT_TRUE(box->WaitForJobs(1, kDeadline));
  EXPECT_TRUE(box->Jobs().at(0).success) << box->Jobs().at(0).Report();
  EXPECT_EQ(Diff(AsString(box->FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
}

// ---- database jobs ----

TEST_F(Jobs, DatabaseUploadIntoAFileEndsTheProgramWithZero) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 1));
  sim::BoxProfile profile = FastProfile();
  // The 1024 eeprom bytes are set to i*13+1 truncated to a byte, so every position holds a known
  // value.
  profile.eeprom.assign(1024, 0);
  for (int i = 0; i < 1024; ++i) profile.eeprom[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // Spoils block 1100, which lies inside the database area, and the eeprom once; the job is
  // expected to end with two retries in all.
  profile.faults.corrupt_blocks = {1100};
  profile.faults.corrupt_eeprom_times = 1;
  sim::BoxSim& box = socket.Plug(profile, /*start=*/false);

  // The box is switched on once the mode is chosen, so that it gets the
  // database token.
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()});
  cli.Send("mode dbtopc");
  cli.CloseInput();
  ASSERT_TRUE(cli.out.WaitFor("[ DB upload mode. STB--->PC ]"));
  box.Start();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
  EXPECT_TRUE(cli.err.Contains("DB upload finished !"));
  const std::string saved_name = dir / "image.qdf";
  const auto saved_at = cli.out.WaitFor("DB saved on", 0, 0ms);
  ASSERT_TRUE(saved_at);
  EXPECT_EQ(cli.out.Lines().at(*saved_at + 1), "\"" + saved_name + "\"");

  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_TRUE(box.Jobs().at(0).success) << box.Jobs().at(0).Report();
  EXPECT_EQ(box.Jobs().at(0).retries, 2);
  const std::string saved = test::ReadFile(saved_name);
  // The header is 22 + 10 + 1 + 8 = 41 characters; the file then holds the 256 flash blocks from
  // block 1024, followed by the 1024 eeprom bytes.
  const std::string header =
      std::string("QUIV010000104508022800") + "0000001024" + "S" + "QV-9000x";
  ASSERT_EQ(saved.size(), header.size() + 257u * 1024u);
  EXPECT_EQ(saved.substr(0, header.size()), header);
  EXPECT_EQ(Diff(saved.substr(header.size(), 256 * 1024), AsString(box.FlashBlocks(1024, 256))),
            "");
  EXPECT_EQ(Diff(saved.substr(header.size() + 256 * 1024), AsString(profile.eeprom)), "");
  // No temporary file may be left beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(saved_name + ".partial"));
}

TEST_F(Jobs, DatabaseRoundTripUploadThenDownloadFromTheFixedFile) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 1));
  // The box waits for the second job however late the operator selects it.
  sim::BoxSim& box = socket.Plug(PatientProfile());
  // A snapshot of the database area, taken to show later that the download changed only its own
  // blocks.
  const std::string area_before = AsString(box.FlashBlocks(1024, 256));

  CliRunner cli({"--settings", Settings(), "--port", socket.Device()});
  cli.Send("mode dbtopc");
  cli.Send("open " + Image());
  ASSERT_TRUE(cli.err.WaitFor("DB upload finished !")) << cli.out.Text();
  const auto saved = cli.out.WaitFor("DB saved on");
  ASSERT_TRUE(saved);

  // The database to send sits in the current directory, which the file
  // dialog made the image's. The saved file is the loaded one now.
  const std::string database = Payload(3000, 8);
  // Written under the name the download reads, in the current directory.
  test::WriteFile(dir / "~temp_dsr.qdb", database);
  cli.Send("mode dbtostb");
  // Searched for after the upload's line, so output from the first job cannot satisfy it.
  ASSERT_TRUE(cli.out.WaitFor("Upgrade End", *saved)) << cli.out.Text();
  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);

  ASSERT_TRUE(box.WaitForJobs(2, kDeadline));
  const sim::JobResult job = box.Jobs().at(1);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_EQ(job.kind, "database download");
  EXPECT_EQ(job.start_block, 1024);
  EXPECT_EQ(job.block_count, 4);
  std::string sent = database;
  // The 3000 bytes span four blocks, padded with zeros to 4096.
  sent.resize(4 * 1024, '\0');
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(1024, 4)), sent), "");
  // Blocks 1028 to 1279 must still hold what they held before either job.
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(1028, 252)), area_before.substr(4 * 1024)), "");
  // The uploaded file became the loaded one and is remembered.
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), dir / "image.qdf");
}

// The typed database code of a build for service staff reads any box, its
// model unchecked; a normal user's build only prints a notice for it.
TEST_F(Jobs, TypedDatabaseCodeReadsABoxOfAnyModel) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 1));
  sim::BoxSim& box = socket.Plug(FastProfile("wrong-model"), /*start=*/false);

  // Built with false as EditionConfig's second field; on this path the box's wrong model does not
  // stop the upload.
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), "--once", Image()},
                EditionConfig{"QUIV", false});
  // The code is typed and the upload mode confirmed before the box starts, so the box's first poll
  // already meets the database mode.
  cli.Send("key kwpfmuv");
  cli.CloseInput();
  ASSERT_TRUE(cli.out.WaitFor("DB RX Mode"));
  ASSERT_TRUE(cli.out.WaitFor("[ DB upload mode. STB--->PC ]"));
  box.Start();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
  EXPECT_FALSE(cli.out.Contains("Upgrade Fail"));
  const std::string saved = test::ReadFile(dir / "image.qdf");
  ASSERT_EQ(saved.size(), 41u + 257u * 1024u);
  EXPECT_EQ(Diff(saved.substr(41, 256 * 1024), AsString(box.FlashBlocks(1024, 256))), "");

  // A run without an edition argument treats the same code as a notice only and never enters the
  // database mode.
  CliRunner normal({"--settings", Settings()});
  normal.Send("key kwpfmuv");
  normal.Send("exit");
  normal.CloseInput();
  EXPECT_EQ(normal.Wait(), 0);
  EXPECT_TRUE(normal.out.Contains("(~O^) : This tool help you keep your Set from crashing !"));
  EXPECT_FALSE(normal.out.Contains("DB RX Mode"));
}

// The connect button (the "connect" action) reconnects like the Enter key.
TEST_F(Jobs, ConnectActionAfterARefusedBoxUpgradesTheNextOne) {
  const std::string payload = Payload(4096, 22);
  WriteImage(Image(), ImageSpec{}, payload);
  sim::BoxProfile refusing = FastProfile("wrong-model");
  refusing.answer_timeout_ms = 400;
  socket.Plug(refusing);

  // Without --once the program stays up after the refusal and waits for the connect action.
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), Image()});
  const auto off = cli.out.WaitFor(OffLine(socket.Device()));
  ASSERT_TRUE(off) << cli.out.Text();
  EXPECT_TRUE(cli.out.Contains("Upgrade Fail"));
  sim::BoxSim& next = socket.Plug(FastProfile());
  cli.Send("connect");
  ASSERT_TRUE(cli.out.WaitFor("Upgrade End", *off)) << cli.out.Text();
  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  ASSERT_TRUE(next.WaitForJobs(1, kDeadline));
  EXPECT_EQ(Diff(AsString(next.FlashBlocks(64, 4)), payload), "");
}

// ---- the factory line ----

TEST_F(Jobs, FactoryEditionUpgradesBoxAfterBoxWithoutOperatorAction) {
  const std::string payload = Payload(7 * 1024, 5);
  ImageSpec spec;
  spec.type = 'Z';
  WriteImage(Image(), spec, payload);
  sim::BoxSim& box = socket.Plug(FastProfile());

  ToolRig rig(EditionConfig{"FACTORY", true}, Settings(), socket.Device());
  rig.Start(Image());
  constexpr int kBoxes = 3;
  // All three jobs run on one simulated box with no input from the test, so the tool starts each
  // next job by itself.
  ASSERT_TRUE(box.WaitForJobs(kBoxes, kDeadline)) << rig.console.Text();
  ASSERT_TRUE(rig.console.WaitCount("Upgrade End", kBoxes));
  for (const auto& job : box.Jobs()) {
    EXPECT_TRUE(job.success) << job.Report();
    EXPECT_EQ(job.token, "zpSPR");  // the factory works at supervisor level
    EXPECT_EQ(job.tool_total, job.own_total) << job.Report();
  }
  // The port stays open between boxes, and no off-line invitation is printed.
  EXPECT_TRUE(rig.PortOpen());
  EXPECT_FALSE(rig.console.Contains(OffLine(socket.Device())));
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
}

}  // namespace
}  // namespace stb::e2e
