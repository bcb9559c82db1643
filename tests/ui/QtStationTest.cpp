/*
 * Tests the window that upgrades several ports at once, one panel per port. StationColumns is
 * checked as a pure function over a table of sizes, and RunStationIfAsked is checked to fall back
 * to the single-port window when only one port or box is given. Session tests run simulated boxes
 * through a QtStationSession, read each panel's labels and its separate console window, and poll
 * the records database until the expected jobs are stored. Settings are read back after the window
 * closes, and the grid is saved as a picture in the screenshot directory.
 */
#include "ui/qt/QtStation.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>

#include "QtTestSupport.h"
#include "TempDir.h"
#include "app/StationPort.h"
#include "image/ImageHeader.h"
#include "main/SettingsStore.h"
#include "records/RecordStore.h"
#include "sim/BoxSim.h"
#include "ui/qt/QtApp.h"
#include "ui/qt/QtMainWindow.h"

namespace stb::qt {
namespace {

constexpr int kJobWaitMs = 60'000;
constexpr int kImageStartBlock = 64;
// Settings key under which the session stores the chosen image as FileName; the tests read it back
// after closing to see which file was kept.
constexpr const char* kQuivKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP";

// The header carries type letter 'C'. The payload is 5 * 1024 + 100 = 5220 bytes, five whole
// blocks and a part block, with byte i set to i * 13 cut to a char.
std::string WriteTestImage(const std::string& path) {
  ImageHeaderFields fields;
  fields.Signature = "QUIV";
  fields.LeadTriple = {0x01, 0x00, 0x00};
  fields.ModelName = "QV-9000";
  fields.HardwareVersion = {0x10, 0x45, 0x08};
  fields.SoftwareVersion = {0x02, 0x28, 0x00};
  fields.TypeLetter = 'C';
  fields.StartBlock = kImageStartBlock;
  std::string payload(5 * 1024 + 100, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13);
  std::ofstream(path, std::ios::binary) << EncodeImageHeader(fields) << payload;
  return path;
}

// EXPECT_NE records the missing name as a failure but the test goes on, and the null pointer is
// returned to the caller.
template <typename W>
W* Find(QWidget& panel, const char* name) {
  W* w = panel.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

std::string Text(QWidget& panel, const char* name) {
  return Find<QLabel>(panel, name)->text().toStdString();
}

// The lines come from the panel's own console window, not from the grid cell; splitting on '\n'
// keeps a trailing empty string when the text ends with a newline.
std::vector<std::string> ConsoleLines(StationPanel& panel) {
  std::vector<std::string> lines;
  const QString text = Find<QPlainTextEdit>(panel.ConsoleWindow(), "Memo2")->toPlainText();
  for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
  return lines;
}

// Exact matches are counted, so a line that appears once per job tells how many jobs a panel has
// run.
int CountLine(StationPanel& panel, const std::string& line) {
  const auto lines = ConsoleLines(panel);
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::filesystem::path ScreenshotDir() {
  std::filesystem::path dir = STB_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(QtStationGrid, ColumnsAreNearSquareAndWidenOnlyToFitTheHeight) {
  struct Case {
    int panels, fitting_columns, fitting_rows, columns;
  };
  // Each row is panels, fitting columns, fitting rows and the expected columns. For 5 panels the
  // near-square grid has 3 columns. For 16 panels it has 4 columns, but with only 3 fitting rows
  // it widens to 5. For 32 panels with 8 fitting columns it widens to 8, while with 5 fitting
  // columns it stays at 5. The result is 1 even when nothing fits.
  const Case cases[] = {
      {1, 5, 4, 1},  {2, 5, 4, 2},  {4, 5, 4, 2},  {5, 5, 4, 3}, {9, 5, 4, 3}, {16, 5, 4, 4},
      {16, 5, 3, 5}, {32, 5, 4, 5}, {32, 8, 4, 8}, {4, 1, 1, 1}, {3, 0, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StationColumns(c.panels, c.fitting_columns, c.fitting_rows), c.columns)
        << c.panels << " panels, " << c.fitting_columns << "x" << c.fitting_rows;
  }
}

// A station list with one port, or a single simulated box, is moved into port or simulate and the
// list is emptied. The false result lets the single-port window run, and nothing is written to
// err.
TEST(QtStationGrid, OnePortIsTheSinglePortWindow) {
  std::ostringstream err;
  ProgramOptions station;
  station.station = {"/dev/ttyUSB3"};
  EXPECT_FALSE(RunStationIfAsked(station, EditionConfig{}, err));
  EXPECT_EQ(station.port, "/dev/ttyUSB3");
  EXPECT_TRUE(station.station.empty());

  ProgramOptions simulated;
  simulated.simulate = "default";
  simulated.boxes = {"flaky"};
  EXPECT_FALSE(RunStationIfAsked(simulated, EditionConfig{}, err));
  EXPECT_EQ(simulated.simulate, "flaky");
  EXPECT_TRUE(simulated.boxes.empty());

  ProgramOptions single;
  single.port = "COM2";
  EXPECT_FALSE(RunStationIfAsked(single, EditionConfig{}, err));
  EXPECT_EQ(single.port, "COM2");
  EXPECT_TRUE(err.str().empty());
}

// Each test gets its own temporary directory and an answerer for modal boxes; start-up of a port
// changes the current directory, which is why the tests guard it.
class QtStationSessionTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::CwdGuard cwd_;
  test::MessageAnswerer answerer_;
  // The program's default records database lies in the test's directory.
  test::EnvGuard data_home_{"XDG_DATA_HOME", dir_ / "data"};
};

// The causes of the records in `path`, by port device, once there are `count`.
std::map<std::string, std::string> WaitForRecordCauses(const std::string& path, std::size_t count) {
  // The reader is reopened on each poll because the database may not exist yet. Any open or list
  // failure returns false so the wait goes on, and the map holds the last record seen for each
  // port device.
  std::map<std::string, std::string> causes;
  const bool enough = QTest::qWaitFor(
      [&] {
        std::string error;
        auto reader = records::RecordReader::Open(path, error);
        if (!reader) return false;
        auto all = reader->List({}, error);
        if (!all) return false;
        causes.clear();
        for (const auto& r : *all) causes[r.port_device] = r.cause;
        return all->size() >= count;
      },
      kJobWaitMs);
  // On a timeout the test fails here, but the causes from the last poll are still returned for
  // comparison.
  EXPECT_TRUE(enough) << "fewer than " << count << " records";
  return causes;
}

// Four ports in one window: three simulated boxes with mixed outcomes and a
// port that does not exist. Each panel tells its own story, nothing waits
// for the operator, and the grid is kept as a picture.
TEST_F(QtStationSessionTest, GridOfMixedPortsAndItsPicture) {
  // The image is written into the screenshot directory so it is kept next to the grid picture.
  const std::string image = WriteTestImage((ScreenshotDir() / "station-demo.bin").string());
  const std::string missing = dir_ / "ttyNONE";
  ProgramOptions options;
  options.settings = dir_ / "settings.ini";
  options.simulate = "default";
  options.boxes = {"default", "wrong-model", "flaky"};
  options.file = image;
  // The extra port and the three boxes make four panels; the extra port comes first, so panel 0 is
  // the missing device and panels 1 to 3 are the boxes in order.
  QtStationSession session(options, {missing}, EditionConfig{"QUIV", true});
  ASSERT_EQ(session.Size(), 4u);
  QtStationWindow& w = session.Window();
  session.Start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.AllEnded(); }, kJobWaitMs));
  // The boxes that succeeded have written their flash by now.
  for (std::size_t i : {0u, 2u}) {
    ASSERT_TRUE(session.Box(i)->WaitForJobs(1, std::chrono::milliseconds(kJobWaitMs)));
    EXPECT_TRUE(session.Box(i)->Jobs().at(0).success) << session.Box(i)->Jobs().at(0).Summary();
  }

  StationPanel& lost = w.Panel(0);
  StationPanel& good = w.Panel(1);
  StationPanel& refused = w.Panel(2);
  StationPanel& flaky = w.Panel(3);
  // The name label's tooltip holds the full device path.
  EXPECT_EQ(Find<QLabel>(lost, "portName")->toolTip().toStdString(), missing);
  EXPECT_EQ(Text(good, "portName"), session.Port(1).Name());
  EXPECT_EQ(Text(lost, "notice"), "Serial Port Open Error");
  // Why, in its console, as in the single-port window.
  const auto lost_lines = ConsoleLines(lost);
  EXPECT_TRUE(std::any_of(lost_lines.begin(), lost_lines.end(), [&](const std::string& line) {
    // The console names the missing device first and then lists the ports that do exist.
    return line.rfind(missing + ": no such device; ports present: ", 0) == 0;
  }));
  EXPECT_EQ(Text(lost, "counts"), "OK 0  Failed 1");
  EXPECT_EQ(Text(lost, "lastResult").rfind("Last: failed, model -, ", 0), 0u);

  // The flaky box must still end in success, with the same look and counts as the good box.
  for (StationPanel* p : {&good, &flaky}) {
    EXPECT_EQ(Text(*p, "lblLogoName"), "Upgrade End!");
    EXPECT_EQ(Find<QLabel>(*p, "lblLogoName")->palette().color(QPalette::Window),
              QColor(0, 0, 255));
    EXPECT_EQ(Find<QProgressBar>(*p, "pb1")->value(), 100);
    EXPECT_EQ(Find<QProgressBar>(*p, "pb2")->value(), 100);
    EXPECT_EQ(Text(*p, "counts"), "OK 1  Failed 0");
    EXPECT_EQ(Text(*p, "lastResult").rfind("Last: succeeded, model QV-9000, ", 0), 0u);
    // Only the tooltip's start is compared, since it holds the full box line whatever the label
    // shows.
    EXPECT_EQ(Find<QLabel>(*p, "Label3")->toolTip().left(5), "L 217");
    EXPECT_EQ(Text(*p, "notice"), "");
  }
  EXPECT_EQ(Text(refused, "counts"), "OK 0  Failed 1");
  EXPECT_EQ(Text(refused, "lastResult").rfind("Last: failed, model QV-7000, ", 0), 0u);
  EXPECT_EQ(CountLine(refused, "Upgrade Fail"), 1);
  EXPECT_TRUE(answerer_.opened.empty()) << "a station shows no modal box";

  QTest::qWait(100);
  const auto shot = ScreenshotDir() / "station-grid.png";
  EXPECT_TRUE(w.grab().save(QString::fromStdString(shot.string()), "PNG"));
  EXPECT_GT(std::filesystem::file_size(shot), 0u);

  // A click on a panel opens that port's whole console.
  EXPECT_FALSE(good.ConsoleWindow().isVisible());
  // A click inside the panel, not on any button, opens that panel's console window only.
  QTest::mouseClick(&good, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(good.ConsoleWindow().isVisible());
  EXPECT_FALSE(flaky.ConsoleWindow().isVisible());
  EXPECT_EQ(CountLine(good, "Upgrade End"), 1);
  EXPECT_EQ(CountLine(good, "Upgrade Fail"), 0);

  // Every job of the grid has its record, with its port; the port that
  // never opened saw no job.
  const auto causes = WaitForRecordCauses(dir_ / "data/stbupgrade/records.sqlite", 3);
  EXPECT_EQ(causes, (std::map<std::string, std::string>{{session.Port(1).Name(), "success"},
                                                        {session.Port(2).Name(), "refused"},
                                                        {session.Port(3).Name(), "success"}}));

  // Closing the window saves the settings, so the file is read only after this.
  w.close();
  SettingsStore saved(dir_ / "settings.ini");
  saved.Load();
  EXPECT_EQ(saved.Read(kQuivKey, "FileName"), image);
}

// Names relative to where the program started mean the same files for
// every port, although each port's start-up changes the current directory.
TEST_F(QtStationSessionTest, RelativeNamesServeEveryPort) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "conf");
  fs::create_directories(dir_ / "images");
  fs::create_directories(dir_ / "old");
  const std::string image = WriteTestImage(dir_ / "images/box.bin");
  // Settings of an earlier run: start-up changes to that image's directory.
  {
    SettingsStore earlier(dir_ / "conf/settings.ini");
    earlier.CreateKey(kQuivKey);
    earlier.Write(kQuivKey, "FileName", WriteTestImage(dir_ / "old/old.bin"));
    earlier.Write(kQuivKey, "ComPort", "COM1");
    earlier.Write(kQuivKey, "PortIndex", "0");
    earlier.Save();
  }
  // The relative names below resolve against dir_, while the earlier settings make start-up move
  // to old/.
  fs::current_path(dir_.path());
  ProgramOptions options;
  options.settings = "conf/settings.ini";
  options.simulate = "default";
  options.boxes = {"default", "default"};
  options.file = "images/box.bin";
  {
    QtStationSession session(options, {}, EditionConfig{"QUIV", true});
    session.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.AllEnded(); }, kJobWaitMs));
    for (std::size_t i : {0u, 1u}) {
      EXPECT_EQ(CountLine(session.Window().Panel(i), "Upgrade End"), 1) << i;
    }
    session.Window().close();
  }
  SettingsStore saved(dir_ / "conf/settings.ini");
  saved.Load();
  // The saved FileName is the image named at start, not old.bin, so the relative name was kept
  // apart from the directory change.
  EXPECT_EQ(saved.Read(kQuivKey, "FileName"), image);
}

// The Enter button of one panel reconnects that port only.
TEST_F(QtStationSessionTest, EachPanelHasItsOwnEnter) {
  const std::string image = WriteTestImage(dir_ / "image.bin");
  ProgramOptions options;
  options.settings = dir_ / "settings.ini";
  options.simulate = "default";
  options.boxes = {"default", "default"};
  options.file = image;
  QtStationSession session(options, {}, EditionConfig{"QUIV", true});
  QtStationWindow& w = session.Window();
  session.Start();
  const std::string off0 = session.Port(0).Name() + " Off !!! (\"Enter\" key to reconnect.)";
  const std::string off1 = session.Port(1).Name() + " Off !!! (\"Enter\" key to reconnect.)";
  // Each box starts its software after its job, and its port goes off.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return CountLine(w.Panel(0), off0) == 2 && CountLine(w.Panel(1), off1) == 2; },
      kJobWaitMs));
  // The second panel's reset count is taken now, so a reconnect reaching it by mistake would show
  // up as a change.
  const int resets_of_second = CountLine(w.Panel(1), "[ Upgrade mode. ]");

  QTest::mouseClick(Find<QPushButton>(w.Panel(0), "enterButton"), Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return CountLine(w.Panel(0), "Upgrade End") == 2; }, kJobWaitMs));
  // Only panel 0 ran a second job, so its count rises to 2 while panel 1 stays at 1.
  EXPECT_EQ(Text(w.Panel(0), "counts"), "OK 2  Failed 0");
  EXPECT_EQ(CountLine(w.Panel(1), "[ Upgrade mode. ]"), resets_of_second);
  EXPECT_EQ(Text(w.Panel(1), "counts"), "OK 1  Failed 0");
  EXPECT_TRUE(answerer_.opened.empty());
  w.close();
}

}  // namespace
}  // namespace stb::qt
