/*
 * Runs the headless command-line front end. After the options are parsed, a station run is handed
 * to HeadlessStation; otherwise one TMainFrm is wired to a HeadlessView, a HeadlessLoop and a
 * TScComm, with an optional simulated box supplying the port. A reader thread turns each input
 * line into a task posted to the loop, where Execute maps it to the form's clicks and key presses.
 * Shared guards, under a mutex, the loop pointer and the stop callback, so RequestStop and the
 * reader reach the loop only while it runs, and a stop requested early is replayed once the
 * callback is installed. After the loop ends, Run drains queued output, finishes the job log,
 * closes the port and reports the simulated box's violations.
 */
#include "app/CliApp.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "app/JobLog.h"
#include "app/NoAnswerWatch.h"
#include "app/ProgramOptions.h"
#include "app/SimulatedBox.h"
#include "app/Station.h"
#include "main/JobOutcome.h"
#include "main/Paths.h"
#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "main/SettingsStore.h"
#include "serial/ScComm.h"
#include "ui/HeadlessLoop.h"
#include "ui/HeadlessView.h"

namespace stb {

namespace {

// Prefixes every line this front end writes to standard error.
constexpr const char* kProgram = "stbupgrade-cli";
constexpr int kExitOk = 0;
constexpr int kExitJobFailed = 1;
// This is the carriage-return code, which the form takes as the Enter key.
constexpr char kEnterKey = 13;
constexpr int kNoAnswerCheckMs = 250;  // how often the no-answer watch looks
constexpr auto kDrainTimeout = std::chrono::milliseconds(500);  // queued bytes at the end
// How often the final drain checks the output count.
constexpr auto kDrainPoll = std::chrono::milliseconds(2);

}  // namespace

// Prefixes each advice line with the program name and joins the lines with newlines. For example,
// the lines "a" and "b" give "stbupgrade-cli: a\nstbupgrade-cli: b". Empty advice gives nullopt,
// so the caller prints nothing.
std::optional<std::string> CliPortAdvice(const std::string& device, const std::string& reason) {
  const auto lines = PortOpenFailureAdvice(device, reason);
  if (lines.empty()) return std::nullopt;
  std::string hint;
  for (const auto& line : lines) {
    if (!hint.empty()) hint += '\n';
    hint += kProgram;
    hint += ": ";
    hint += line;
  }
  return hint;
}

// The window's console invites the Enter key once the port is off; a
// program about to end does not read it.
constexpr std::string_view kReconnectInvitation = " (\"Enter\" key to reconnect.)";

// Removes the invitation only when the line ends with it exactly. For example, "X (\"Enter\" key
// to reconnect.)" gives "X", and any other line is returned unchanged.
std::string WithoutReconnectInvitation(const std::string& line) {
  if (line.size() >= kReconnectInvitation.size() &&
      line.compare(line.size() - kReconnectInvitation.size(), kReconnectInvitation.size(),
                   kReconnectInvitation) == 0) {
    return line.substr(0, line.size() - kReconnectInvitation.size());
  }
  return line;
}

// One line on standard error naming the job a stop request cuts off.
std::string CutOffWarning(OperationMode mode) {
  // Upgrade and any value not listed both fall through to the firmware warning after the switch.
  switch (mode) {
    case OperationMode::DbToPc:
      return std::string(kProgram) +
             ": stopped during the database upload: the database file was not written";
    case OperationMode::DbToStb:
      return std::string(kProgram) +
             ": stopped during the database download: the box's database is incomplete";
    case OperationMode::Upgrade:
      break;
  }
  return std::string(kProgram) +
         ": stopped during the firmware upgrade: the box is left without working firmware";
}

// The reader thread keeps its own shared_ptr copy, so this mutex and `loop` stay valid for it even
// after Run returns.
struct CliApp::Shared {
  std::mutex mutex;
  HeadlessLoop* loop = nullptr;
  std::function<void()> stop;  // posts the close sequence; set while the loop runs
  bool stop_requested = false;
};

// A progress display is made only when standard error is a terminal. Both output wrappers get
// ClearProgress, which does nothing when there is no display.
CliApp::CliApp(std::istream& in, std::ostream& out, std::ostream& err, EditionConfig edition,
               bool err_is_terminal)
    : in_(in),
      progress_(err_is_terminal ? std::make_unique<TerminalProgress>(err) : nullptr),
      out_(out, [this] { ClearProgress(); }),
      err_(err, [this] { ClearProgress(); }),
      edition_(std::move(edition)),
      shared_(std::make_shared<Shared>()) {}

void CliApp::ClearProgress() {
  if (progress_) progress_->Clear();
}

CliApp::~CliApp() = default;

// The list of simulated profiles comes from SimulatedBoxNames at call time.
std::string CliApp::Usage() {
  const std::string names = SimulatedBoxNames();
  return std::string("Usage: ") + kProgram +
         " [OPTIONS] [FILE]\n"
         "Upgrades a set-top box's firmware over a serial line, headless.\n"
         "\n"
         "  FILE                  the image file to load at start-up\n"
         "  --settings PATH       the settings file (default: " +
         DefaultSettingsPathHelp() +
         ")\n"
         "  --port NAME           the serial port to use: COM1..COM10 or a device path\n"
         "  --trace               also print every other window update as a '#' line\n"
         "  --once                end when the job ends (exit status 0 on success, 1 on failure)\n"
         "  --simulate[=PROFILE]  play against the built-in simulated box on a pseudo-terminal\n"
         "                        (profiles: " +
         names +
         ")\n"
         "  --station PORT,PORT,...  drive many ports at once ('all': every USB/ACM adapter);\n"
         "                        console lines start with their port's name\n"
         "  --boxes N|PROFILE,...  with --simulate: N simulated boxes, or one per profile\n"
         "  --auto-reconnect      reopen a station's port after each job without Enter\n"
         "  --records PATH        the job records database (default: "
         "$XDG_DATA_HOME/stbupgrade/records.sqlite,\n"
         "                        else ~/.local/share/stbupgrade/records.sqlite)\n"
         "  --no-records          keep no job records\n"
         "  --transcript FILE     write every byte on the line, both directions, with its time\n"
         "  --help, --version\n"
         "\n"
         "Standard input takes the operator's actions, one per line:\n"
         "  key TEXT, enter (or an empty line), open PATH, port NAME, connect,\n"
         "  mode upgrade|dbtopc|dbtostb, exit\n"
         "  (in a station, 'PORT ACTION' acts on one port, 'ACTION' on every port)\n"
         "\n"
         "Exit status: 0 success, 1 failed job, file or port, 2 bad options.\n";
}

// Installs the stop callback before the station runs, forwarding at once a stop that was already
// requested. The callback is cleared under the lock afterwards, so a later RequestStop cannot
// reach the station once it is gone.
int CliApp::RunStation(const ProgramOptions& options) {
  HeadlessStation station(in_, out_, err_, edition_, &in_ == &std::cin);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = [&station] { station.RequestStop(); };
    if (shared_->stop_requested) shared_->stop();
  }
  const int status = station.Run(options);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop = nullptr;
  return status;
}

// The flag is recorded even when no loop or station is running yet, so the one started later stops
// as soon as its callback is installed.
void CliApp::RequestStop() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop_requested = true;
  if (shared_->stop) shared_->stop();
}

// Returns false for an unknown action or a wrong argument shape, such as "enter x" or a bare
// "key"; the reader then reports the line as unknown. A trailing '\r' is dropped so that CRLF
// input works.
bool CliApp::Execute(TMainFrm& frm, const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty line is the Enter key, as the console's invitation says.
  if (line.empty()) {
    frm.FormKeyPress(kEnterKey);
    return true;
  }
  // For example, "open /tmp/a b.bin" gives the action "open" and the rest "/tmp/a b.bin", keeping
  // later spaces.
  const auto space = line.find(' ');
  const std::string action = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);

  if (action == "key" && !rest.empty()) {
    // Each character becomes its own key press, and no Enter is added.
    for (char c : rest) frm.FormKeyPress(c);
  } else if (action == "enter" && rest.empty()) {
    frm.FormKeyPress(kEnterKey);
  } else if (action == "open" && !rest.empty()) {
    frm.Open1Click(rest);
  } else if (action == "port" && !rest.empty()) {
    // The port name is resolved against the start directory. Then the change handler runs, so the
    // form acts on the new selection as it would on a user's choice.
    frm.SelectPortEntry(AbsolutePortName(rest, frm.settings.StartDirectory));
    frm.cbPortChange();
  } else if (action == "connect" && rest.empty()) {
    frm.bbConnectClick();
  } else if (action == "mode" && rest == "upgrade") {
    frm.rdUpgradeClick();
  } else if (action == "mode" && rest == "dbtopc") {
    frm.rdDbtoPCClick();
  } else if (action == "mode" && rest == "dbtostb") {
    frm.rdDBtoSTBClick();
  } else if (action == "exit" && rest.empty()) {
    frm.Exit1Click();
  } else {
    return false;
  }
  return true;
}

int CliApp::Run(const std::vector<std::string>& args) {
  ProgramOptions options;
  if (auto status = ParseOrAnswer(args, ProgramKind::Headless, kProgram, Usage(),
                                  edition_.EditionName, out_, err_, options)) {
    return *status;
  }
  if (IsStation(options)) return RunStation(options);

  HeadlessView view(out_, err_, options.trace);
  int exit_status = kExitOk;
  bool finishing = false;
  HeadlessLoop loop;
  TScComm comm(loop);
  ConfigureToolChannel(comm);
  std::string job_log_error;
  // A job log that cannot be set up ends the run with status 1 before any form exists.
  JobLog job_log(options, comm, job_log_error);
  if (!job_log_error.empty()) {
    err_ << kProgram << ": " << job_log_error << std::endl;
    return kExitJobFailed;
  }
  TMainFrm frm(view, loop, job_log.Channel(), edition_);
  job_log.Attach(frm);
  comm.SetExceptionReport([&frm](const std::string& text) { frm.ReportChannelFailure(text); });
  frm.settings.SettingsPath = options.settings.value_or("");
  if (options.port) frm.settings.PortOverride = *options.port;

  std::unique_ptr<SimulatedBoxRun> box;
  if (options.simulate) {
    try {
      box = StartSimulatedBox(*sim::ProfileByName(*options.simulate));
    } catch (const std::exception& e) {
      err_ << kProgram << ": " << e.what() << std::endl;
      return kExitJobFailed;
    }
    // The simulated box's pseudo-terminal replaces any --port given.
    frm.settings.PortOverride = box->Device();
  }

  auto close_and_quit = [&] {
    frm.FormClose();
    loop.Quit();
  };
  // Ends the program after the handler in progress has run completely.
  auto finish = [&](int status) {
    // The first outcome decides the exit status, and later calls are ignored. Posting the close,
    // rather than closing here, lets the handler in progress finish first.
    if (finishing) return;
    finishing = true;
    exit_status = status;
    loop.Post(close_and_quit);
  };
  // The window's own close runs at once, and setting `finishing` keeps a later finish from posting
  // a second close.
  frm.CloseWindow = [&] {
    finishing = true;
    close_and_quit();
  };
  // Advice is printed in every mode. Only with --once does a failed open end the run with status
  // 1.
  frm.OnPortOpenFailed = [&](const std::string& device, const std::string& reason) {
    if (auto hint = CliPortAdvice(device, reason)) err_ << *hint << std::endl;
    if (options.once) finish(kExitJobFailed);
  };
  frm.OnDeviceLost = [&](const std::string&) {
    if (options.once) finish(kExitJobFailed);
  };
  // With --once, the first console line that JobOutcomeOfConsoleLine recognises decides the
  // status.
  view.OnConsoleLine = [&](const std::string& line) {
    if (!options.once) return;
    if (auto outcome = JobOutcomeOfConsoleLine(line)) {
      finish(*outcome == JobOutcome::Succeeded ? kExitOk : kExitJobFailed);
    }
  };
  // With --once the program ends instead of reading Enter, so the invitation is stripped.
  if (options.once) view.ConsoleText = WithoutReconnectInvitation;
  if (progress_) {
    view.OnProgress = [this](ProgressBar bar, int value) {
      progress_->SetPercent(bar, value, TerminalProgress::Clock::now());
    };
    view.OnLabelText = [this](Label label, const std::string& text) {
      if (label == Label::labelFileSize) {
        progress_->SetByteCountLabel(text, TerminalProgress::Clock::now());
      }
    };
    frm.OnUploadBytes = [this](std::int64_t done, std::int64_t total) {
      progress_->SetByteCount(ByteCount{done, total}, TerminalProgress::Clock::now());
    };
  }
  NoAnswerWatch no_answer(no_answer_hint_delay_);
  // Every 250 ms, NoAnswerWatch decides whether to print the hint. The line counts as polling only
  // while the port is open and Timer1 exists with a nonzero interval.
  auto watch_timer = loop.CreateTimer([&] {
    const bool polling = comm.IsOpen() && frm.Timer1 && frm.Timer1->Interval() > 0;
    if (no_answer.Due(polling, NoAnswerWatch::Clock::now())) {
      err_ << NoAnswerHint(comm.DeviceName()) << std::endl;
    }
  });
  watch_timer->SetInterval(kNoAnswerCheckMs);
  loop.SetMessageSink([&](const std::string& text) {
    view.ShowMessage(text);
    // A message that JobOutcomeOfMessage recognises ends a --once run with status 0.
    if (options.once && JobOutcomeOfMessage(text)) finish(kExitOk);
  });

  // FormCreate runs inside the loop. With --once, if the port did not open and nothing had ended
  // the run, it ends with status 1.
  loop.Post([&] {
    frm.FormCreate(options.file);
    if (options.once && !finishing && !comm.IsOpen()) finish(kExitJobFailed);
  });

  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->loop = &loop;
    // The stop is posted, so the warning and finish run on the loop thread. A warning is printed
    // only when a job is cut off: not already finishing and with the controls disabled.
    shared_->stop = [&] {
      loop.Post([&] {
        if (!finishing && !view.ControlsEnabled())
          err_ << CutOffWarning(frm.rx.OperationMode) << std::endl;
        finish(kExitOk);
      });
    };
    if (shared_->stop_requested) shared_->stop();
  }

  // Each line read is posted to the loop as a copy. The reader stops at end of input, or at its
  // next line once `loop` has been cleared.
  std::thread reader([this, shared = shared_, &frm] {
    std::string line;
    while (std::getline(in_, line)) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->loop) return;
      shared->loop->Post([this, &frm, line] {
        if (!Execute(frm, line))
          err_ << kProgram << ": unknown action '" << line << "'" << std::endl;
      });
    }
  });

  loop.Run();

  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->loop = nullptr;
    shared_->stop = nullptr;
  }
  // The reader may be blocked on the terminal; it stops at its next line.
  if (&in_ == &std::cin) {
    reader.detach();
  } else {
    // Other streams reach their end, so the reader can be joined.
    reader.join();
  }
  watch_timer.reset();
  ClearProgress();
  // The last answer queued for the box (the one that ends its job) goes out
  // before the port closes; a line that takes no bytes is not waited for.
  const auto drain_until = std::chrono::steady_clock::now() + kDrainTimeout;
  while (comm.IsOpen() && comm.OutputCount() > 0 &&
         std::chrono::steady_clock::now() < drain_until) {
    std::this_thread::sleep_for(kDrainPoll);
  }
  // Job records are finished before the port closes. A failure to save them is reported but does
  // not change the exit status.
  if (auto lost = job_log.Finish())
    err_ << kProgram << ": job records not saved: " << *lost << std::endl;
  // Closes the line only after the drain above, so the box can still receive the last queued
  // answer.
  comm.Close();
  if (box) {
    // The simulated box judges the tool; what it saw wrong is a fault of the tool.
    for (const auto& violation : box->Stop())
      err_ << "simulated box: violation: " << violation << std::endl;
    box.reset();
  }
  return exit_status;
}

}  // namespace stb
