#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "main/MainFrm.h"

class QApplication;
class QIcon;

namespace stb {
class JobLog;
class TScComm;
namespace sim {
class BoxSim;
}
}  // namespace stb

namespace stb::qt {

class QtMainWindow;
class QtWindowThread;

using GuiOptions = ProgramOptions;

// Parses the program's arguments (without the program name); returns an
// error text for bad options.
std::optional<std::string> ParseGuiOptions(const std::vector<std::string>& args, GuiOptions& o);
std::string GuiUsage();

// The application's look: style, name and the program's own icon.
void PrepareApplication(QApplication& app);
QIcon ToolIcon();

// One run of the desktop tool: the window, the serial component, the
// controller and, when asked for, the simulated box, wired as the program
// starts them. Needs a QApplication on the calling thread, which becomes the
// window thread.
class QtSession {
 public:
  QtSession(const GuiOptions& options, EditionConfig edition);
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  // Shows the window and queues the start-up sequence.
  void Start();

  QtMainWindow& Window() { return *window_; }
  QtWindowThread& Thread() { return *thread_; }
  TMainFrm& Frm() { return *frm_; }
  sim::BoxSim* Box() { return box_.get(); }
  // Why the transcript asked for cannot be written; empty when it can.
  const std::string& JobLogError() const { return job_log_error_; }
  // Closes the window from any thread, as the operator would.
  void RequestClose();

 private:
  GuiOptions options_;
  std::unique_ptr<QtWindowThread> thread_;
  std::unique_ptr<QtMainWindow> window_;
  std::unique_ptr<TScComm> comm_;
  std::string job_log_error_;
  std::unique_ptr<JobLog> job_log_;  // outlives the controller that uses it
  std::unique_ptr<TMainFrm> frm_;
  std::unique_ptr<sim::BoxSim> box_;
};

// Asks the running program to close its window, from any thread (a signal
// thread); a request made before the window exists closes it when it comes.
class StopRequest {
 public:
  void Request();
  void Attach(QtSession* session);

 private:
  std::mutex mutex_;
  QtSession* session_ = nullptr;
  bool requested_ = false;
};

// The program: parses the arguments, runs the window until it closes and
// returns the exit status (2 for bad options).
int RunGuiProgram(int argc, char** argv, EditionConfig edition, std::ostream& out,
                  std::ostream& err, StopRequest* stop = nullptr);

}  // namespace stb::qt
