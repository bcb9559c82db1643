#pragma once

// A window thread for tests and benchmarks: one thread that runs posted work
// in order, with a blocking Invoke that rethrows the work's exception.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ui/WindowThread.h"

namespace stb::test {

class ThreadedLoop : public IWindowThread {
 public:
  ThreadedLoop() : thread_([this] { Run(); }) {}
  ~ThreadedLoop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Post(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

  void Invoke(std::function<void()> work) override {
    if (IsWindowThread()) {
      work();
      return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    Post([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
  }

  // Runs f on the window thread and returns its result.
  template <typename F>
  auto Call(F f) -> decltype(f()) {
    if constexpr (std::is_void_v<decltype(f())>) {
      Invoke(f);
    } else {
      std::optional<decltype(f())> result;
      Invoke([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  bool IsWindowThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

  std::unique_ptr<ITimer> CreateTimer(std::function<void()>) override {
    struct NoTimer : ITimer {
      int interval = 0;
      void SetInterval(int ms) override { interval = ms; }
      int Interval() const override { return interval; }
    };
    return std::make_unique<NoTimer>();
  }

  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(text);
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> messages_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace stb::test
