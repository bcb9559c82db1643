#include "ui/qt/QtMainWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "QtTestSupport.h"
#include "TempDir.h"
#include "image/ImageHeader.h"
#include "main/MainFrm.h"
#include "sim/BoxSim.h"
#include "ui/qt/QtApp.h"
#include "ui/qt/QtWindowThread.h"

namespace stb::qt {
namespace {

constexpr int kJobWaitMs = 60'000;
constexpr std::size_t kPayloadSize = 6 * 1024 + 300;  // bytes, a few blocks and a part block
constexpr int kImageStartBlock = 64;

std::string Payload() {
  std::string payload(kPayloadSize, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  return payload;
}

// A compressed-code image the "default" simulated box accepts.
std::string WriteTestImage(const std::string& path) {
  ImageHeaderFields fields;
  fields.Signature = "QUIV";
  fields.LeadTriple = {0x01, 0x00, 0x00};
  fields.ModelName = "QV-9000";
  fields.HardwareVersion = {0x10, 0x45, 0x08};
  fields.SoftwareVersion = {0x02, 0x28, 0x00};
  fields.TypeLetter = 'Z';
  fields.StartBlock = kImageStartBlock;
  std::ofstream(path, std::ios::binary) << EncodeImageHeader(fields) << Payload();
  return path;
}

template <typename W>
W* Find(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

std::vector<std::string> ConsoleLines(QWidget& window) {
  std::vector<std::string> lines;
  const QString text = Find<QPlainTextEdit>(window, "Memo2")->toPlainText();
  for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
  return lines;
}

bool HasLine(QWidget& window, const std::string& line) {
  const auto lines = ConsoleLines(window);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::filesystem::path ScreenshotDir() {
  std::filesystem::path dir = STB_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

class QtWindowSession : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::EnvGuard data_home_{"XDG_DATA_HOME", dir_ / "data"};
  test::CwdGuard cwd_;
  test::MessageAnswerer answerer_;
  GuiOptions Options() {
    GuiOptions o;
    o.settings = dir_ / "settings.ini";
    o.simulate = "default";
    return o;
  }
};

// The whole road of an upgrade through the window: the file chosen in File
// Open, the port opened on the simulated box, the box identified, the image
// sent and written, and the window's looks at the end.
TEST_F(QtWindowSession, WholeUpgradeThroughTheWindow) {
  std::filesystem::create_directories(dir_.path() / "images");
  const std::string image = WriteTestImage(dir_ / "images/demo.bin");

  QtSession session(Options(), EditionConfig{"QUIV", true});
  QtMainWindow& w = session.Window();
  std::vector<int> pb1_values, pb2_values;
  QObject::connect(Find<QProgressBar>(w, "pb1"), &QProgressBar::valueChanged,
                   [&](int v) { pb1_values.push_back(v); });
  QObject::connect(Find<QProgressBar>(w, "pb2"), &QProgressBar::valueChanged,
                   [&](int v) { pb2_values.push_back(v); });
  session.Start();
  EXPECT_FALSE(w.isVisible()) << "shown only once start-up has set the caption";
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasLine(w, "[ Upgrade mode. ]"); }, kJobWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), "UPGRADE TOOL (V2.28) 09-JAN-2004:  normal user");
  EXPECT_EQ(Find<QComboBox>(w, "cbPort")->itemText(9), "COM10");
  // First run: no file yet, so the port stays closed.
  EXPECT_EQ(Find<QPushButton>(w, "bbConnect")->text(), "Connected");

  // File Open: the dialog starts in the current directory and offers binary files.
  const QString start_dir = QDir::currentPath();
  QString dialog_dir, dialog_filter;
  QTimer::singleShot(0, [&] {
    const bool shown = QTest::qWaitFor(
        [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; },
        kJobWaitMs);
    ASSERT_TRUE(shown);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog_dir = dialog->directory().absolutePath();
    dialog_filter = dialog->nameFilters().join("|");
    dialog->selectFile(QString::fromStdString(image));
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(Find<QPushButton>(w, "bbFileOpen"), Qt::LeftButton);
  EXPECT_EQ(dialog_dir, start_dir);
  EXPECT_EQ(dialog_filter.toStdString(), "Binary File (*.bin)|All files (*)");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir_.path() / "images"));

  EXPECT_EQ(Find<QLineEdit>(w, "edFileName")->text().toStdString(), image);
  EXPECT_EQ(Find<QLineEdit>(w, "edModelName")->text(), "QV-9000");
  EXPECT_EQ(Find<QLineEdit>(w, "edHV")->text(), "10.45.08");
  EXPECT_EQ(Find<QLineEdit>(w, "edSV")->text(), "02.28.00");
  EXPECT_EQ(Find<QLineEdit>(w, "edType")->text(), "ZCODE");
  EXPECT_TRUE(Find<QLineEdit>(w, "edStartBlock")->text().startsWith("64"));
  EXPECT_FALSE(Find<QPushButton>(w, "bbConnect")->isVisible());

  ASSERT_TRUE(QTest::qWaitFor([&] { return HasLine(w, "Upgrade End"); }, kJobWaitMs))
      << ConsoleLines(w).size() << " lines, last: " << ConsoleLines(w).back();
  ASSERT_TRUE(session.Box()->WaitForJobs(1, std::chrono::milliseconds(kJobWaitMs)));
  const sim::JobResult job = session.Box()->Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_EQ(session.Box()->Violations(), std::vector<std::string>{});
  const auto flash = session.Box()->FlashBlocks(kImageStartBlock, 6);
  EXPECT_EQ(std::string(flash.begin(), flash.end()), Payload().substr(0, 6 * 1024));

  // Progress: both bars moved up step by step and ended full.
  EXPECT_EQ(Find<QProgressBar>(w, "pb1")->value(), 100);
  EXPECT_EQ(Find<QProgressBar>(w, "pb2")->value(), 100);
  EXPECT_GE(std::set<int>(pb1_values.begin(), pb1_values.end()).size(), 3u);
  EXPECT_GE(std::set<int>(pb2_values.begin(), pb2_values.end()).size(), 2u);
  EXPECT_EQ(Find<QLabel>(w, "labelFileSize")->text(), "(8192 / 8192)");

  // The box line names the loader in blue.
  QLabel* box_line = Find<QLabel>(w, "Label3");
  EXPECT_TRUE(box_line->text().startsWith("L 217")) << box_line->text().toStdString();
  EXPECT_EQ(box_line->palette().color(QPalette::WindowText), QColor(0, 0, 255));

  // The console kept the whole job in order.
  const auto lines = ConsoleLines(w);
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("[ Upgrade mode. ]"), at("Upgrade End"));
  EXPECT_LT(at("Upgrade End"), static_cast<long>(lines.size()));
  QScrollBar* scroll = Find<QPlainTextEdit>(w, "Memo2")->verticalScrollBar();
  EXPECT_EQ(scroll->value(), scroll->maximum());

  // The end: the logo says so and the connect button offers the reconnect.
  EXPECT_EQ(Find<QLabel>(w, "lblLogoName")->text(), "Upgrade End!");
  EXPECT_TRUE(Find<QLabel>(w, "lblLogoName")->isVisible());
  QPushButton* connect = Find<QPushButton>(w, "bbConnect");
  EXPECT_TRUE(connect->isVisible());
  EXPECT_EQ(connect->text(), "Disconnected");
  EXPECT_TRUE(Find<QPushButton>(w, "bbFileOpen")->isEnabled());
  EXPECT_TRUE(answerer_.opened.empty());

  // Closing the window saves the settings.
  w.close();
  std::ifstream settings(dir_ / "settings.ini");
  const std::string saved((std::istreambuf_iterator<char>(settings)), {});
  EXPECT_NE(saved.find(image), std::string::npos) << saved;
}

// Closing the window while the box runs a job asks first, No being the
// default; without a job the window closes at once.
TEST_F(QtWindowSession, ClosingDuringAJobAsksFirstAndNoKeepsTheWindow) {
  const QString question =
      "A transfer is running; closing now leaves the box without working firmware. Close "
      "anyway?";
  answerer_.may_close = [&](const std::string& text) { return text != question.toStdString(); };
  QtSession session(Options(), EditionConfig{"QUIV", true});
  QtMainWindow& w = session.Window();
  session.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasLine(w, "[ Upgrade mode. ]"); }, kJobWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // As when the box has accepted a job: the port list, File Open and Exit
  // are locked until its end.
  w.SetControlsEnabled(false);

  // Answers the question with the given button once it shows.
  struct Asked {
    bool seen = false;
    bool no_is_default = false;
  };
  auto answer = [&](QMessageBox::StandardButton button, Asked& asked) {
    QTimer::singleShot(0, [&, button] {
      ASSERT_TRUE(QTest::qWaitFor(
          [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
          kJobWaitMs));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      asked.seen = box->text() == question;
      asked.no_is_default = box->defaultButton() == box->button(QMessageBox::No);
      box->button(button)->click();
    });
  };

  Asked first;
  answer(QMessageBox::No, first);
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(first.seen);
  EXPECT_TRUE(first.no_is_default);
  EXPECT_TRUE(w.isVisible());

  Asked second;
  answer(QMessageBox::Yes, second);
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(second.seen);
  EXPECT_FALSE(w.isVisible());

  // No job: no question.
  w.SetControlsEnabled(true);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  answerer_.opened.clear();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(answerer_.opened.empty());
}

// The program's usual start: the file named on the command line is loaded,
// the port opened and the job runs without the operator. The window at the
// end is kept as a picture in the build directory.
TEST_F(QtWindowSession, UpgradeOfTheFileGivenAtStartAndItsPicture) {
  const std::string image = WriteTestImage((ScreenshotDir() / "demo-upgrade.bin").string());
  GuiOptions options = Options();
  options.file = image;
  QtSession session(options, EditionConfig{"QUIV", true});
  QtMainWindow& w = session.Window();
  session.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasLine(w, "Upgrade End"); }, kJobWaitMs));
  EXPECT_EQ(Find<QProgressBar>(w, "pb2")->value(), 100);
  EXPECT_EQ(Find<QPushButton>(w, "bbConnect")->text(), "Disconnected");
  EXPECT_TRUE(answerer_.opened.empty());
  // Text the window shows must not be cut: the box line fits its label.
  QLabel* box_line = Find<QLabel>(w, "Label3");
  EXPECT_LE(box_line->sizeHint().width(), box_line->width()) << box_line->text().toStdString();

  QTest::qWait(100);
  const auto shot = ScreenshotDir() / "window-after-upgrade.png";
  EXPECT_TRUE(w.grab().save(QString::fromStdString(shot.string()), "PNG"));
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

// A message box opened during a database upload: the box goes on sending
// and the tool on answering while it waits for the operator.
TEST_F(QtWindowSession, DatabaseUploadGoesOnWhileAMessageBoxIsOpen) {
  const std::string image = WriteTestImage(dir_ / "shop.bin");
  GuiOptions options = Options();
  options.file = image;
  QtSession session(options, EditionConfig{"QUIV", false});
  QtMainWindow& w = session.Window();
  auto* mode = Find<QPushButton>(w, "Mode");
  ASSERT_NE(mode, nullptr);
  QAction* db_to_pc = mode->menu()->findChild<QAction*>("rdDbtoPC");
  ASSERT_NE(db_to_pc, nullptr);

  QProgressBar* pb1 = Find<QProgressBar>(w, "pb1");
  int opened_at = -1;
  int closed_at = -1;
  answerer_.on_open = [&](const std::string& text) {
    if (text == "Operator break") opened_at = pb1->value();
  };
  answerer_.may_close = [&](const std::string& text) {
    if (text != "Operator break") return true;
    if (pb1->value() < opened_at + 20) return false;
    closed_at = pb1->value();
    return true;
  };
  bool asked = false;
  QObject::connect(pb1, &QProgressBar::valueChanged, [&](int v) {
    if (asked || v < 10 || session.Frm().rx.OperationMode != OperationMode::DbToPc) return;
    asked = true;
    // From the window's event loop, not from inside the receive handler.
    session.Thread().Post([&] { session.Thread().ShowMessage("Operator break"); });
  });

  session.Start();
  // The mode is chosen before the first poll reaches the box.
  session.Thread().Post([&] { db_to_pc->trigger(); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::count(answerer_.answered.begin(), answerer_.answered.end(),
                          "DB upload finished !") == 1 &&
               closed_at >= 0;
      },
      kJobWaitMs))
      << "last line: " << ConsoleLines(w).back();
  EXPECT_GE(opened_at, 10);
  EXPECT_GE(closed_at, opened_at + 20);
  EXPECT_EQ(answerer_.opened, (std::vector<std::string>{"Operator break", "DB upload finished !"}));
  EXPECT_TRUE(HasLine(w, "[ DB upload mode. STB--->PC ]"));
  EXPECT_TRUE(HasLine(w, "DB saved on"));
  EXPECT_EQ(pb1->value(), 100);
  const std::string saved = (dir_ / "shop.qdf");
  EXPECT_EQ(Find<QLineEdit>(w, "edFileName")->text().toStdString(), saved);
  EXPECT_EQ(std::filesystem::file_size(saved), 41u + 257u * 1024u);
}

// Key presses in the console and in the window reach the typed codes; in
// the default build a complete code only prints the notice.
TEST_F(QtWindowSession, KeysInTheConsoleAndTheWindowReachTheTypedCodes) {
  QtSession session(Options(), EditionConfig{"QUIV", true});
  QtMainWindow& w = session.Window();
  session.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasLine(w, "[ Upgrade mode. ]"); }, kJobWaitMs));
  const std::string notice = "(~O^) : This tool help you keep your Set from crashing !";
  QTest::keyClicks(Find<QPlainTextEdit>(w, "Memo2"), "kwpfmuv");
  EXPECT_TRUE(HasLine(w, notice));
  const auto before = ConsoleLines(w).size();
  QTest::keyClicks(&w, "kwpfmuv");
  EXPECT_EQ(ConsoleLines(w).size(), before + 1);
  EXPECT_EQ(ConsoleLines(w).back(), notice);
  // Enter with the port closed resets the controller.
  auto resets = [&] {
    const auto lines = ConsoleLines(w);
    return std::count(lines.begin(), lines.end(), "[ Upgrade mode. ]");
  };
  const auto resets_before = resets();
  QTest::keyClick(Find<QPlainTextEdit>(w, "Memo2"), Qt::Key_Return);
  EXPECT_EQ(resets(), resets_before + 1);
  // The console is not editable.
  EXPECT_TRUE(Find<QPlainTextEdit>(w, "Memo2")->isReadOnly());
}

}  // namespace
}  // namespace stb::qt
