/*
 * Runs several ports at once in one station window, a grid of fixed-size panels with one panel per
 * serial port or simulated box, each acting as the display of its own controller.
 * RunStationIfAsked decides whether the station applies; when only one port or box is asked for,
 * it rewrites the options so the single-port window runs instead. Otherwise it builds a
 * QtStationSession, which starts the simulated boxes, builds the window, reads the settings once
 * and gives each port a copy, then wires one StationPort to each panel. Start shows the window and
 * posts each port's start to the window thread. Closing the window goes through OnClose to Close,
 * which saves only the first port's settings; the destructor detaches every panel before the ports
 * are destroyed.
 */
#include "ui/qt/QtStation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <ostream>
#include <system_error>

#include "app/JobLog.h"
#include "app/StationPlan.h"
#include "app/StationPort.h"
#include "main/Paths.h"
#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "main/SettingsStore.h"
#include "sim/BoxSim.h"
#include "ui/qt/QtApp.h"
#include "ui/qt/QtMainWindow.h"
#include "ui/qt/QtWindowThread.h"

namespace stb::qt {

namespace {

constexpr const char* kProgram = "stbupgrade";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kGridSpacing = 6;                // px between panels
constexpr int kLogoPixelSize = 22;             // px, the panel's logo status text
constexpr int kSmallPixelSize = 11;            // px, the panel's other texts
constexpr int kCountsWidth = 110;              // px, the panel's success and failure counts
constexpr int kConsoleWidth = 560;             // px, a port's console window
constexpr int kConsoleHeight = 420;            // px
constexpr int kScreenshotSettleMs = 300;       // lets the last updates paint
constexpr int kScreenshotTimeoutMs = 180'000;  // grabs anyway when jobs do not end

// Only the three channels are copied, so the colour is always opaque.
QColor ToColor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

// QLabel draws its text in the WindowText role, so changing that role recolours the text without
// touching the background.
void SetTextColor(QWidget* w, QColor color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color);
  w->setPalette(pal);
}

}  // namespace

// Starts from a near-square grid and widens it only while the rows it needs exceed the rows that
// fit, never past the columns that fit. Example: 10 panels, 8 columns and 2 rows fitting:
// ceil(sqrt(10)) = 4 columns need 3 rows, so the grid widens to 5, which needs 2 rows and stops.
// When even the widest grid has too many rows, the extra rows are left to the window's scroll
// area. One panel or none always gives 1 column, and a fitting_columns of 0 or less counts as 1.
int StationColumns(int panels, int fitting_columns, int fitting_rows) {
  if (panels <= 1) return 1;
  const int widest = std::max(1, std::min(fitting_columns, panels));
  int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(panels))));
  while (columns < widest && (panels + columns - 1) / columns > fitting_rows) ++columns;
  return std::min(columns, widest);
}

// ---- StationPanel ----

StationPanel::StationPanel(const std::string& port, QtWindowThread& thread, QWidget* parent)
    : QFrame(parent), thread_(thread) {
  // The panel is named after its port, so each panel in the grid can be found by its device.
  setObjectName(ToQt(port));
  setFrameShape(QFrame::StyledPanel);
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  setToolTip("Click to open the console of " + ToQt(port));
  // Child labels and buttons take this 11 px font unless they are given their own.
  QFont small = font();
  small.setPixelSize(kSmallPixelSize);
  setFont(small);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);

  auto* head = new QHBoxLayout;
  name_ = new QLabel(this);
  name_->setObjectName("portName");
  QFont bold = small;
  bold.setBold(true);
  name_->setFont(bold);
  // A long device path keeps its start and its end, which tell ports apart.
  name_->setText(
      QFontMetrics(bold).elidedText(ToQt(port), Qt::ElideMiddle, kWidth - kCountsWidth - 20));
  name_->setToolTip(ToQt(port));
  counts_ = new QLabel("OK 0  Failed 0", this);
  counts_->setObjectName("counts");
  counts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  head->addWidget(name_, 1);
  head->addWidget(counts_);
  layout->addLayout(head);

  lblLogoName_ = new QLabel("Steady and Sturdy", this);
  lblLogoName_->setObjectName("lblLogoName");
  lblLogoName_->setAlignment(Qt::AlignCenter);
  // Without auto-fill the palette's Window colour is not painted, and SetLogoLook's background
  // would never show.
  lblLogoName_->setAutoFillBackground(true);
  lblLogoName_->setFixedHeight(36);
  QFont logo("DejaVu Serif");
  logo.setStyleHint(QFont::Serif);
  logo.setBold(true);
  logo.setItalic(true);
  logo.setPixelSize(kLogoPixelSize);
  lblLogoName_->setFont(logo);
  // The band starts grey with white text until the controller sets the edition's look.
  SetLogoLook(true, colors::kGrey, colors::kWhite);
  layout->addWidget(lblLogoName_);

  Label3_ = new QLabel("???", this);
  Label3_->setObjectName("Label3");
  Label3_->setFont(bold);
  layout->addWidget(Label3_);

  // Builds one captioned bar row and writes the new widgets back through the reference parameters,
  // so the members are set once it returns. The 0..100 range matches the percentages SetProgress
  // receives.
  auto bar_row = [&](const char* caption_name, const char* caption, const char* bar_name,
                     QLabel*& caption_label, QProgressBar*& bar) {
    auto* row = new QHBoxLayout;
    caption_label = new QLabel(caption, this);
    caption_label->setObjectName(caption_name);
    caption_label->setFixedWidth(76);
    bar = new QProgressBar(this);
    bar->setObjectName(bar_name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(16);
    row->addWidget(caption_label);
    row->addWidget(bar, 1);
    layout->addLayout(row);
  };
  bar_row("lableDownLoad", "DownLoad", "pb1", lableDownLoad_, pb1_);
  bar_row("lableFlashWrite", "Flash Write", "pb2", lableFlashWrite_, pb2_);

  result_ = new QLabel("Last: -", this);
  result_->setObjectName("lastResult");
  layout->addWidget(result_);
  notice_ = new QLabel(this);
  notice_->setObjectName("notice");
  SetTextColor(notice_, QColor(176, 0, 0));
  layout->addWidget(notice_);

  auto* buttons = new QHBoxLayout;
  enter_ = new QPushButton("Enter", this);
  enter_->setObjectName("enterButton");
  enter_->setToolTip("The Enter key of this port: reconnects it once it is off");
  enter_->setAutoDefault(false);
  connect(enter_, &QPushButton::clicked, this,
          [this] { Run([](TMainFrm& f) { f.FormKeyPress('\r'); }); });
  auto* console = new QPushButton("Console", this);
  console->setObjectName("consoleButton");
  console->setAutoDefault(false);
  connect(console, &QPushButton::clicked, this, [this] { OpenConsole(); });
  buttons->addStretch(1);
  buttons->addWidget(enter_);
  buttons->addWidget(console);
  layout->addLayout(buttons);

  // The console is a separate top-level window with no Qt parent, owned by the panel through the
  // unique_ptr. Because it has no parent, the station window closes it by hand when it closes.
  console_window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  console_window_->setObjectName("console");
  console_window_->setWindowTitle(ToQt(port) + " - MEMO");
  console_window_->resize(kConsoleWidth, kConsoleHeight);
  auto* console_layout = new QVBoxLayout(console_window_.get());
  Memo2_ = new ConsolePane(console_window_.get());
  Memo2_->setObjectName("Memo2");
  // Every key typed in the console goes to this port's controller as a key press.
  Memo2_->OnKey = [this](char key) { Run([key](TMainFrm& f) { f.FormKeyPress(key); }); };
  console_layout->addWidget(Memo2_);
}

StationPanel::~StationPanel() = default;

void StationPanel::Run(const std::function<void(TMainFrm&)>& handler) {
  // Before Attach, and after the session detaches the panel, clicks and keys do nothing.
  if (!frm_) return;
  thread_.RunReported([&] { handler(*frm_); });
}

void StationPanel::OpenConsole() {
  console_window_->show();
  console_window_->raise();
  console_window_->activateWindow();
  Memo2_->setFocus();
}

void StationPanel::mouseReleaseEvent(QMouseEvent* event) {
  // Opens the console only when the left button is released inside the panel, so a press dragged
  // out of it does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    OpenConsole();
  }
  QFrame::mouseReleaseEvent(event);
}

void StationPanel::ShowJobs(const StationJobTracker& jobs) {
  // The counts are refreshed on every call; the last-result line changes only once a job exists.
  counts_->setText(QString("OK %1  Failed %2").arg(jobs.Succeeded()).arg(jobs.Failed()));
  if (const auto& last = jobs.LastJob()) {
    result_->setText("Last: " + ToQt(JobText(*last)));
    SetTextColor(result_,
                 last->outcome == JobOutcome::Succeeded ? QColor(0, 128, 0) : QColor(176, 0, 0));
  }
}

void StationPanel::ShowNotice(const std::string& text) {
  notice_->setText(ToQt(text));
  notice_->setToolTip(ToQt(text));
}

QLabel* StationPanel::LabelOf(Label label) const {
  switch (label) {
    case Label::lableDownLoad:
      return lableDownLoad_;
    case Label::lableFlashWrite:
      return lableFlashWrite_;
    case Label::Label3:
      return Label3_;
    case Label::lblLogoName:
      return lblLogoName_;
    case Label::labelFileSize:
      // Callers check for null, so texts and colours for the byte counts are dropped quietly.
      return nullptr;  // the panel has no room for the byte counts
  }
  // Reached only for a value outside the listed labels.
  return nullptr;
}

void StationPanel::AppendConsoleLine(const std::string& line) {
  Memo2_->appendPlainText(ToQt(line));
  QScrollBar* bar = Memo2_->verticalScrollBar();
  // Keeps the newest line in view after each append.
  bar->setValue(bar->maximum());
  // The line is passed on only after it is shown; the session forwards it to its port.
  if (OnConsoleLine) OnConsoleLine(line);
}

void StationPanel::SetConsoleColor(Rgb color) {
  QPalette pal = Memo2_->palette();
  pal.setColor(QPalette::Text, ToColor(color));
  Memo2_->setPalette(pal);
}

void StationPanel::SetLabelText(Label label, const std::string& text) {
  QLabel* l = LabelOf(label);
  if (!l) return;
  // Every label except the box line takes the whole text unchanged.
  if (label != Label::Label3) {
    l->setText(ToQt(text));
    return;
  }
  // The box line is longer than a panel: the panel shows its start, the
  // tooltip and the console all of it.
  const QString whole = ToQt(text);
  // Leaves 16 px of the panel's width for the frame and margins.
  l->setText(l->fontMetrics().elidedText(whole, Qt::ElideRight, kWidth - 16));
  l->setToolTip(whole);
}

void StationPanel::SetLabelColor(Label label, Rgb color) {
  if (QLabel* l = LabelOf(label)) SetTextColor(l, ToColor(color));
}

void StationPanel::SetLogoLook(bool visible, Rgb background, Rgb font) {
  // The panel keeps its status band in place when the edition hides the
  // logo; the band then shows no text.
  QPalette pal = lblLogoName_->palette();
  pal.setColor(QPalette::Window, ToColor(background));
  // Hiding the text by painting it in the background colour keeps the band's height and place in
  // the layout.
  pal.setColor(QPalette::WindowText, visible ? ToColor(font) : ToColor(background));
  lblLogoName_->setPalette(pal);
}

void StationPanel::SetProgress(ProgressBar bar, int percent) {
  (bar == ProgressBar::pb1 ? pb1_ : pb2_)->setValue(percent);
}

// The panel has no edit widgets, so the text is only stored, and the controller can read back
// exactly what it set.
void StationPanel::SetEditText(EditBox box, const std::string& text) {
  edits_[box] = text;
}

std::string StationPanel::EditText(EditBox box) const {
  auto it = edits_.find(box);
  // A box that was never set reads as empty.
  return it == edits_.end() ? std::string() : it->second;
}

// The panel's controls stay enabled whatever the controller asks.
void StationPanel::SetControlsEnabled(bool) {}

// The caption is ignored; only the bold Enter shows that the port can be reconnected.
void StationPanel::SetConnectButton(bool visible, const std::string&) {
  // Shown while the port is off: then Enter reconnects it.
  QFont f = enter_->font();
  f.setBold(visible);
  enter_->setFont(f);
}

void StationPanel::SetPortItems(const std::vector<std::string>& items) {
  port_items_ = items;
  // An index that no longer fits the shorter list is cleared to -1, meaning no port.
  if (port_index_ >= static_cast<int>(port_items_.size())) port_index_ = -1;
}

void StationPanel::SetPortIndex(int index) {
  // Out-of-range indexes select nothing: with 3 items, SetPortIndex(3) leaves -1.
  port_index_ = (index >= 0 && index < static_cast<int>(port_items_.size())) ? index : -1;
}

std::string StationPanel::PortText() const {
  // With no port selected the text is empty.
  return port_index_ >= 0 ? port_items_[static_cast<std::size_t>(port_index_)] : std::string();
}

void StationPanel::SetCaption(const std::string& text) {
  // Only the first panel is given OnCaption by the session, so the other panels' captions go
  // nowhere.
  if (OnCaption) OnCaption(text);
}

void StationPanel::Beep() {
  QApplication::beep();
}

// ---- QtStationWindow ----

QtStationWindow::QtStationWindow(const std::vector<std::string>& ports, QtWindowThread& thread)
    : QWidget(nullptr, Qt::Window) {
  setObjectName("Station");
  setWindowTitle("UPGRADE (V2.21)");
  auto* grid_widget = new QWidget;
  auto* grid = new QGridLayout(grid_widget);
  grid->setSpacing(kGridSpacing);
  grid->setContentsMargins(kGridSpacing, kGridSpacing, kGridSpacing, kGridSpacing);

  const int cell_width = StationPanel::kWidth + kGridSpacing;
  const int cell_height = StationPanel::kHeight + kGridSpacing;
  // Used when there is no primary screen.
  QRect screen(0, 0, 1280, 800);
  if (QScreen* s = QApplication::primaryScreen()) screen = s->availableGeometry();
  const int panels = static_cast<int>(ports.size());
  // 40 px of width and 80 px of height are held back from the screen before counting the panels
  // that fit.
  const int columns = StationColumns(panels, std::max(1, (screen.width() - 40) / cell_width),
                                     std::max(1, (screen.height() - 80) / cell_height));
  for (int i = 0; i < panels; ++i) {
    auto* panel = new StationPanel(ports[static_cast<std::size_t>(i)], thread, grid_widget);
    // Panels fill the grid row by row in port order.
    grid->addWidget(panel, i / columns, i % columns);
    panels_.push_back(panel);
  }

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("grid");
  scroll->setWidget(grid_widget);
  // The grid keeps its natural size; when the window is smaller, the scroll area shows scroll
  // bars.
  scroll->setWidgetResizable(false);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // Rounds up: 10 panels in 4 columns take 3 rows.
  const int rows = (panels + columns - 1) / columns;
  const QSize wanted(columns * cell_width + kGridSpacing + 2,
                     rows * cell_height + kGridSpacing + 2);
  // The window never grows past the available screen; the rest of the grid scrolls.
  resize(std::min(wanted.width(), screen.width()), std::min(wanted.height(), screen.height()));
}

QtStationWindow::~QtStationWindow() = default;

void QtStationWindow::closeEvent(QCloseEvent* event) {
  if (OnClose) OnClose();
  // The console windows have no parent, so without this they would stay open after the station
  // closes.
  for (StationPanel* panel : panels_) panel->ConsoleWindow().close();
  event->accept();
}

// ---- QtStationSession ----

QtStationSession::QtStationSession(const ProgramOptions& options, std::vector<std::string> ports,
                                   EditionConfig edition)
    : options_(options),
      job_log_(std::make_unique<JobLog>(options_, job_log_error_)),
      thread_(std::make_unique<QtWindowThread>()) {
  // Each simulated box's pseudo-terminal is appended after the ports named, so its panel comes
  // after theirs. A box that cannot start throws std::system_error, which RunStationIfAsked
  // reports.
  for (const auto& profile : options_.boxes) {
    boxes_.push_back(std::make_unique<sim::BoxSim>(*sim::ProfileByName(profile)));
    ports.push_back(boxes_.back()->OpenPty());
    boxes_.back()->Start();
  }
  window_ = std::make_unique<QtStationWindow>(ports, *thread_);
  window_->setWindowIcon(ToolIcon());
  // The thread's messages appear over the station window, with the program's name as title.
  thread_->SetMessageParent(window_.get());
  thread_->SetMessageTitle(kProgram);

  // Each port's start-up makes its image's directory current: names given
  // relative to where the program started mean the same files for every port.
  const std::string start_directory = CurrentDirectory();
  // Read once for every port.
  SettingsStore read(
      AbsolutePath(options_.settings.value_or(DefaultSettingsPath()), start_directory));
  try {
    read.Load();
  } catch (const std::exception& e) {
    // The failure is recorded, so Close later skips saving; the error text appears on the first
    // panel.
    settings_unreadable_ = true;
    window_->Panel(0).ShowNotice(e.what());
  }

  // One start time is shared by every port's job tracker.
  const auto start = StationJobTracker::Clock::now();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    StationPanel& panel = window_->Panel(i);
    // Each port gets its own copy of the loaded settings, so no port's changes reach another's;
    // only the first copy is ever saved.
    stores_.push_back(std::make_unique<SettingsStore>(read));
    ports_.push_back(
        std::make_unique<StationPort>(ports[i], panel, *thread_, edition, *stores_.back(), start));
    StationPort& port = *ports_.back();
    port.Frm().settings.StartDirectory = start_directory;
    port.Frm().settings.SettingsPath = options_.settings.value_or("");
    port.Frm().settings.SettingsUnreadable = settings_unreadable_;
    job_log_->Attach(port.Frm());
    // Any port's controller closing its window closes the whole station.
    port.Frm().CloseWindow = [this] { window_->close(); };
    port.OnNotice = [&panel](const std::string& text) { panel.ShowNotice(text); };
    // As in the single-port window: the reason goes to the port's console.
    port.OnPortOpenFailed = [&panel](const std::string& device, const std::string& reason) {
      for (const auto& line : PortOpenFailureAdvice(device, reason)) panel.AppendConsoleLine(line);
    };
    // The panel and the port are captured by reference; both live until the session's destructor.
    port.OnJobEnded = [this, &panel, &port](const StationJob& job) {
      panel.ShowJobs(port.Jobs());
      if (OnJobEnded) OnJobEnded(job);
    };
    panel.OnConsoleLine = [&port](const std::string& line) { port.ConsoleLine(line); };
    if (i == 0) {
      // The port count is captured by value so that the title can show it.
      panel.OnCaption = [this, n = ports.size()](const std::string& caption) {
        window_->setWindowTitle(ToQt(caption) + QString(" - station of %1 ports").arg(n));
      };
    }
    if (options_.auto_reconnect) port.EnableAutoReconnect();
    // Attached last, so the panel's buttons and keys reach the controller only once all its
    // callbacks are set.
    panel.Attach(&port.Frm());
  }
  // Closing the window runs Close on the window thread, with any failure reported there.
  window_->OnClose = [this] { thread_->RunReported([this] { Close(); }); };
}

QtStationSession::~QtStationSession() {
  // Cleared first, so the window closing during teardown cannot call Close on a session that is
  // being dismantled.
  window_->OnClose = nullptr;
  for (std::size_t i = 0; i < ports_.size(); ++i) window_->Panel(i).Attach(nullptr);
  // A job still running when the window goes is recorded as its port goes.
  job_log_->Detach();
  ports_.clear();
  job_log_->Finish();
  // The boxes stop only after the ports that use them are gone.
  for (auto& box : boxes_) box->Stop();
}

void QtStationSession::Start() {
  window_->show();
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    // Each port's start is posted to the window thread after the window is shown.
    thread_->Post([this, i] { ports_[i]->Start(options_.file); });
  }
}

// True once every port has recorded its first job; also true when there are no ports.
bool QtStationSession::AllEnded() const {
  for (const auto& port : ports_) {
    if (!port->Jobs().FirstJob()) return false;
  }
  return true;
}

void QtStationSession::Close() {
  // With no ports there is no controller to close or settings to save.
  if (ports_.empty()) return;
  // The station is one window: its first port's controller writes the
  // settings, which are saved once.
  StationPort& first = *ports_.front();
  first.Frm().FormClose();
  // Settings that failed to load are never saved, so the unreadable file is left as it is.
  if (first.Frm().settings.SettingsUnreadable) return;
  try {
    stores_.front()->Save();
  } catch (const std::exception& e) {
    thread_->ShowMessage(e.what());
  }
}

std::optional<int> RunStationIfAsked(ProgramOptions& options, const EditionConfig& edition,
                                     std::ostream& err) {
  // Not a station run: the caller goes on with its normal start-up.
  if (!IsStation(options)) return std::nullopt;
  std::vector<std::string> ports = options.station;
  if (options.station_all) {
    // The detected adapters replace any ports named.
    ports = AdapterPorts(PresentSerialDevices());
    if (ports.empty()) {
      err << kProgram << ": no USB or ACM serial adapters found" << std::endl;
      return kExitFailed;
    }
  }
  // One port: the single-port window, unchanged.
  if (options.boxes.size() == 1) {
    // Exactly one simulated box becomes a plain simulation; any ports named in the station list
    // are not used.
    options.simulate = options.boxes.front();
    options.boxes.clear();
    return std::nullopt;
  }
  // A single real port with no boxes runs the single-port window on that port.
  if (options.boxes.empty() && ports.size() == 1) {
    options.port = ports.front();
    options.station.clear();
    options.station_all = false;
    return std::nullopt;
  }

  std::unique_ptr<QtStationSession> session;
  try {
    session = std::make_unique<QtStationSession>(options, ports, edition);
  } catch (const std::system_error& e) {
    err << kProgram << ": cannot start a simulated box: " << e.what() << std::endl;
    return kExitFailed;
  }
  // A job log that could not be opened stops the run before the window is shown.
  if (!session->JobLogError().empty()) {
    err << kProgram << ": " << session->JobLogError() << std::endl;
    return kExitFailed;
  }
  int status = kExitOk;
  if (options.screenshot) {
    // Grabbed once every port's first job has ended.
    auto take = [&session, &status, path = *options.screenshot] {
      QTimer::singleShot(kScreenshotSettleMs, &session->Window(), [&session, &status, path] {
        if (!session->Window().grab().save(QString::fromStdString(path), "PNG")) {
          status = kExitFailed;
        }
        session->Window().close();
        QApplication::exit(status);
      });
    };
    // The shared flag lets only the first of a job ending and the timeout take the screenshot;
    // whichever comes later returns at once.
    auto taken = std::make_shared<bool>(false);
    session->OnJobEnded = [&session, take, taken](const StationJob&) {
      if (*taken || !session->AllEnded()) return;
      *taken = true;
      take();
    };
    QTimer::singleShot(kScreenshotTimeoutMs, &session->Window(), [&status, take, taken] {
      if (*taken) return;
      *taken = true;
      // A grab forced by the timeout still counts as a failed run.
      status = kExitFailed;
      take();
    });
  }
  session->Start();
  const int loop_status = QApplication::exec();
  // In screenshot mode the status set by the grab or the timeout is returned, not the event
  // loop's.
  return options.screenshot ? status : loop_status;
}

}  // namespace stb::qt
