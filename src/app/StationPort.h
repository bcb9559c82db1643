#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/StationJobs.h"
#include "main/MainFrm.h"
#include "serial/ScComm.h"
#include "ui/PortWindowThread.h"

namespace stb {

class SettingsStore;

inline constexpr int kAutoReconnectPauseMs = 1000;  // from a port's "Off" line to its reopening

// One port of a station: its own controller and serial component on the
// shared window thread, shown through the front end's view of that port.
// Message boxes of the port are notices (they never wait for the operator)
// and the port's jobs are counted. Lives and dies on the window thread.
class StationPort {
 public:
  using Clock = StationJobTracker::Clock;

  // `store` is the settings as the station read them, this port's copy.
  StationPort(std::string name, IView& view, IWindowThread& shared, EditionConfig edition,
              SettingsStore& store, Clock::time_point start);
  ~StationPort();
  StationPort(const StationPort&) = delete;
  StationPort& operator=(const StationPort&) = delete;

  const std::string& Name() const { return name_; }
  TMainFrm& Frm() { return *frm_; }
  TScComm& Comm() { return comm_; }
  const StationJobTracker& Jobs() const { return jobs_; }

  // The program's start for this port: settings, file, port.
  void Start(const std::string& file_argument);
  // The port will see no job (start-up left it closed): that counts as its
  // job failing, so that a run of one job per port can end.
  void GiveUp();

  // The front end hands over what its view of the port shows.
  void ConsoleLine(const std::string& line);

  // After each job that ends ("Off" line), open the port again after a pause
  // so that the next box is served without the Enter key.
  void EnableAutoReconnect(int pause_ms = kAutoReconnectPauseMs);

  // A message box of the port, already shown as a notice; set by the front end.
  std::function<void(const std::string& text)> OnNotice;
  // The port could not be opened, with the system's reason.
  std::function<void(const std::string& device, const std::string& reason)> OnPortOpenFailed;
  // Every ended job, with its port: where job records are made.
  std::function<void(const StationJob& job)> OnJobEnded;

 private:
  void Ended(const std::optional<StationJob>& job);

  std::string name_;
  StationJobTracker jobs_;
  PortWindowThread window_;
  TScComm comm_;
  std::unique_ptr<TMainFrm> frm_;
  std::unique_ptr<ITimer> reconnect_;
  int reconnect_pause_ms_ = 0;
};

}  // namespace stb
