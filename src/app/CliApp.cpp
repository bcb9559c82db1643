#include "app/CliApp.h"

#include <cerrno>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/ProgramOptions.h"
#include "app/SimulatedBox.h"
#include "main/JobOutcome.h"
#include "main/PortList.h"
#include "main/SettingsStore.h"
#include "serial/ScComm.h"
#include "ui/HeadlessLoop.h"
#include "ui/HeadlessView.h"

namespace stb {

namespace {

constexpr const char* kProgram = "stbupgrade-cli";
constexpr int kExitOk = 0;
constexpr int kExitJobFailed = 1;
constexpr char kEnterKey = 13;

// What to tell an operator whom the system refuses the device.
std::optional<std::string> PermissionHint(const std::string& device) {
  const auto problem = PermissionProblem(device);
  if (!problem) return std::nullopt;
  return std::string(kProgram) + ": no permission to use " + problem->path +
         "; join the group that owns it (sudo usermod -aG " + problem->group +
         " \"$USER\"), then log in again";
}

}  // namespace

struct CliApp::Shared {
  std::mutex mutex;
  HeadlessLoop* loop = nullptr;
  std::function<void()> stop;  // posts the close sequence; set while the loop runs
  bool stop_requested = false;
};

CliApp::CliApp(std::istream& in, std::ostream& out, std::ostream& err, EditionConfig edition,
               bool err_is_terminal)
    : in_(in),
      out_(out),
      err_(err),
      edition_(std::move(edition)),
      err_is_terminal_(err_is_terminal),
      shared_(std::make_shared<Shared>()) {}

CliApp::~CliApp() = default;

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
         "  --help, --version\n"
         "\n"
         "Standard input takes the operator's actions, one per line:\n"
         "  key TEXT, enter, open PATH, port NAME, connect, mode upgrade|dbtopc|dbtostb, exit\n"
         "\n"
         "Exit status: 0 success, 1 failed job, file or port, 2 bad options.\n";
}

void CliApp::RequestStop() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stop_requested = true;
  if (shared_->stop) shared_->stop();
}

void CliApp::Execute(TMainFrm& frm, const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  const auto space = line.find(' ');
  const std::string action = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);

  if (action == "key" && !rest.empty()) {
    for (char c : rest) frm.FormKeyPress(c);
  } else if (action == "enter" && rest.empty()) {
    frm.FormKeyPress(kEnterKey);
  } else if (action == "open" && !rest.empty()) {
    frm.Open1Click(rest);
  } else if (action == "port" && !rest.empty()) {
    std::vector<std::string> items;
    for (int i = 0;; ++i) {
      frm.view.SetPortIndex(i);
      if (frm.view.PortIndex() != i) break;
      items.push_back(frm.view.PortText());
    }
    int index = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] == rest) index = static_cast<int>(i);
    }
    if (index < 0) {
      items.push_back(rest);
      frm.view.SetPortItems(items);
      index = static_cast<int>(items.size()) - 1;
    }
    frm.view.SetPortIndex(index);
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
    err_ << kProgram << ": unknown action '" << line << "'" << std::endl;
  }
}

int CliApp::Run(const std::vector<std::string>& args) {
  ProgramOptions options;
  if (auto status = ParseOrAnswer(args, ProgramKind::Headless, kProgram, Usage(),
                                  edition_.EditionName, out_, err_, options)) {
    return *status;
  }

  HeadlessView view(out_, err_, options.trace);
  int exit_status = kExitOk;
  bool finishing = false;
  HeadlessLoop loop;
  TScComm comm(loop);
  ConfigureToolChannel(comm);
  TMainFrm frm(view, loop, comm, edition_);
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
    frm.settings.PortOverride = box->Device();
  }

  auto close_and_quit = [&] {
    frm.FormClose();
    loop.Quit();
  };
  // Ends the program after the handler in progress has run completely.
  auto finish = [&](int status) {
    if (finishing) return;
    finishing = true;
    exit_status = status;
    loop.Post(close_and_quit);
  };
  frm.CloseWindow = [&] {
    finishing = true;
    close_and_quit();
  };
  frm.OnPortOpenFailed = [&](const std::string& device, const std::string&) {
    if (auto hint = PermissionHint(device)) err_ << *hint << std::endl;
    if (options.once) finish(kExitJobFailed);
  };
  frm.OnDeviceLost = [&](const std::string&) {
    if (options.once) finish(kExitJobFailed);
  };
  view.OnConsoleLine = [&](const std::string& line) {
    if (!options.once) return;
    if (auto outcome = JobOutcomeOfConsoleLine(line)) {
      finish(*outcome == JobOutcome::Succeeded ? kExitOk : kExitJobFailed);
    }
  };
  if (err_is_terminal_) {
    int percent[2] = {0, 0};
    view.OnProgress = [&, percent](ProgressBar bar, int value) mutable {
      percent[bar == ProgressBar::pb1 ? 0 : 1] = value;
      err_ << "\r[transfer " << percent[0] << "%] [flash " << percent[1] << "%]   " << std::flush;
    };
  }
  loop.SetMessageSink([&](const std::string& text) {
    view.ShowMessage(text);
    if (options.once && JobOutcomeOfMessage(text)) finish(kExitOk);
  });

  loop.Post([&] {
    frm.FormCreate(options.file);
    if (options.once && !finishing && !comm.IsOpen()) finish(kExitJobFailed);
  });

  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->loop = &loop;
    shared_->stop = [&loop, &finish] { loop.Post([&finish] { finish(kExitOk); }); };
    if (shared_->stop_requested) shared_->stop();
  }

  std::thread reader([this, shared = shared_, &frm] {
    std::string line;
    while (std::getline(in_, line)) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->loop) return;
      shared->loop->Post([this, &frm, line] { Execute(frm, line); });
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
    reader.join();
  }
  if (err_is_terminal_) err_ << std::endl;
  comm.Close();
  box.reset();
  return exit_status;
}

}  // namespace stb
