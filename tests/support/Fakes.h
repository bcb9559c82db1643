#pragma once

// Test doubles for the controller's collaborators: a serial channel that
// records what is written and lets a test feed received bytes, a window
// thread that runs posted work when the test says so, and a view that
// records every display operation.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/SerialChannel.h"
#include "ui/View.h"
#include "ui/WindowThread.h"

namespace stb::test {

class RecordingSerial : public ISerialChannel {
 public:
  // Everything written while open, in order, as one byte string.
  std::string written;
  bool open = false;
  bool fail_open = false;  // the next Open calls throw
  int open_calls = 0;
  int close_calls = 0;
  std::string device_name = "COM1";
  int port_num = 1;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open; }
  int WriteBytes(const void* data, int count) override;
  bool WriteText(const std::string& text) override;
  bool WriteChar(char byte) override;
  int ReadBytes(void* buffer, int count) override;
  void ReadText(std::string& text) override;
  std::string DeviceName() const override { return device_name; }
  void SetDeviceName(const std::string& name) override { device_name = name; }
  int PortNum() const override { return port_num; }
  void SetPortNum(int number) override { port_num = number; }
  void SetOnRxChar(RxCharHandler handler) override { on_rx_char_ = std::move(handler); }

  // Queues bytes as received and raises OnRxChar once, as one notification.
  void Feed(const std::string& bytes);
  // Queues bytes without a notification.
  void Queue(const std::string& bytes) { input_ += bytes; }
  // Raises OnRxChar for what is queued (if anything).
  void Notify();
  std::size_t Pending() const { return input_.size(); }
  // Returns and forgets what was written so far.
  std::string TakeWritten();

 private:
  std::string input_;
  RxCharHandler on_rx_char_;
};

class ManualTimer;

// Window thread of a test: everything already runs on the test's thread;
// posted work waits for RunPending, timers tick when the test says so.
class ManualWindow : public IWindowThread {
 public:
  std::vector<std::string> messages;  // message boxes shown, in order

  void Post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
  void Invoke(std::function<void()> work) override { work(); }
  bool IsWindowThread() const override { return true; }
  std::unique_ptr<ITimer> CreateTimer(std::function<void()> on_tick) override;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  // Runs posted work (including work posted while running) until none is left.
  void RunPending();
  // Fires every running timer once.
  void TickTimers();
  // The interval of the most recently created timer still alive (0 if none).
  int LastTimerInterval() const;

 private:
  friend class ManualTimer;
  std::deque<std::function<void()>> posted_;
  std::vector<ManualTimer*> timers_;
};

class ManualTimer : public ITimer {
 public:
  ManualTimer(ManualWindow& owner, std::function<void()> on_tick)
      : owner_(owner), on_tick_(std::move(on_tick)) {}
  ~ManualTimer() override;
  void SetInterval(int milliseconds) override { interval_ = milliseconds; }
  int Interval() const override { return interval_; }
  void Tick() {
    if (interval_ > 0) on_tick_();
  }

 private:
  ManualWindow& owner_;
  std::function<void()> on_tick_;
  int interval_ = 0;
};

// Records every display operation. `trace` holds the operations other than
// console lines in the headless program's '#' line format.
class RecordingView : public IView {
 public:
  std::vector<std::string> console;
  std::vector<std::string> trace;
  std::map<Label, std::string> labels;
  std::map<EditBox, std::string> edits;
  int progress[2] = {0, 0};
  bool controls_enabled = true;
  bool connect_visible = true;
  std::string connect_caption = "Connected";
  std::string caption;
  std::vector<std::string> port_items;
  int port_index = -1;
  Rgb console_color{};
  int beeps = 0;

  void AppendConsoleLine(const std::string& line) override { console.push_back(line); }
  void SetConsoleColor(Rgb color) override;
  void SetLabelText(Label label, const std::string& text) override;
  void SetLabelColor(Label label, Rgb color) override;
  void SetLogoLook(bool visible, Rgb background, Rgb font) override;
  void SetProgress(ProgressBar bar, int percent) override;
  void SetEditText(EditBox box, const std::string& text) override;
  std::string EditText(EditBox box) const override;
  void SetControlsEnabled(bool enabled) override;
  void SetConnectButton(bool visible, const std::string& caption) override;
  void SetPortItems(const std::vector<std::string>& items) override { port_items = items; }
  void SetPortIndex(int index) override;
  int PortIndex() const override { return port_index; }
  std::string PortText() const override;
  void SetCaption(const std::string& text) override;
  void ClearIcon() override;
  void Beep() override;

  // Console lines appended since the last call.
  std::vector<std::string> TakeConsole();

 private:
  std::size_t console_taken_ = 0;
};

}  // namespace stb::test
