/*
 * Qt front end for the controller. It draws a fixed-size window with its controls at fixed pixel
 * positions and implements the display operations on them. Button clicks, menu choices, port
 * choices and typed keys go through Run to the attached TMainFrm, and do nothing while none is
 * attached. Text from the controller is decoded by ToQt. The edit boxes remember the exact bytes
 * they were given, so unchanged text reads back byte for byte. LogoBand paints the picture;
 * LogoLabel lays shaded text over it, shrunk to fit; ConsolePane shows the console and forwards
 * typed keys. Closing during a job asks for confirmation first.
 */
#include "ui/qt/QtMainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>

#include "main/MainFrm.h"
#include "ui/qt/QtWindowThread.h"

namespace stb::qt {

namespace {

constexpr int kFontPixelSize = 12;     // px, the window's text
constexpr int kMinLogoPixelSize = 20;  // px, the smallest logo text
constexpr int kLogoMargin = 14;        // px kept free left and right of the logo text
constexpr int kLogoShade = 215;        // alpha of the logo label's colour over the picture
// File Open's filter: image files first, anything else on request.
constexpr const char* kFileFilter = "Binary File (*.bin);;All files (*)";
// Used only by the default ConfirmCloseDuringJob; callers may replace that question.
constexpr const char* kCloseDuringJobQuestion =
    "A transfer is running; closing now leaves the box without working firmware. Close anyway?";
// The edit boxes' background colour, set in each one's palette in Build.
const QColor kEditGrey(192, 192, 192);

QColor ToColor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

// Geometry of the window's parts (x, y, width, height in pixels).
constexpr QRect kFileOpenRect(6, 4, 84, 26);
constexpr QRect kExitRect(94, 4, 80, 26);
constexpr QRect kModeRect(178, 4, 76, 26);
constexpr QRect kPortRect(292, 4, 150, 26);
constexpr QRect kConnectRect(446, 4, 94, 26);
// The logo band spans the full window width under the button row; the logo label inside it is
// placed at the same size.
constexpr QRect kLogoRect(0, 34, 545, 97);

}  // namespace

// Decodes the bytes as UTF-8. If any sequence is invalid, it decodes them as Latin-1 instead,
// which maps every byte to one character. For example, a lone byte 0xE9 shows as "é" rather than a
// replacement mark. The stateless flag makes each call start afresh.
QString ToQt(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// ---- LogoBand ----

LogoBand::LogoBand(QWidget* parent) : QWidget(parent) {}

// Painted in layers: the diagonal sky gradient, then the waves and mast, then the receiver box,
// and last a glow over everything.
void LogoBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QLinearGradient sky(r.topLeft(), r.bottomRight());
  sky.setColorAt(0.0, QColor(18, 52, 86));
  sky.setColorAt(0.6, QColor(32, 96, 128));
  sky.setColorAt(1.0, QColor(20, 70, 70));
  p.fillRect(r, sky);

  // Signal waves spreading from a mast on the right.
  const QPointF mast(r.right() - 70, r.bottom() - 18);
  QPen wave(QColor(255, 255, 255, 70), 3);
  p.setPen(wave);
  for (int i = 1; i <= 7; ++i) {
    // Seven arcs with radii 22, 44 … 154. drawArc takes sixteenths of a degree, so each arc starts
    // at 40° and spans 100°, an upward fan from 40° to 140°.
    const double radius = 22.0 * i;
    p.drawArc(QRectF(mast.x() - radius, mast.y() - radius, 2 * radius, 2 * radius), 40 * 16,
              100 * 16);
  }
  p.setPen(QPen(QColor(255, 255, 255, 120), 3));
  // Two legs run from the mast point 10 px either side down to the band's bottom edge.
  p.drawLine(mast, QPointF(mast.x() - 10, r.bottom()));
  p.drawLine(mast, QPointF(mast.x() + 10, r.bottom()));

  // A receiver box with its front panel on the left.
  const QRectF box(24, r.bottom() - 34, 118, 26);
  p.setPen(QPen(QColor(255, 255, 255, 110), 2));
  p.setBrush(QColor(255, 255, 255, 30));
  p.drawRoundedRect(box, 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 255, 160, 150));
  p.drawEllipse(QPointF(box.right() - 14, box.center().y()), 3.5, 3.5);
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawRect(QRectF(box.left() + 12, box.center().y() - 4, 48, 8));

  // A band of light across the middle.
  QLinearGradient glow(r.topLeft(), r.bottomLeft());
  glow.setColorAt(0.0, QColor(255, 255, 255, 0));
  glow.setColorAt(0.45, QColor(255, 255, 255, 40));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.fillRect(r, glow);
}

// ---- LogoLabel ----

LogoLabel::LogoLabel(QWidget* parent) : QLabel(parent), background_(128, 128, 128) {
  // The background starts grey, the same grey that Build later passes to SetLook.
  setAlignment(Qt::AlignCenter);
  QFont f("DejaVu Serif");
  f.setStyleHint(QFont::Serif);
  f.setBold(true);
  f.setItalic(true);
  f.setPixelSize(kFullPixelSize);
  setFont(f);
}

// Steps the pixel size down by one from kFullPixelSize until the text's width fits the label's
// width less 14 px on each side; in a 545 px label that leaves 517 px of room. If even 20 px is
// too wide, 20 px is used anyway.
QFont LogoLabel::FontFor(const QString& text) const {
  QFont f = font();
  const int room = width() - 2 * kLogoMargin;
  for (int size = kFullPixelSize; size >= kMinLogoPixelSize; --size) {
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(text) <= room) return f;
  }
  f.setPixelSize(kMinLogoPixelSize);
  return f;
}

// Only stores the text; the size that fits is chosen each time the label is painted.
void LogoLabel::SetLogoText(const QString& text) {
  setText(text);
}

// The background is kept in background_, because paintEvent fills it itself. The font colour goes
// through the palette, where paintEvent reads it back. update() schedules a repaint.
void LogoLabel::SetLook(QColor background, QColor font) {
  background_ = background;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, font);
  setPalette(pal);
  update();
}

// Fills with the background at alpha 215 of 255, so the band's picture shows faintly through. The
// text is drawn here, not by QLabel, so that FontFor's fitted size is used.
void LogoLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor shade = background_;
  shade.setAlpha(kLogoShade);
  p.fillRect(rect(), shade);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(FontFor(text()));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- ConsolePane ----

ConsolePane::ConsolePane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Keyboard selection needs the text cursor, but nothing is typed here.
  setCursorWidth(0);
  setFocusPolicy(Qt::StrongFocus);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A block count of 0 means no limit.
  setMaximumBlockCount(0);  // every line of the run stays
}

// Each character of the key's text in the Latin-1 range, code 0xFF or lower, goes to OnKey as one
// byte; wider characters are dropped. Keys with no text, such as arrows, only reach the base
// class, which handles selection and copying.
void ConsolePane::keyPressEvent(QKeyEvent* event) {
  bool typed = false;
  if (OnKey) {
    for (QChar c : event->text()) {
      if (c.unicode() <= 0xFF) {
        OnKey(static_cast<char>(c.unicode()));
        typed = true;
      }
    }
  }
  QPlainTextEdit::keyPressEvent(event);
  // A typed key is the console's; it must not reach the window a second time.
  if (typed) event->accept();
}

// ---- QtMainWindow ----

QtMainWindow::QtMainWindow(QtWindowThread& thread, bool mode_selectors)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      thread_(thread) {
  // The window's object name matches the controller's form name, in the same way the controls
  // below use their names.
  setObjectName("MainFrm");
  setFixedSize(kClientWidth, kClientHeight);
  setWindowTitle("UPGRADE (V2.21)");
  QFont f = font();
  f.setPixelSize(kFontPixelSize);
  setFont(f);
  Build(mode_selectors);
  // The default file chooser is a modal dialog in the current directory that accepts only an
  // existing file. Cancelling returns an empty string, which FileOpenClicked treats as no choice.
  ChooseFile = [this]() -> std::string {
    QFileDialog dialog(this, "Open", QDir::currentPath(), kFileFilter);
    dialog.setObjectName("OD1");
    dialog.setDefaultSuffix("bin");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
  };
  // No is both the default and the escape button, so Enter or Esc keeps the window open and the
  // job running.
  ConfirmCloseDuringJob = [this] {
    QMessageBox box(QMessageBox::Warning, windowTitle(), kCloseDuringJobQuestion,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("CloseDuringJob");
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
}

QtMainWindow::~QtMainWindow() = default;

// Every widget is a child of the window or of the band, so Qt deletes it with its parent.
// Positions are absolute pixels within the fixed client size.
void QtMainWindow::Build(bool mode_selectors) {
  auto button = [this](const char* name, const char* text, QRect where) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(where);
    // Keeps a focused button from becoming the default button.
    b->setAutoDefault(false);
    return b;
  };
  bbFileOpen_ = button("bbFileOpen", "File Open", kFileOpenRect);
  bbExit_ = button("bbExit", "Exit", kExitRect);
  connect(bbFileOpen_, &QPushButton::clicked, this, [this] { FileOpenClicked(); });
  connect(bbExit_, &QPushButton::clicked, this,
          [this] { Run([](TMainFrm& f) { f.Exit1Click(); }); });

  // Without mode selectors, modes_ is never set, and SyncModeMenu returns at once.
  if (mode_selectors) {
    mode_button_ = new QPushButton("Mode", this);
    mode_button_->setObjectName("Mode");
    mode_button_->setGeometry(kModeRect);
    mode_button_->setAutoDefault(false);
    auto* menu = new QMenu(mode_button_);
    // The action group makes the three checkable modes exclusive.
    modes_ = new QActionGroup(menu);
    auto add = [&](const char* name, const char* text, void (TMainFrm::*handler)()) {
      QAction* a = menu->addAction(text);
      a->setObjectName(name);
      a->setCheckable(true);
      modes_->addAction(a);
      // After the handler runs, the checks are set again from the controller's mode, so a mode
      // change the controller refused leaves the previous mode checked.
      connect(a, &QAction::triggered, this, [this, handler] {
        Run([handler](TMainFrm& f) { (f.*handler)(); });
        SyncModeMenu();
      });
    };
    add("rdUpgrade", "Upgrade", &TMainFrm::rdUpgradeClick);
    add("rdDbtoPC", "DB upload (STB to PC)", &TMainFrm::rdDbtoPCClick);
    add("rdDBtoSTB", "DB download (PC to STB)", &TMainFrm::rdDBtoSTBClick);
    // The checks are also refreshed each time the menu opens, so they follow the mode however it
    // was set.
    connect(menu, &QMenu::aboutToShow, this, [this] { SyncModeMenu(); });
    mode_button_->setMenu(menu);
  }

  cbPort_ = new QComboBox(this);
  cbPort_->setObjectName("cbPort");
  cbPort_->setGeometry(kPortRect);
  cbPort_->setEditable(false);
  // activated fires only when the operator picks an entry, so SetPortIndex never calls
  // cbPortChange.
  connect(cbPort_, &QComboBox::activated, this,
          [this](int) { Run([](TMainFrm& f) { f.cbPortChange(); }); });
  bbConnect_ = button("bbConnect", "Connected", kConnectRect);
  connect(bbConnect_, &QPushButton::clicked, this,
          [this] { Run([](TMainFrm& f) { f.bbConnectClick(); }); });

  Image1_ = new LogoBand(this);
  Image1_->setObjectName("Image1");
  Image1_->setGeometry(kLogoRect);
  // The label covers the whole band as its child and stays hidden until SetLogoLook shows it.
  lblLogoName_ = new LogoLabel(Image1_);
  lblLogoName_->setObjectName("lblLogoName");
  lblLogoName_->setGeometry(0, 0, kLogoRect.width(), kLogoRect.height());
  lblLogoName_->SetLogoText("Steady and Sturdy");
  lblLogoName_->SetLook(QColor(128, 128, 128), Qt::white);
  lblLogoName_->hide();

  auto caption = [this](const char* name, const char* text, QRect where) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    l->setGeometry(where);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
  };
  // Registers each edit box in edits_ under its enumerator, where EditOf finds it; its object name
  // comes from ControlName.
  auto edit = [this](EditBox box, QRect where) {
    auto* e = new QLineEdit(this);
    e->setObjectName(ControlName(box));
    e->setGeometry(where);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, kEditGrey);
    pal.setColor(QPalette::Text, Qt::black);
    e->setPalette(pal);
    edits_[box] = e;
    return e;
  };

  // File panel
  caption("lblFileName", "File Name", QRect(8, 138, 72, 22));
  edit(EditBox::edFileName, QRect(82, 138, 456, 22));
  caption("lblModel", "Model", QRect(8, 166, 72, 22));
  edit(EditBox::edModelName, QRect(82, 166, 150, 22));
  caption("lblHardware", "Hardware", QRect(240, 166, 66, 22));
  edit(EditBox::edHV, QRect(308, 166, 80, 22));
  caption("lblSoftware", "Software", QRect(394, 166, 62, 22));
  edit(EditBox::edSV, QRect(458, 166, 80, 22));
  caption("lblType", "Type", QRect(8, 194, 72, 22));
  edit(EditBox::edType, QRect(82, 194, 150, 22));
  caption("lblStartBlock", "StartBlock", QRect(240, 194, 66, 22));
  edit(EditBox::edStartBlock, QRect(308, 194, 230, 22));

  // Progress panel
  lableDownLoad_ = caption("lableDownLoad", "DownLoad", QRect(8, 226, 84, 20));
  pb1_ = new QProgressBar(this);
  pb1_->setObjectName("pb1");
  pb1_->setGeometry(94, 226, 300, 20);
  labelFileSize_ = caption("labelFileSize", "(  /  )", QRect(400, 226, 138, 20));
  lableFlashWrite_ = caption("lableFlashWrite", "Flash Write", QRect(8, 252, 84, 20));
  pb2_ = new QProgressBar(this);
  pb2_->setObjectName("pb2");
  pb2_->setGeometry(94, 252, 300, 20);
  // The range 0..100 matches the percentages SetProgress is given.
  for (QProgressBar* bar : {pb1_, pb2_}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setAlignment(Qt::AlignCenter);
  }

  // Box line
  caption("Label2", "STB Info ::", QRect(8, 280, 70, 20));
  Label3_ = caption("Label3", kTargetLabelInitialText, QRect(80, 280, 460, 20));
  QFont bold = Label3_->font();
  bold.setBold(true);
  Label3_->setFont(bold);

  // Console panel
  caption("Label1", "MEMO", QRect(8, 304, 80, 18));
  Memo2_ = new ConsolePane(this);
  Memo2_->setObjectName("Memo2");
  Memo2_->setGeometry(6, 324, 534, 199);
  Memo2_->OnKey = [this](char key) { Run([key](TMainFrm& f) { f.FormKeyPress(key); }); };
  // The console holds the keyboard from the start: the Enter key that
  // reconnects goes there, and focus stays when the buttons are disabled.
  Memo2_->setFocus();
}

// Does nothing until a controller is attached; otherwise it passes the call to the window thread's
// RunReported.
void QtMainWindow::Run(const std::function<void(TMainFrm&)>& handler) {
  if (!frm_) return;
  thread_.RunReported([&] { handler(*frm_); });
}

// The dialog runs before the controller is called. An empty path means nothing was chosen, and no
// Open1Click follows.
void QtMainWindow::FileOpenClicked() {
  if (!frm_ || !ChooseFile) return;
  const std::string path = ChooseFile();
  if (path.empty()) return;
  Run([&path](TMainFrm& f) { f.Open1Click(path); });
}

// Any mode other than the two database modes checks the Upgrade entry.
void QtMainWindow::SyncModeMenu() {
  if (!modes_ || !frm_) return;
  const char* name = "rdUpgrade";
  if (frm_->rx.OperationMode == OperationMode::DbToPc) name = "rdDbtoPC";
  if (frm_->rx.OperationMode == OperationMode::DbToStb) name = "rdDBtoSTB";
  for (QAction* a : modes_->actions()) a->setChecked(a->objectName() == name);
}

// Gets keys that no child consumed. ConsolePane accepts the keys it has already forwarded, so a
// typed character reaches FormKeyPress only once.
void QtMainWindow::keyPressEvent(QKeyEvent* event) {
  for (QChar c : event->text()) {
    if (c.unicode() <= 0xFF) {
      const char key = static_cast<char>(c.unicode());
      Run([key](TMainFrm& f) { f.FormKeyPress(key); });
    }
  }
  QWidget::keyPressEvent(event);
}

bool QtMainWindow::JobRunning() const {
  // The controller locks Exit (with the port list and File Open) from the
  // box's acceptance to the end of the job.
  return !bbExit_->isEnabled();
}

// Asks only when a controller is attached, a job is running and a question is set. A No ignores
// the close. Otherwise FormClose runs before the window accepts the close.
void QtMainWindow::closeEvent(QCloseEvent* event) {
  if (frm_ && JobRunning() && ConfirmCloseDuringJob && !ConfirmCloseDuringJob()) {
    event->ignore();
    return;
  }
  Run([](TMainFrm& f) { f.FormClose(); });
  event->accept();
}

QLabel* QtMainWindow::LabelOf(Label label) const {
  switch (label) {
    case Label::lableDownLoad:
      return lableDownLoad_;
    case Label::lableFlashWrite:
      return lableFlashWrite_;
    case Label::labelFileSize:
      return labelFileSize_;
    case Label::Label3:
      return Label3_;
    case Label::lblLogoName:
      return lblLogoName_;
  }
  return nullptr;
}

QLineEdit* QtMainWindow::EditOf(EditBox box) const {
  return edits_.at(box);
}

// Scrolls to the bottom after each line, so the newest line stays in view. OnConsoleLine then gets
// the original bytes, after the line is already shown.
void QtMainWindow::AppendConsoleLine(const std::string& line) {
  Memo2_->appendPlainText(ToQt(line));
  QScrollBar* bar = Memo2_->verticalScrollBar();
  bar->setValue(bar->maximum());
  if (OnConsoleLine) OnConsoleLine(line);
}

// Set through the palette, so the colour applies to all of the console's text, old and new.
void QtMainWindow::SetConsoleColor(Rgb color) {
  QPalette pal = Memo2_->palette();
  pal.setColor(QPalette::Text, ToColor(color));
  Memo2_->setPalette(pal);
}

void QtMainWindow::SetLabelText(Label label, const std::string& text) {
  LabelOf(label)->setText(ToQt(text));
}

void QtMainWindow::SetLabelColor(Label label, Rgb color) {
  QLabel* l = LabelOf(label);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, ToColor(color));
  l->setPalette(pal);
}

void QtMainWindow::SetLogoLook(bool visible, Rgb background, Rgb font) {
  lblLogoName_->SetLook(ToColor(background), ToColor(font));
  lblLogoName_->setVisible(visible);
}

// Any bar other than pb1 is pb2. QProgressBar ignores a value outside its 0..100 range and keeps
// the one it had.
void QtMainWindow::SetProgress(ProgressBar bar, int percent) {
  (bar == ProgressBar::pb1 ? pb1_ : pb2_)->setValue(percent);
}

// Moves the cursor to 0, so a long path shows its start. Keeps both the shown text and the
// original bytes for EditText.
void QtMainWindow::SetEditText(EditBox box, const std::string& text) {
  const QString shown = ToQt(text);
  EditOf(box)->setText(shown);
  EditOf(box)->setCursorPosition(0);
  edit_bytes_[box] = {shown, text};
}

// While the shown text is still what SetEditText set, the original bytes are returned. A single
// byte 0xE9, shown as "é", reads back as that one byte rather than its two-byte UTF-8 form. Text
// the operator edited comes back as UTF-8.
std::string QtMainWindow::EditText(EditBox box) const {
  const QString shown = EditOf(box)->text();
  auto it = edit_bytes_.find(box);
  if (it != edit_bytes_.end() && it->second.first == shown) return it->second.second;
  return shown.toStdString();
}

// JobRunning reads the Exit button's state, so disabling these controls also makes closing the
// window ask first.
void QtMainWindow::SetControlsEnabled(bool enabled) {
  cbPort_->setEnabled(enabled);
  bbFileOpen_->setEnabled(enabled);
  bbExit_->setEnabled(enabled);
}

void QtMainWindow::SetConnectButton(bool visible, const std::string& caption) {
  bbConnect_->setText(ToQt(caption));
  bbConnect_->setVisible(visible);
}

// clear() removes the old entries and the selection. The opened list is made as wide as the widest
// entry plus 40 px.
void QtMainWindow::SetPortItems(const std::vector<std::string>& items) {
  cbPort_->clear();
  int widest = 0;
  for (const auto& item : items) {
    cbPort_->addItem(ToQt(item));
    widest = std::max(widest, cbPort_->fontMetrics().horizontalAdvance(ToQt(item)));
  }
  // Long device paths are shown whole in the opened list.
  cbPort_->view()->setMinimumWidth(widest + 40);
}

void QtMainWindow::SetPortIndex(int index) {
  // Any index outside the list, negative or too large, becomes -1: no selection.
  cbPort_->setCurrentIndex(index >= 0 && index < cbPort_->count() ? index : -1);
}

int QtMainWindow::PortIndex() const {
  return cbPort_->currentIndex();
}

std::string QtMainWindow::PortText() const {
  // With no selection, the empty string is returned.
  return cbPort_->currentIndex() < 0 ? std::string() : cbPort_->currentText().toStdString();
}

void QtMainWindow::SetCaption(const std::string& text) {
  setWindowTitle(ToQt(text));
}

// An empty icon removes the one the session set on the window.
void QtMainWindow::ClearIcon() {
  setWindowIcon(QIcon());
}

void QtMainWindow::Beep() {
  QApplication::beep();
}

// Returns a new vector of the sixteen texts each call, in this order.
std::vector<std::string> QtMainWindow::LogoTexts() {
  return {"Steady and Sturdy",
          "TRIDELMORE",
          "ELBU",
          "FROSTINA",
          "Clarity in Motion",
          "MORIVANE",
          "VORTAQ",
          "FACTORY ONLY",
          "Connected !",
          "Downloading...",
          "UnCompressing...",
          "FLASH writing...!",
          "Upgrade End!",
          "FLASH Write error !",
          "Flash CRC Error !!!",
          "Disconnected !"};
}

}  // namespace stb::qt
