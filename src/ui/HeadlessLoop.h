#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/WindowThread.h"

namespace stb {

// The window thread of the headless program: an event loop on the thread
// that calls Run. Posted work runs in order; timers fire on the same thread
// between pieces of work; nothing spins while idle. Work that throws is
// reported through the message sink and the loop goes on, as a window's
// default error report would. Timers must not outlive the loop.
class HeadlessLoop : public IWindowThread {
 public:
  using Clock = std::chrono::steady_clock;
  using MessageSink = std::function<void(const std::string& text)>;

  explicit HeadlessLoop(MessageSink sink = {});
  ~HeadlessLoop() override;
  HeadlessLoop(const HeadlessLoop&) = delete;
  HeadlessLoop& operator=(const HeadlessLoop&) = delete;

  // Runs the loop on the calling thread, which becomes the window thread,
  // until Quit. Until a loop first runs, the thread that constructed it
  // counts as the window thread; a loop run by another thread must be
  // running before other threads Invoke through it.
  void Run();
  // Runs the loop on the calling thread until `done` is true (checked before
  // each event), Quit, or the deadline. Returns `done`'s last value.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Ends Run or RunUntil; callable from any thread.
  void Quit();

  // Where ShowMessage goes; headless message boxes return at once.
  void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

  void Post(std::function<void()> work) override;
  void Invoke(std::function<void()> work) override;
  bool IsWindowThread() const override;
  std::unique_ptr<ITimer> CreateTimer(std::function<void()> on_tick) override;
  void ShowMessage(const std::string& text) override;

 private:
  friend class HeadlessTimer;
  struct TimerSlot {
    int interval_ms = 0;
    Clock::time_point due{};
    std::shared_ptr<std::function<void()>> on_tick;
  };

  bool RunLoop(const std::function<bool()>* done, std::optional<Clock::time_point> deadline);
  void RunReported(const std::function<void()>& work);
  void SetTimerInterval(std::uint64_t id, int milliseconds);
  int TimerInterval(std::uint64_t id) const;
  void RemoveTimer(std::uint64_t id);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::uint64_t, TimerSlot> timers_;
  std::uint64_t next_timer_id_ = 1;
  bool quit_ = false;
  std::atomic<std::thread::id> window_thread_;
  MessageSink sink_;
};

}  // namespace stb
