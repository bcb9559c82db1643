/*
 * Runs the headless window thread as one loop guarded by one mutex. Post appends work to a queue,
 * and timers live in a map of slots keyed by id. RunLoop takes the next piece of work, or a due
 * timer tick, under the lock and runs it outside the lock. A condition variable wakes the loop on
 * posts, quits and interval changes, and destroying a timer handle removes its slot.
 */
#include "ui/HeadlessLoop.h"

#include <exception>

#include "ui/HandOff.h"

namespace stb {

// The handle CreateTimer returns holds only the loop and its slot id, and its destructor erases
// the slot.
class HeadlessTimer : public ITimer {
 public:
  HeadlessTimer(HeadlessLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  ~HeadlessTimer() override { loop_.RemoveTimer(id_); }
  void SetInterval(int milliseconds) override { loop_.SetTimerInterval(id_, milliseconds); }
  int Interval() const override { return loop_.TimerInterval(id_); }

 private:
  HeadlessLoop& loop_;
  std::uint64_t id_;
};

HeadlessLoop::HeadlessLoop(MessageSink sink)
    : window_thread_(std::this_thread::get_id()), sink_(std::move(sink)) {}

HeadlessLoop::~HeadlessLoop() = default;

void HeadlessLoop::Run() {
  RunLoop(nullptr, std::nullopt);
}

bool HeadlessLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  return RunLoop(&done, deadline);
}

void HeadlessLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

void HeadlessLoop::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void HeadlessLoop::Invoke(std::function<void()> work) {
  if (IsWindowThread()) {
    work();
    return;
  }
  // On the window thread the work runs at once, because waiting there for the loop would never
  // return; any other thread blocks until the loop has run it.
  QueueAndWait([this](std::function<void()> queued) { Post(std::move(queued)); }, std::move(work));
}

bool HeadlessLoop::IsWindowThread() const {
  return window_thread_.load() == std::this_thread::get_id();
}

std::unique_ptr<ITimer> HeadlessLoop::CreateTimer(std::function<void()> on_tick) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_timer_id_++;
    TimerSlot slot;
    slot.on_tick = std::make_shared<std::function<void()>>(std::move(on_tick));
    timers_.emplace(id, std::move(slot));
  }
  return std::make_unique<HeadlessTimer>(*this, id);
}

void HeadlessLoop::ShowMessage(const std::string& text) {
  if (sink_) sink_(text);
}

void HeadlessLoop::SetTimerInterval(std::uint64_t id, int milliseconds) {
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Zero or a negative interval stops the timer, and any change restarts the count from now.
    it->second.interval_ms = milliseconds > 0 ? milliseconds : 0;
    it->second.due = Clock::now() + std::chrono::milliseconds(it->second.interval_ms);
  }
  wake_.notify_all();
}

int HeadlessLoop::TimerInterval(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.interval_ms;
}

void HeadlessLoop::RemoveTimer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void HeadlessLoop::RunReported(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  } catch (...) {
    ShowMessage(kUnknownErrorText);
  }
}

bool HeadlessLoop::RunLoop(const std::function<bool()>* done,
                           std::optional<Clock::time_point> deadline) {
  window_thread_.store(std::this_thread::get_id());
  for (;;) {
    if (done && (*done)()) return true;

    std::function<void()> work;
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        // The quit request is consumed, so a later Run or RunUntil starts afresh.
        if (quit_) {
          quit_ = false;
          stop = true;
          break;
        }
        const auto now = Clock::now();
        if (deadline && now >= *deadline) {
          stop = true;
          break;
        }
        // Queued work goes before timers, so timers tick only when the queue is empty.
        if (!queue_.empty()) {
          work = std::move(queue_.front());
          queue_.pop_front();
          break;
        }
        std::optional<Clock::time_point> wake_at = deadline;
        for (auto& [id, slot] : timers_) {
          if (slot.interval_ms <= 0) continue;
          const auto period = std::chrono::milliseconds(slot.interval_ms);
          if (slot.due <= now) {
            // A late tick is not repeated to catch up.
            slot.due += period;
            // Example: a 100 ms timer due at 0 and handled at 350 moves to 100, which is still
            // past, so it is set to 450.
            if (slot.due <= now) slot.due = now + period;
            // The callback is held by a shared pointer, so it stays alive if the timer is removed
            // while its tick runs.
            work = [tick = slot.on_tick] { (*tick)(); };
            break;
          }
          if (!wake_at || slot.due < *wake_at) wake_at = slot.due;
        }
        if (work) break;
        if (wake_at) {
          wake_.wait_until(lock, *wake_at);
        } else {
          wake_.wait(lock);
        }
      }
    }
    // RunUntil reports done's value at the moment it stopped; Run returns true.
    if (stop) return done ? (*done)() : true;
    RunReported(work);
  }
}

}  // namespace stb
