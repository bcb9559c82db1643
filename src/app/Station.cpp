#include "app/Station.h"

#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/CliApp.h"
#include "app/JobLog.h"
#include "app/SimulatedBox.h"
#include "app/StationPlan.h"
#include "app/StationPort.h"
#include "main/Paths.h"
#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "main/SettingsStore.h"
#include "ui/HeadlessView.h"

namespace stb {

namespace {
constexpr const char* kProgram = "stbupgrade-cli";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
}  // namespace

// One port's console and its controller. The view outlives the port that
// writes to it.
struct HeadlessStation::Slot {
  Slot(std::ostream& out, std::ostream& err, bool trace, const SettingsStore& read)
      : view(out, err, trace), store(read) {}
  HeadlessView view;
  SettingsStore store;  // this port's copy of the settings as read at start
  std::unique_ptr<StationPort> port;
};

// Where the thread reading standard input posts its lines while Run runs.
struct HeadlessStation::ReaderLink {
  std::mutex mutex;
  HeadlessLoop* loop = nullptr;
};

HeadlessStation::HeadlessStation(std::istream& in, std::ostream& out, std::ostream& err,
                                 EditionConfig edition, bool detach_reader)
    : in_(in),
      out_(out),
      err_(err),
      edition_(std::move(edition)),
      detach_reader_(detach_reader),
      reader_link_(std::make_shared<ReaderLink>()) {}

HeadlessStation::~HeadlessStation() = default;

void HeadlessStation::RequestStop() {
  loop_.Post([this] { Finish(kExitOk); });
}

void HeadlessStation::Finish(int status) {
  if (finishing_) return;
  finishing_ = true;
  exit_status_ = status;
  // The handler in progress runs to its end first.
  loop_.Post([this] { CloseAndQuit(); });
}

void HeadlessStation::CloseAndQuit() {
  finishing_ = true;
  // The station is one window: its first port's controller writes the
  // settings, which are saved once.
  Slot& first = *slots_.front();
  first.port->Frm().FormClose();
  if (!first.port->Frm().settings.SettingsUnreadable) {
    try {
      first.store.Save();
    } catch (const std::exception& e) {
      err_ << e.what() << std::endl;
    }
  }
  loop_.Quit();
}

void HeadlessStation::JobEnded(const StationJob& job) {
  if (OnJobEnded) OnJobEnded(job);
  if (!once_) return;
  bool all_ended = true;
  bool all_succeeded = true;
  for (const auto& slot : slots_) {
    const auto& first = slot->port->Jobs().FirstJob();
    all_ended = all_ended && first.has_value();
    all_succeeded = all_succeeded && first && first->outcome == JobOutcome::Succeeded;
  }
  if (all_ended) Finish(all_succeeded ? kExitOk : kExitFailed);
}

void HeadlessStation::Execute(const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty line is the Enter key, for every port.
  if (line.empty()) {
    for (auto& slot : slots_) CliApp::Execute(slot->port->Frm(), line);
    return;
  }
  const StationAction routed = RouteStationAction(line, names_);
  if (routed.port) {
    if (!CliApp::Execute(slots_[*routed.port]->port->Frm(), routed.action)) {
      err_ << kProgram << ": unknown action '" << line << "'" << std::endl;
    }
    return;
  }
  for (std::size_t i = 0; i < slots_.size() && !finishing_; ++i) {
    if (!CliApp::Execute(slots_[i]->port->Frm(), routed.action)) {
      err_ << kProgram << ": unknown action '" << line << "'" << std::endl;
      return;
    }
  }
}

int HeadlessStation::Run(const ProgramOptions& options) {
  once_ = options.once;
  std::vector<std::unique_ptr<SimulatedBoxRun>> boxes;
  try {
    for (const auto& profile : options.boxes) {
      boxes.push_back(StartSimulatedBox(*sim::ProfileByName(profile)));
      names_.push_back(boxes.back()->Device());
    }
  } catch (const std::exception& e) {
    err_ << kProgram << ": cannot start a simulated box: " << e.what() << std::endl;
    return kExitFailed;
  }
  if (options.station_all) {
    names_ = AdapterPorts(PresentSerialDevices());
    if (names_.empty()) {
      err_ << kProgram << ": no USB or ACM serial adapters found" << std::endl;
      return kExitFailed;
    }
  } else if (!options.station.empty()) {
    names_ = options.station;
  }

  // Each port's start-up makes the image's directory current: names given
  // relative to where the station started are resolved against that place
  // for every port, not only the first.
  const std::string start_directory = CurrentDirectory();
  // Read once for every port.
  SettingsStore read(
      AbsolutePath(options.settings.value_or(DefaultSettingsPath()), start_directory));
  bool unreadable = false;
  try {
    read.Load();
  } catch (const std::exception& e) {
    unreadable = true;
    err_ << e.what() << std::endl;
  }

  std::string job_log_error;
  JobLog job_log(options, job_log_error);
  if (!job_log_error.empty()) {
    err_ << kProgram << ": " << job_log_error << std::endl;
    return kExitFailed;
  }

  loop_.SetMessageSink([this](const std::string& text) { err_ << text << std::endl; });
  const auto start = StationJobTracker::Clock::now();
  for (const auto& name : names_) {
    auto slot = std::make_unique<Slot>(out_, err_, options.trace, read);
    slot->view.SetLinePrefix(name + ": ");
    slot->port =
        std::make_unique<StationPort>(name, slot->view, loop_, edition_, slot->store, start);
    StationPort& port = *slot->port;
    HeadlessView& view = slot->view;
    port.Frm().settings.StartDirectory = start_directory;
    port.Frm().settings.SettingsPath = options.settings.value_or("");
    port.Frm().settings.SettingsUnreadable = unreadable;
    job_log.Attach(port.Frm());
    port.Frm().CloseWindow = [this] { CloseAndQuit(); };
    port.OnNotice = [&view](const std::string& text) { view.ShowMessage(text); };
    port.OnPortOpenFailed = [&view](const std::string& device, const std::string& reason) {
      for (const auto& line : PortOpenFailureAdvice(device, reason)) view.ShowMessage(line);
    };
    port.OnJobEnded = [this](const StationJob& job) { JobEnded(job); };
    if (options.once) view.ConsoleText = WithoutReconnectInvitation;
    view.OnConsoleLine = [&port](const std::string& line) { port.ConsoleLine(line); };
    if (options.auto_reconnect) port.EnableAutoReconnect();
    slots_.push_back(std::move(slot));
  }

  // Start-up runs whole even when a stop is already asked for: the close
  // sequence writes the settings of a port that has read them.
  loop_.Post([this, file = options.file] {
    for (auto& slot : slots_) {
      slot->port->Start(file);
      if (once_ && !slot->port->Comm().IsOpen()) slot->port->GiveUp();
    }
  });

  {
    std::lock_guard<std::mutex> lock(reader_link_->mutex);
    reader_link_->loop = &loop_;
  }
  std::thread reader([this, link = reader_link_] {
    std::string line;
    while (std::getline(in_, line)) {
      std::lock_guard<std::mutex> lock(link->mutex);
      if (!link->loop) return;
      link->loop->Post([this, line] { Execute(line); });
    }
  });

  loop_.Run();

  {
    std::lock_guard<std::mutex> lock(reader_link_->mutex);
    reader_link_->loop = nullptr;
  }
  if (detach_reader_) {
    reader.detach();
  } else {
    reader.join();
  }
  if (once_) {
    for (const auto& slot : slots_) {
      out_ << StationSummaryLine(slot->port->Name(), slot->port->Jobs().FirstJob()) << '\n';
    }
    out_.flush();
  }
  // A job still running when the program ends is recorded as the port goes.
  job_log.Detach();
  slots_.clear();
  if (auto lost = job_log.Finish())
    err_ << kProgram << ": job records not saved: " << *lost << std::endl;
  for (auto& box : boxes) {
    // The simulated box judges the tool; what it saw wrong is a fault of the tool.
    for (const auto& violation : box->Stop())
      err_ << "simulated box: violation: " << violation << std::endl;
  }
  return exit_status_;
}

}  // namespace stb
