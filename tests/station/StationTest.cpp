#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "E2eHarness.h"
#include "records/RecordStore.h"

// A station: one program, many ports, each box on its own pseudo-terminal.
// Every port must end as the single-port program would, whatever the others
// do, and the run's summary and exit status must tell all of them.

namespace stb::e2e {
namespace {

// A box whose adapter is pulled in mid-download.
sim::BoxProfile PulledProfile() {
  sim::BoxProfile profile = FastProfile();
  profile.faults.drop_at_block = 66;
  return profile;
}

// The lines of one port, its prefix taken off.
std::vector<std::string> PortLines(const LineLog& log, const std::string& port) {
  const std::string prefix = port + ": ";
  std::vector<std::string> lines;
  for (const auto& line : log.Lines()) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

std::vector<std::string> SummaryLines(const LineLog& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.Lines()) {
    if (line.rfind("summary ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

class Station : public BoxTest {
 protected:
  std::string Device(int n) const { return dir / ("ttyBOX" + std::to_string(n)); }

  // The run's job records, by port device.
  std::map<std::string, std::vector<JobRecord>> RecordsByPort(const std::string& path) {
    std::string error;
    auto reader = records::RecordReader::Open(path, error);
    EXPECT_TRUE(reader) << error;
    std::map<std::string, std::vector<JobRecord>> by_port;
    if (!reader) return by_port;
    auto all = reader->List({}, error);
    EXPECT_TRUE(all) << error;
    if (all) {
      for (const auto& r : *all) by_port[r.port_device].push_back(r);
    }
    return by_port;
  }
};

struct Mixed {
  const char* name;
  sim::BoxProfile profile;
  std::string last_outcome_line;  // the line that tells how the port ended
  std::string summary_start;
};

TEST_F(Station, FourMixedBoxesEachEndAsTheSinglePortProgramWould) {
  const std::string payload = Payload(10 * 1024, 21);
  WriteImage(Image(), ImageSpec{}, payload);
  WriteSettings(Settings(), Image(), "COM1");

  std::vector<Mixed> mixed = {
      {"default", FastProfile(), "Upgrade End", "succeeded, model QV-9000, "},
      {"flaky", FastProfile("flaky"), "Upgrade End", "succeeded, model QV-9000, "},
      {"wrong-model", FastProfile("wrong-model"), "Upgrade Fail", "failed, model QV-7000, "},
      {"pulled", PulledProfile(), "", "failed, model QV-9000, "},
  };
  // The flaky box must spoil blocks of this image, or the case proves nothing.
  mixed[1].profile.faults.corrupt_rate = 0.2;
  mixed[3].last_outcome_line = OnceOffLine(Device(3));

  // Each box alone, through the single-port program: what each port must show.
  std::vector<std::vector<std::string>> alone;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    BoxSocket single(Device(static_cast<int>(i)));
    single.Plug(mixed[i].profile);
    CliRunner cli({"--settings", Settings(), "--port", single.Device(), "--once", Image()});
    cli.CloseInput();
    ASSERT_TRUE(cli.Wait()) << mixed[i].name;
    alone.push_back(cli.out.Lines());
  }

  std::vector<std::unique_ptr<BoxSocket>> sockets;
  std::string list;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    sockets.push_back(std::make_unique<BoxSocket>(Device(static_cast<int>(i))));
    sockets.back()->Plug(mixed[i].profile);
    list += (list.empty() ? "" : ",") + Device(static_cast<int>(i));
  }
  const std::string records = dir / "station.sqlite";  // the runs alone keep theirs apart
  CliRunner cli(
      {"--settings", Settings(), "--records", records, "--station", list, "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1) << cli.out.Text();

  for (std::size_t i = 0; i < mixed.size(); ++i) {
    SCOPED_TRACE(mixed[i].name);
    const std::string port = Device(static_cast<int>(i));
    // The port goes on after its job (the box starts its software) while
    // the others finish; up to its end it shows what the program alone shows.
    const auto lines = PortLines(cli.out, port);
    ASSERT_GE(lines.size(), alone[i].size()) << cli.out.Text();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + alone[i].size()), alone[i])
        << cli.out.Text();
    EXPECT_NE(std::find(alone[i].begin(), alone[i].end(), mixed[i].last_outcome_line),
              alone[i].end());
  }
  // Whole lines only: each one belongs to a port or to the summary.
  for (const auto& line : cli.out.Lines()) {
    bool known = StartsWith(line, "summary ");
    for (std::size_t i = 0; i < mixed.size(); ++i)
      known = known || StartsWith(line, Device(static_cast<int>(i)) + ": ");
    EXPECT_TRUE(known) << line;
  }

  // What the boxes got: the successful ones hold the image.
  for (int i : {0, 1}) {
    auto& box = sockets[static_cast<std::size_t>(i)]->Box();
    ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
    EXPECT_TRUE(box.Jobs().at(0).success) << box.Jobs().at(0).Summary();
    EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 12)), PaddedBlocks(payload)), "");
  }
  EXPECT_GT(sockets[1]->Box().Jobs().at(0).retries, 0);
  ASSERT_TRUE(sockets[2]->Box().WaitForJobs(1, kDeadline));
  EXPECT_FALSE(sockets[2]->Box().Jobs().at(0).success);

  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), mixed.size()) << cli.out.Text();
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    EXPECT_TRUE(StartsWith(
        summary[i], "summary " + Device(static_cast<int>(i)) + ": " + mixed[i].summary_start))
        << summary[i];
  }
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());

  // One record per port, each with its own port and outcome.
  const char* const causes[] = {"success", "success", "refused", "device-lost"};
  const auto by_port = RecordsByPort(records);
  EXPECT_EQ(by_port.size(), mixed.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    SCOPED_TRACE(mixed[i].name);
    const auto found = by_port.find(Device(static_cast<int>(i)));
    ASSERT_NE(found, by_port.end());
    ASSERT_EQ(found->second.size(), 1u);
    EXPECT_EQ(found->second[0].cause, causes[i]);
    EXPECT_EQ(found->second[0].result, i < 2 ? "success" : "failure");
  }
}

TEST_F(Station, AllJobsSucceedingExitWithZeroAndTraceLinesCarryTheirPort) {
  WriteImage(Image(), ImageSpec{}, Payload(6 * 1024, 22));
  WriteSettings(Settings(), Image(), "COM1");
  BoxSocket first(Device(1)), second(Device(2));
  first.Plug(FastProfile());
  second.Plug(FastProfile("crlf"));

  CliRunner cli({"--settings", Settings(), "--station", Device(1) + "," + Device(2), "--once",
                 "--trace", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
  int traces = 0;
  for (const auto& line : cli.out.Lines()) {
    if (line.find('#') == std::string::npos) continue;
    ++traces;
    EXPECT_TRUE(StartsWith(line, Device(1) + ": #") || StartsWith(line, Device(2) + ": #")) << line;
  }
  EXPECT_GT(traces, 0);
  for (int n : {1, 2}) {
    EXPECT_TRUE(cli.out.Contains(Device(n) + ": #progress pb2 100")) << cli.out.Text();
  }
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_TRUE(StartsWith(summary[0], "summary " + Device(1) + ": succeeded, model QV-9000, "));
  EXPECT_TRUE(StartsWith(summary[1], "summary " + Device(2) + ": succeeded, model QV-9000, "));
}

// Every port's start-up makes the image's directory current; names given
// relative to where the station started still mean the files there, for the
// second port as for the first, and the settings are written where named.
TEST_F(Station, RelativeNamesMeanFilesWhereTheStationStarted) {
  namespace fs = std::filesystem;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / "conf");
  fs::create_directories(work / "images");
  const std::string payload = Payload(6 * 1024, 27);
  WriteImage((work / "images/image.bin").string(), ImageSpec{}, payload);
  // Settings of an earlier run: start-up then changes to the image's directory.
  WriteSettings((work / "conf/settings.ini").string(), Image(), "COM1");
  BoxSocket first(Device(1)), second(Device(2));
  sim::BoxSim& box1 = first.Plug(FastProfile());
  sim::BoxSim& box2 = second.Plug(FastProfile());
  fs::current_path(work);

  CliRunner cli({"--settings", "conf/settings.ini", "--station", Device(1) + "," + Device(2),
                 "--once", "images/image.bin"});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.out.Text();
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), 2u) << cli.out.Text();
  for (const auto& line : summary) EXPECT_NE(line.find(": succeeded, "), std::string::npos) << line;
  for (sim::BoxSim* box : {&box1, &box2}) {
    ASSERT_TRUE(box->WaitForJobs(1, kDeadline));
    EXPECT_EQ(
        Diff(AsString(box->FlashBlocks(64, BlockCountFor(payload.size()))), PaddedBlocks(payload)),
        "");
  }
  EXPECT_EQ(ReadSetting((work / "conf/settings.ini").string(), "FileName"),
            (work / "images/image.bin").string());
}

TEST_F(Station, APortThatCannotBeOpenedLeavesTheOthersRunning) {
  const std::string payload = Payload(6 * 1024, 23);
  WriteImage(Image(), ImageSpec{}, payload);
  WriteSettings(Settings(), Image(), "COM1");
  const std::string missing = dir / "ttyNONE";
  socket.Plug(FastProfile());

  CliRunner cli(
      {"--settings", Settings(), "--station", missing + "," + socket.Device(), "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1);
  EXPECT_TRUE(cli.out.Contains(missing + ": " + missing + " Disconnected !")) << cli.out.Text();
  // The message box of that port is a notice with its name; it waits for nobody.
  EXPECT_TRUE(cli.err.Contains(missing + ": Serial Port Open Error")) << cli.err.Text();
  // And why, in a line of its own.
  const auto err_lines = cli.err.Lines();
  EXPECT_TRUE(std::any_of(err_lines.begin(), err_lines.end(), [&](const std::string& line) {
    return StartsWith(line, missing + ": " + missing + ": no such device; ports present: ");
  })) << cli.err.Text();
  EXPECT_TRUE(cli.out.Contains(socket.Device() + ": Upgrade End"));
  EXPECT_EQ(Diff(AsString(socket.Box().FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), 2u) << cli.out.Text();
  EXPECT_TRUE(StartsWith(summary[0], "summary " + missing + ": failed, model -, ")) << summary[0];
  EXPECT_TRUE(StartsWith(summary[1], "summary " + socket.Device() + ": succeeded, model QV-9000, "))
      << summary[1];
}

TEST_F(Station, EnterForOnePortReconnectsOnlyThatPortAndEnterForAllReconnectsEvery) {
  const std::string payload = Payload(5 * 1024, 24);
  WriteImage(Image(), ImageSpec{}, payload);
  WriteSettings(Settings(), Image(), "COM1");
  BoxSocket first(Device(1)), second(Device(2));
  first.Plug(FastProfile());
  second.Plug(FastProfile());
  const std::string one = Device(1) + ": ", two = Device(2) + ": ";

  CliRunner cli({"--settings", Settings(), "--station", Device(1) + "," + Device(2), Image()});
  // Outside the factory edition each port closes after its job.
  for (const auto& p : {one, two}) {
    ASSERT_TRUE(cli.out.WaitFor(p + "Upgrade End")) << cli.out.Text();
    ASSERT_TRUE(cli.out.WaitFor(p + "STB normal start.")) << cli.out.Text();
  }
  ASSERT_TRUE(cli.out.WaitCount(one + OffLine(Device(1)), 2));
  ASSERT_TRUE(cli.out.WaitCount(two + OffLine(Device(2)), 2));

  const int resets_of_two = cli.out.Count(two + "[ Upgrade mode. ]");
  cli.Send(Device(1) + " enter");
  ASSERT_TRUE(cli.out.WaitCount(one + "Upgrade End", 2)) << cli.out.Text();
  ASSERT_TRUE(first.Box().WaitForJobs(2, kDeadline));
  EXPECT_TRUE(first.Box().Jobs().at(1).success);
  EXPECT_EQ(cli.out.Count(two + "[ Upgrade mode. ]"), resets_of_two)
      << "the other port stays closed";
  EXPECT_EQ(second.Box().Jobs().size(), 1u);

  cli.Send("enter");
  ASSERT_TRUE(cli.out.WaitCount(two + "Upgrade End", 2)) << cli.out.Text();
  ASSERT_TRUE(second.Box().WaitForJobs(2, kDeadline));
  EXPECT_TRUE(second.Box().Jobs().at(1).success);

  cli.Send("nonsense");
  ASSERT_TRUE(cli.err.WaitFor("stbupgrade-cli: unknown action 'nonsense'"));
  EXPECT_EQ(cli.err.Count("stbupgrade-cli: unknown action 'nonsense'"), 1) << "told once";

  cli.Send(Device(2) + " exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_TRUE(SummaryLines(cli.out).empty()) << "a summary only ends a run of one job per port";
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1");
}

TEST_F(Station, AutoReconnectServesTheNextBoxWithoutAKey) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 25));
  WriteSettings(Settings(), Image(), "COM1");
  BoxSocket first(Device(1)), second(Device(2));
  first.Plug(FastProfile());
  second.Plug(FastProfile());

  CliRunner cli({"--settings", Settings(), "--station", Device(1) + "," + Device(2),
                 "--auto-reconnect", Image()});
  for (int n : {1, 2}) {
    ASSERT_TRUE(cli.out.WaitCount(Device(n) + ": Upgrade End", 2)) << cli.out.Text();
  }
  ASSERT_TRUE(first.Box().WaitForJobs(2, kDeadline));
  ASSERT_TRUE(second.Box().WaitForJobs(2, kDeadline));
  for (auto* box : {&first.Box(), &second.Box()}) {
    for (const auto& job : box->Jobs()) EXPECT_TRUE(job.success) << job.Summary();
  }
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
}

TEST_F(Station, SimulatedBoxWhoseAdapterIsPulled) {
  WriteImage(Image(), ImageSpec{}, Payload(96 * 1024, 28));
  WriteSettings(Settings(), Image(), "COM1");
  CliRunner cli(
      {"--settings", Settings(), "--simulate", "--boxes", "pulled,default", "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1) << cli.out.Text();
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), 2u) << cli.out.Text();
  EXPECT_NE(summary[0].find(": failed, model QV-9000, "), std::string::npos) << summary[0];
  EXPECT_NE(summary[1].find(": succeeded, model QV-9000, "), std::string::npos) << summary[1];
  const std::string pulled = summary[0].substr(8, summary[0].find(": ") - 8);
  EXPECT_TRUE(cli.out.Contains(pulled + ": " + pulled + " Disconnected !")) << cli.out.Text();
  EXPECT_TRUE(cli.out.Contains(pulled + ": " + OnceOffLine(pulled)));
}

// A stop that comes before the ports have started (a signal at once) still
// lets them read the settings before the close sequence writes them.
TEST_F(Station, StopAtOnceKeepsTheSettings) {
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 29));
  WriteSettings(Settings(), Image(), "COM4", "3");
  BoxSocket first(Device(1)), second(Device(2));
  first.Plug(FastProfile(), /*start=*/false);
  second.Plug(FastProfile(), /*start=*/false);
  CliRunner cli({"--settings", Settings(), "--station", Device(1) + "," + Device(2)});
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM4");
  EXPECT_EQ(ReadSetting(Settings(), "PortIndex"), "3");
}

// Jobs still running when the station is stopped are recorded as cut off,
// one record per port.
TEST_F(Station, StopMidJobRecordsEveryPortsJob) {
  WriteImage(Image(), ImageSpec{}, Payload(64 * 1024, 31));
  WriteSettings(Settings(), Image(), "COM1");
  sim::BoxProfile slow = FastProfile();
  slow.baud = 19200;  // the download takes about half a minute
  BoxSocket first(Device(1)), second(Device(2));
  first.Plug(slow);
  second.Plug(slow);
  CliRunner cli({"--settings", Settings(), "--station", Device(1) + "," + Device(2), Image()});
  for (int n : {1, 2}) {
    ASSERT_TRUE(cli.out.WaitFor(Device(n) + ": DownLoad Start")) << cli.out.Text();
  }
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  const auto by_port = RecordsByPort(Records());
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const auto found = by_port.find(Device(n));
    ASSERT_NE(found, by_port.end());
    ASSERT_EQ(found->second.size(), 1u);
    EXPECT_EQ(found->second[0].cause, "program-ended");
    EXPECT_EQ(found->second[0].result, "failure");
  }
}

// Also the first start: no settings yet. The station writes them once, at
// its close.
TEST_F(Station, SimulatedBoxesWithMixedProfilesInTheSameProcess) {
  WriteImage(Image(), ImageSpec{}, Payload(6 * 1024, 26));
  CliRunner cli({"--settings", Settings(), "--simulate", "--boxes", "default,wrong-model", "--once",
                 Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 1) << cli.out.Text();
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), 2u) << cli.out.Text();
  EXPECT_NE(summary[0].find(": succeeded, model QV-9000, "), std::string::npos) << summary[0];
  EXPECT_NE(summary[1].find(": failed, model QV-7000, "), std::string::npos) << summary[1];
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1");
  EXPECT_EQ(ReadSetting(Settings(), "PortIndex"), "0");
}

// Many ports in one process: each port costs its own threads and
// descriptors, and all of them work.
TEST_F(Station, ThirtyTwoPortsInOneProcess) {
  constexpr int kPorts = 32;
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 27));
  WriteSettings(Settings(), Image(), "COM1");
  CliRunner cli({"--settings", Settings(), "--simulate", "--boxes", std::to_string(kPorts),
                 "--once", Image()});
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(std::chrono::seconds(120)), 0) << cli.out.Text();
  const auto summary = SummaryLines(cli.out);
  ASSERT_EQ(summary.size(), static_cast<std::size_t>(kPorts));
  for (const auto& line : summary) {
    EXPECT_NE(line.find(": succeeded, model QV-9000, "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace stb::e2e
