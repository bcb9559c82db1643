/*
 * Starts the desktop program. It parses the options and creates a QApplication that gets none of
 * them. It then either returns the station grid's status or builds one QtSession, which wires the
 * window thread, main window, serial component, job log, controller and, if asked for, the
 * simulated box. The session's start-up is posted to the event loop, and the loop runs until the
 * window closes. StopRequest lets another thread close the window and keeps a request made before
 * the session exists. With a screenshot path, a finished job or a timeout grabs the window as a
 * PNG and ends the loop with the result.
 */
#include "ui/qt/QtApp.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>
#include <cerrno>
#include <mutex>
#include <ostream>

#include "app/BuildConfig.h"
#include "app/JobLog.h"
#include "main/JobOutcome.h"
#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "serial/ScComm.h"
#include "sim/BoxSim.h"
#include "ui/qt/QtMainWindow.h"
#include "ui/qt/QtStation.h"
#include "ui/qt/QtWindowThread.h"

namespace stb::qt {

namespace {

// Used in the usage text, as the application and desktop file name, as the message box title and
// as the prefix of error lines.
constexpr const char* kProgram = "stbupgrade";
constexpr int kExitOk = 0;
// Returned when the transcript cannot be written, when the screenshot fails to save, and when the
// screenshot is taken without a successful job.
constexpr int kExitFailed = 1;
constexpr int kScreenshotSettleMs = 300;       // lets the last updates paint
constexpr int kScreenshotTimeoutMs = 120'000;  // grabs anyway when no job ends

}  // namespace

std::optional<std::string> ParseGuiOptions(const std::vector<std::string>& args, GuiOptions& o) {
  return ParseProgramOptions(args, ProgramKind::Desktop, o);
}

std::string GuiUsage() {
  // The profile list comes from SimulatedBoxNames, so the usage always names the built-in
  // profiles.
  const std::string names = SimulatedBoxNames();
  return std::string("Usage: ") + kProgram +
         " [OPTIONS] [FILE]\n"
         "Upgrades a set-top box's firmware over a serial line.\n"
         "\n"
         "  FILE                  the image file to load at start-up\n"
         "  --settings PATH       the settings file (default: "
         "$XDG_CONFIG_HOME/stbupgrade/settings.ini,\n"
         "                        else ~/.config/stbupgrade/settings.ini)\n"
         "  --port NAME           the serial port to use: COM1..COM10 or a device path\n"
         "  --simulate[=PROFILE]  play against the built-in simulated box on a pseudo-terminal\n"
         "                        (profiles: " +
         names +
         ")\n"
         "  --station PORT,PORT,...  one panel per port in a grid ('all': every USB/ACM adapter)\n"
         "  --boxes N|PROFILE,...  with --simulate: N simulated boxes, or one per profile\n"
         "  --auto-reconnect      reopen a station's port after each job without Enter\n"
         "  --records PATH        the job records database (default: "
         "$XDG_DATA_HOME/stbupgrade/records.sqlite,\n"
         "                        else ~/.local/share/stbupgrade/records.sqlite)\n"
         "  --no-records          keep no job records\n"
         "  --transcript FILE     write every byte on the line, both directions, with its time\n"
         "  --help, --version\n"
         "\n"
         "Exit status: 0 when the window was closed, 2 bad options.\n";
}

// Draws the same picture on a 64-unit grid scaled to each pixmap; 16 px uses the factor 16/64 =
// 0.25. The icon holds five sizes, and Qt picks the nearest one for each use.
QIcon ToolIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    QPixmap pm(size, size);
    // A transparent fill leaves the corners around the rounded box see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // A receiver box with an arrow going into it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(32, 96, 128));
    p.drawRoundedRect(QRectF(4, 30, 56, 26), 5, 5);
    p.setBrush(QColor(120, 255, 160));
    p.drawEllipse(QPointF(50, 43), 3.5, 3.5);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawRect(QRectF(12, 40, 24, 6));
    p.setBrush(QColor(240, 140, 30));
    // The arrow's stem runs from x 26 to 38 and its head from 18 to 46 at y 16. Its tip at (32,
    // 28) stops just above the box's top edge at y 30.
    QPolygonF arrow;
    arrow << QPointF(26, 4) << QPointF(38, 4) << QPointF(38, 16) << QPointF(46, 16)
          << QPointF(32, 28) << QPointF(18, 16) << QPointF(26, 16);
    p.drawPolygon(arrow);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

void PrepareApplication(QApplication& app) {
  // QStyleFactory::create returns null when the style is not available, and the platform's default
  // style then stays.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  app.setApplicationName(kProgram);
  app.setApplicationVersion(build::kVersion);
  app.setDesktopFileName(kProgram);
  app.setWindowIcon(ToolIcon());
}

// The members are built in dependency order. The window thread comes first, because the window,
// the serial component and the controller all take it. The controller gets the job log's channel
// and is attached back to the log only once it exists. Members are destroyed in reverse order, so
// the controller goes before the job log it uses.
QtSession::QtSession(const GuiOptions& options, EditionConfig edition)
    : options_(options), thread_(std::make_unique<QtWindowThread>()) {
  // The mode menu is built only for an edition that is not a normal user build.
  window_ = std::make_unique<QtMainWindow>(*thread_, !edition.NormalUserBuild);
  window_->setWindowIcon(ToolIcon());
  thread_->SetMessageParent(window_.get());
  thread_->SetMessageTitle(kProgram);
  comm_ = std::make_unique<TScComm>(*thread_);
  ConfigureToolChannel(*comm_);
  job_log_ = std::make_unique<JobLog>(options_, *comm_, job_log_error_);
  frm_ = std::make_unique<TMainFrm>(*window_, *thread_, job_log_->Channel(), std::move(edition));
  job_log_->Attach(*frm_);
  // Runs only after construction, by which time frm_ is set, so a channel failure reaches the
  // controller's report.
  comm_->SetExceptionReport([this](const std::string& text) { frm_->ReportChannelFailure(text); });
  frm_->settings.SettingsPath = options_.settings.value_or("");
  if (options_.port) frm_->settings.PortOverride = *options_.port;
  // The simulated box's pseudo-terminal path is set after any --port, so it replaces that port.
  if (options_.simulate) {
    box_ = std::make_unique<sim::BoxSim>(*sim::ProfileByName(*options_.simulate));
    frm_->settings.PortOverride = box_->OpenPty();
    box_->Start();
  }
  frm_->CloseWindow = [this] { window_->close(); };
  frm_->OnPortOpenFailed = [this](const std::string& device, const std::string& reason) {
    // Each line of advice for the failed port goes straight into the console pane.
    for (const auto& line : PortOpenFailureAdvice(device, reason)) window_->AppendConsoleLine(line);
  };
  // The window is attached last, so its events reach the controller only once all the callbacks
  // are wired.
  window_->Attach(frm_.get());
}

// The window is detached first, so events arriving during teardown no longer reach the controller.
// The port is closed before the simulated box stops.
QtSession::~QtSession() {
  window_->Attach(nullptr);
  comm_->Close();
  if (box_) box_->Stop();
}

// Posting lets any thread call this: the window is only touched later, on the window thread.
void QtSession::RequestClose() {
  // A signal is no operator at the window: nobody is there to answer the
  // question a running job asks, so the window closes as asked.
  thread_->Post([this] {
    // Replaces the question with an automatic yes, so closeEvent accepts the close even while a
    // job runs.
    window_->ConfirmCloseDuringJob = [] { return true; };
    window_->close();
  });
}

void QtSession::Start() {
  // Start-up sets the edition's caption and labels: the window is shown
  // only after it, so the resource's caption never flashes.
  thread_->Post([this] {
    // The controller's start-up runs on the window thread with the FILE argument, if one was
    // given.
    frm_->FormCreate(options_.file);
    window_->show();
  });
}

// The flag is set under the lock before the session is checked. A session attached later still
// sees the request in Attach.
void StopRequest::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = true;
  if (session_) session_->RequestClose();
}

// Attach(nullptr) detaches the session but keeps the flag. A request is acted on by whichever of
// Request and Attach runs second.
void StopRequest::Attach(QtSession* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_ = session;
  if (session_ && requested_) session_->RequestClose();
}

int RunGuiProgram(int argc, char** argv, EditionConfig edition, std::ostream& out,
                  std::ostream& err, StopRequest* stop) {
  GuiOptions options;
  // ParseOrAnswer returns a status when the program should end now: after help, version or bad
  // options.
  if (auto status =
          ParseOrAnswer(std::vector<std::string>(argv + 1, argv + argc), ProgramKind::Desktop,
                        kProgram, GuiUsage(), edition.EditionName, out, err, options)) {
    return *status;
  }

  // The program's own options are read above; Qt is given none of them.
  int qt_argc = 1;
  // QApplication keeps a reference to the count, so qt_argc is a local that lives as long as app.
  // A value of 1 shows Qt only the program name.
  QApplication app(qt_argc, argv);
  PrepareApplication(app);
  // The station grid runs in place of the single window and returns its own status before any
  // session is built.
  if (auto status = RunStationIfAsked(options, edition, err)) return *status;
  QtSession session(options, std::move(edition));
  // A stop request closes the window once there is one.
  struct Attach {
    StopRequest* stop;
    QtSession& session;
    Attach(StopRequest* s, QtSession& q) : stop(s), session(q) {
      if (stop) stop->Attach(&session);
    }
    ~Attach() {
      if (stop) stop->Attach(nullptr);
    }
  } attach(stop, session);
  // An unwritable transcript ends the run with status 1 before the window is ever shown.
  if (!session.JobLogError().empty()) {
    err << kProgram << ": " << session.JobLogError() << std::endl;
    return kExitFailed;
  }

  int status = kExitOk;
  // In screenshot mode, the first of three triggers takes the picture: a job outcome in the
  // console, a recognised message, or the timeout. After the settle delay the window is grabbed
  // and saved, closed without the question, and the loop exits with the status.
  if (options.screenshot) {
    bool taken = false;
    // session, taken and status are captured by reference. They live in this frame until app.exec
    // returns, which is after every timer that uses them.
    auto take = [&session, &taken, &status, path = *options.screenshot](bool job_ended) {
      // Later triggers do nothing, so a job ending after the timeout does not grab the window a
      // second time.
      if (taken) return;
      taken = true;
      if (!job_ended) status = kExitFailed;
      QTimer::singleShot(kScreenshotSettleMs, &session.Window(), [&session, &status, path] {
        if (!session.Window().grab().save(QString::fromStdString(path), "PNG"))
          status = kExitFailed;
        // No one is there to answer: a job still running is cut off.
        session.Window().ConfirmCloseDuringJob = [] { return true; };
        session.Window().close();
        QApplication::exit(status);
      });
    };
    session.Window().OnConsoleLine = [take](const std::string& line) {
      // Any console outcome takes the screenshot, but only JobOutcome::Succeeded leaves the status
      // at 0.
      if (auto outcome = JobOutcomeOfConsoleLine(line)) take(*outcome == JobOutcome::Succeeded);
    };
    session.Thread().OnMessage = [take](const std::string& text) {
      // Any message that JobOutcomeOfMessage recognises counts as a finished job and leaves the
      // status unchanged.
      if (JobOutcomeOfMessage(text)) take(true);
    };
    // After 120 s without an outcome, the screenshot is taken anyway and the status becomes 1.
    QTimer::singleShot(kScreenshotTimeoutMs, &session.Window(), [take] { take(false); });
  }
  session.Start();
  const int loop_status = app.exec();
  // Without a screenshot the result is always kExitOk, whatever exec returned. With one, it is the
  // status passed to QApplication::exit.
  return options.screenshot ? loop_status : status;
}

}  // namespace stb::qt
