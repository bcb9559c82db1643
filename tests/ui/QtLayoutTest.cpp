/*
 * Builds the Qt main window in both builds, with and without the mode menu, and checks its layout:
 * a fixed 546x529 client area, labels and buttons big enough for every text they can show, grey
 * editable edit boxes, a port list wide enough for long device names, logo texts that fit their
 * band in a large bold italic font, no control outside the window or overlapping another, and
 * exactly the expected set of named widgets. It also saves a screenshot of the window as it opens
 * under STB_SCREENSHOT_DIR. Controls are found by object name, so the names here must match those
 * the window assigns.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ui/qt/QtMainWindow.h"
#include "ui/qt/QtWindowThread.h"

namespace stb::qt {
namespace {

// Every text a control of the window can show, longest cases included.
struct ControlTexts {
  // The object name the window gives the control, as looked up by findChild.
  const char* name;
  // Each text is set in turn and checked for fit.
  std::vector<std::string> texts;
};

const std::vector<ControlTexts>& AllTexts() {
  // Built once on first use; Label3 carries the longest info line, and labelFileSize the
  // seven-digit byte counts.
  static const std::vector<ControlTexts> table = {
      {"bbFileOpen", {"File Open"}},
      {"bbExit", {"Exit"}},
      {"bbConnect", {"Connected", "Disconnected"}},
      {"lblFileName", {"File Name"}},
      {"lblModel", {"Model"}},
      {"lblHardware", {"Hardware"}},
      {"lblSoftware", {"Software"}},
      {"lblType", {"Type"}},
      {"lblStartBlock", {"StartBlock"}},
      {"lableDownLoad", {"DownLoad", "Download", "DB upload", "DB Download"}},
      {"lableFlashWrite", {"Flash Write", ""}},
      {"labelFileSize", {"(  /  )", "(4194304 / 4194304)"}},
      {"Label2", {"STB Info ::"}},
      {"Label3",
       {"???", "L 202, u-C[0], FLS[1M]",
        "L 2FF, u-C[1] , FLS[4M], QV-9000-EU, H/W(10.45.08), S/W(02.28.00)"}},
      {"Label1", {"MEMO"}},
  };
  return table;
}

// The elements of the window, and nothing else, in the default build.
const std::set<std::string> kElements = {"bbFileOpen",    "bbExit",
                                         "cbPort",        "bbConnect",
                                         "Image1",        "lblLogoName",
                                         "edFileName",    "edModelName",
                                         "edHV",          "edSV",
                                         "edType",        "edStartBlock",
                                         "lblFileName",   "lblModel",
                                         "lblHardware",   "lblSoftware",
                                         "lblType",       "lblStartBlock",
                                         "lableDownLoad", "pb1",
                                         "labelFileSize", "lableFlashWrite",
                                         "pb2",           "Label2",
                                         "Label3",        "Label1",
                                         "Memo2"};

// The parameter is passed to QtMainWindow as its second argument and selects the build with the
// Mode menu (true) or the default one.
class QtLayout : public ::testing::TestWithParam<bool> {};

TEST_P(QtLayout, FixedClientAreaAndEveryTextFitsItsControl) {
  QtWindowThread thread;
  QtMainWindow w(thread, GetParam());
  // Both builds keep the same size, and equal minimum and maximum sizes mean the window cannot be
  // resized.
  EXPECT_EQ(w.size(), QSize(546, 529));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());

  // The window as it opens, for a look at it: the default edition's grey
  // logo, or the bare picture as an edition with a hidden logo shows it.
  w.SetLogoLook(!GetParam(), Rgb{128, 128, 128}, Rgb{255, 255, 255});
  // STB_SCREENSHOT_DIR comes from the build; the directory is created if it is missing.
  std::filesystem::create_directories(STB_SCREENSHOT_DIR);
  const std::string picture = std::string(STB_SCREENSHOT_DIR) + "/window-at-start-" +
                              (GetParam() ? "with-mode-menu" : "default") + ".png";
  EXPECT_TRUE(w.grab().save(QString::fromStdString(picture), "PNG"));

  for (const auto& [name, texts] : AllTexts()) {
    QWidget* control = w.findChild<QWidget*>(name);
    ASSERT_NE(control, nullptr) << name;
    for (const auto& text : texts) {
      // Only labels and push buttons take a new text; other controls keep theirs and are still
      // measured.
      if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(QString::fromStdString(text));
      if (auto* button = qobject_cast<QPushButton*>(control))
        button->setText(QString::fromStdString(text));
      // The size hint is the width the control needs for its current text, and it must not exceed
      // the control's fixed width.
      const QSize hint = control->sizeHint();
      EXPECT_LE(hint.width(), control->width()) << name << " '" << text << "'";
      // The font's line height must fit within the control's height.
      EXPECT_LE(control->fontMetrics().height(), control->height()) << name;
    }
  }

  // The edit boxes are grey and take typing.
  for (const char* name : {"edFileName", "edModelName", "edHV", "edSV", "edType", "edStartBlock"}) {
    auto* edit = w.findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_FALSE(edit->isReadOnly()) << name;
    // QPalette::Base is the fill behind the typed text, which is expected to be 192,192,192.
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(192, 192, 192)) << name;
  }

  // The port list shows its entries whole.
  auto* port = w.findChild<QComboBox*>("cbPort");
  ASSERT_NE(port, nullptr);
  // Filled through the window's own SetPortItems; each entry is then made current and the combo's
  // size hint checked against its width.
  w.SetPortItems({"COM1", "COM10", "/dev/ttyUSB0"});
  for (int i = 0; i < port->count(); ++i) {
    port->setCurrentIndex(i);
    EXPECT_LE(port->sizeHint().width(), port->width()) << port->itemText(i).toStdString();
  }

  // Logo texts of every edition and of the protocol: whole within the band.
  auto* logo = w.findChild<LogoLabel*>("lblLogoName");
  ASSERT_NE(logo, nullptr);
  // The logo band is 545 pixels wide, one less than the window.
  EXPECT_EQ(logo->size(), QSize(545, 97));
  for (const auto& text : QtMainWindow::LogoTexts()) {
    // FontFor gives the font the logo uses for this text; both the text's advance width and its
    // line height must fit the band.
    const QFont font = logo->FontFor(QString::fromStdString(text));
    const QFontMetrics metrics(font);
    EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(text)), logo->width()) << text;
    EXPECT_LE(metrics.height(), logo->height()) << text;
    EXPECT_GE(font.pixelSize(), 40) << text << ": the logo text is drawn large";
    EXPECT_TRUE(font.bold() && font.italic()) << text;
  }

  // Within the client area and no overlaps among the window's own controls.
  std::vector<QWidget*> controls;
  // Only named direct children count as the window's controls; unnamed ones are skipped.
  for (QWidget* child : w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->objectName().isEmpty()) continue;
    controls.push_back(child);
    EXPECT_TRUE(w.rect().contains(child->geometry())) << child->objectName().toStdString();
  }
  // Every pair is compared once, j always after i.
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and "
          << controls[j]->objectName().toStdString();
    }
  }

  std::set<std::string> names;
  for (QWidget* child : w.findChildren<QWidget*>()) {
    // Qt's internal widgets carry names starting with qt_ and are left out.
    if (!child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
      names.insert(child->objectName().toStdString());
  }
  std::set<std::string> expected = kElements;
  // Only the build with the mode menu adds the Mode widget.
  if (GetParam()) expected.insert("Mode");
  EXPECT_EQ(names, expected);
}

// Gives the two instances readable names in the test output.
INSTANTIATE_TEST_SUITE_P(ModeSelectors, QtLayout, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WithModeMenu" : "DefaultBuild";
});

}  // namespace
}  // namespace stb::qt
