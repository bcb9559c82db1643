#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "ui/View.h"

class QActionGroup;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace stb {
class TMainFrm;
}

namespace stb::qt {

class QtWindowThread;

// The logo band's picture: artwork drawn by the program.
class LogoBand : public QWidget {
 public:
  explicit LogoBand(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The large label over the logo band. Its background colour is laid over
// the picture, which shows through faintly; a text too wide for the band at
// the full height is drawn smaller so that it is never cut.
class LogoLabel : public QLabel {
 public:
  static constexpr int kFullPixelSize = 53;  // px, the logo text's height
  explicit LogoLabel(QWidget* parent);
  void SetLogoText(const QString& text);
  void SetLook(QColor background, QColor font);
  // The font a text is drawn with.
  QFont FontFor(const QString& text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
};

// The operator console: read-only, keeps every line, scrolls to the newest,
// and passes typed keys on.
class ConsolePane : public QPlainTextEdit {
 public:
  explicit ConsolePane(QWidget* parent);
  std::function<void(char key)> OnKey;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The tool's one window, fixed at 546 x 529, and the display operations the
// controller uses. Operator actions go to the attached controller.
class QtMainWindow : public QWidget, public IView {
 public:
  static constexpr int kClientWidth = 546;
  static constexpr int kClientHeight = 529;

  // With mode selectors the window offers the three modes in a Mode menu
  // (builds with the normal-user flag off).
  QtMainWindow(QtWindowThread& thread, bool mode_selectors);
  ~QtMainWindow() override;

  void Attach(TMainFrm* frm) { frm_ = frm; }

  // File Open's dialog; replaceable (the default is the file dialog).
  std::function<std::string()> ChooseFile;
  // Asked when the window is closed while a job runs; true closes it. The
  // default asks the operator, No being the default answer.
  std::function<bool()> ConfirmCloseDuringJob;
  // Sees each console line after it is shown.
  std::function<void(const std::string& line)> OnConsoleLine;

  // IView
  void AppendConsoleLine(const std::string& line) override;
  void SetConsoleColor(Rgb color) override;
  void SetLabelText(Label label, const std::string& text) override;
  void SetLabelColor(Label label, Rgb color) override;
  void SetLogoLook(bool visible, Rgb background, Rgb font) override;
  void SetProgress(ProgressBar bar, int percent) override;
  void SetEditText(EditBox box, const std::string& text) override;
  std::string EditText(EditBox box) const override;
  void SetControlsEnabled(bool enabled) override;
  void SetConnectButton(bool visible, const std::string& caption) override;
  void SetPortItems(const std::vector<std::string>& items) override;
  void SetPortIndex(int index) override;
  int PortIndex() const override;
  std::string PortText() const override;
  void SetCaption(const std::string& text) override;
  void ClearIcon() override;
  void Beep() override;

  // Every caption and logo text the window can show, for layout checks.
  static std::vector<std::string> LogoTexts();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build(bool mode_selectors);
  void Run(const std::function<void(TMainFrm&)>& handler);
  void FileOpenClicked();
  QLabel* LabelOf(Label label) const;
  QLineEdit* EditOf(EditBox box) const;
  void SyncModeMenu();
  bool JobRunning() const;

  QtWindowThread& thread_;
  TMainFrm* frm_ = nullptr;

  QPushButton* bbFileOpen_ = nullptr;
  QPushButton* bbExit_ = nullptr;
  QPushButton* mode_button_ = nullptr;
  QActionGroup* modes_ = nullptr;
  QComboBox* cbPort_ = nullptr;
  QPushButton* bbConnect_ = nullptr;
  LogoBand* Image1_ = nullptr;
  LogoLabel* lblLogoName_ = nullptr;
  std::map<EditBox, QLineEdit*> edits_;
  // The bytes last set into each edit box, returned as long as the box
  // shows them unchanged (texts are bytes; Qt holds Unicode).
  std::map<EditBox, std::pair<QString, std::string>> edit_bytes_;
  QLabel* lableDownLoad_ = nullptr;
  QLabel* lableFlashWrite_ = nullptr;
  QLabel* labelFileSize_ = nullptr;
  QLabel* Label3_ = nullptr;
  QProgressBar* pb1_ = nullptr;
  QProgressBar* pb2_ = nullptr;
  ConsolePane* Memo2_ = nullptr;
};

// Bytes as the window shows them: UTF-8 when they are valid UTF-8, else one
// character per byte.
QString ToQt(const std::string& bytes);

}  // namespace stb::qt
