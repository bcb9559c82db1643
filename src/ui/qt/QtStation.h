#pragma once

#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "app/StationJobs.h"
#include "main/MainFrm.h"
#include "ui/View.h"

class QGridLayout;
class QProgressBar;
class QPushButton;

namespace stb {
class JobLog;
class SettingsStore;
class StationPort;
namespace sim {
class BoxSim;
}
}  // namespace stb

namespace stb::qt {

class ConsolePane;
class QtWindowThread;

// Columns of a station's grid of `panels`: near square, widened until the
// rows fit the screen's height, never wider than the screen.
int StationColumns(int panels, int fitting_columns, int fitting_rows);

// One port of a station, compact: its name, the logo status text in the
// edition's colours, the box line, both progress bars, the last result, the
// counts of successes and failures, and the port's last message as a notice
// (a station never stops for a message box). Clicking it opens the port's
// full console; its Enter button is the Enter key of that port.
class StationPanel : public QFrame, public IView {
 public:
  static constexpr int kWidth = 330;   // px
  static constexpr int kHeight = 214;  // px

  StationPanel(const std::string& port, QtWindowThread& thread, QWidget* parent);
  ~StationPanel() override;

  void Attach(TMainFrm* frm) { frm_ = frm; }
  // The port's jobs after one has ended.
  void ShowJobs(const StationJobTracker& jobs);
  // A message box of the port, shown without waiting for the operator.
  void ShowNotice(const std::string& text);
  // The port's full console, a window of its own.
  void OpenConsole();
  QWidget& ConsoleWindow() { return *console_window_; }

  std::function<void(const std::string& line)> OnConsoleLine;
  std::function<void(const std::string& caption)> OnCaption;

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
  int PortIndex() const override { return port_index_; }
  std::string PortText() const override;
  void SetCaption(const std::string& text) override;
  void ClearIcon() override {}
  void Beep() override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Run(const std::function<void(TMainFrm&)>& handler);
  QLabel* LabelOf(Label label) const;

  QtWindowThread& thread_;
  TMainFrm* frm_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* lblLogoName_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* lableDownLoad_ = nullptr;
  QLabel* lableFlashWrite_ = nullptr;
  QProgressBar* pb1_ = nullptr;
  QProgressBar* pb2_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* enter_ = nullptr;
  std::unique_ptr<QWidget> console_window_;
  ConsolePane* Memo2_ = nullptr;
  std::map<EditBox, std::string> edits_;
  std::vector<std::string> port_items_;
  int port_index_ = -1;
};

// The station's window: the panels in a grid that fits the screen.
class QtStationWindow : public QWidget {
 public:
  explicit QtStationWindow(const std::vector<std::string>& ports, QtWindowThread& thread);
  ~QtStationWindow() override;

  StationPanel& Panel(std::size_t index) { return *panels_.at(index); }
  std::size_t Size() const { return panels_.size(); }
  // Runs when the window closes (the settings are saved there).
  std::function<void()> OnClose;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::vector<StationPanel*> panels_;
};

// One run of the desktop tool over many ports: the window, and per port a
// controller and serial component (and a simulated box when asked for) on
// the window's thread. Settings are read once before start-up and saved once
// when the window closes.
class QtStationSession {
 public:
  // `ports`: the devices; with options.boxes, the simulated boxes are
  // started here and their devices used instead.
  QtStationSession(const ProgramOptions& options, std::vector<std::string> ports,
                   EditionConfig edition);
  ~QtStationSession();
  QtStationSession(const QtStationSession&) = delete;
  QtStationSession& operator=(const QtStationSession&) = delete;

  // Shows the window and queues each port's start-up.
  void Start();

  QtStationWindow& Window() { return *window_; }
  QtWindowThread& Thread() { return *thread_; }
  std::size_t Size() const { return ports_.size(); }
  StationPort& Port(std::size_t index) { return *ports_.at(index); }
  sim::BoxSim* Box(std::size_t index) {
    return index < boxes_.size() ? boxes_[index].get() : nullptr;
  }
  // True when every port's first job has ended.
  bool AllEnded() const;

  // Every ended job with its port.
  std::function<void(const StationJob& job)> OnJobEnded;
  // Why the job records cannot be kept as asked; empty when they can.
  const std::string& JobLogError() const { return job_log_error_; }

 private:
  void Close();

  ProgramOptions options_;
  std::string job_log_error_;
  std::unique_ptr<JobLog> job_log_;  // every port's jobs, in one records database
  std::unique_ptr<QtWindowThread> thread_;
  std::vector<std::unique_ptr<sim::BoxSim>> boxes_;
  std::unique_ptr<QtStationWindow> window_;
  std::vector<std::unique_ptr<SettingsStore>> stores_;  // each port's copy as read at start
  bool settings_unreadable_ = false;
  std::vector<std::unique_ptr<StationPort>> ports_;
};

// The desktop program's station: with more than one port runs the station
// window until it closes and returns the exit status; with one port folds
// the options into the single-port window's (--port, --simulate) and
// returns none. Needs the QApplication.
std::optional<int> RunStationIfAsked(ProgramOptions& options, const EditionConfig& edition,
                                     std::ostream& err);

}  // namespace stb::qt
