#pragma once

// The headless window loop on a thread of its own, for tests and benchmarks
// that drive the serial component from another thread.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ui/HeadlessLoop.h"

namespace stb::test {

class ThreadedLoop : public HeadlessLoop {
 public:
  ThreadedLoop() {
    SetMessageSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(messages_mutex_);
      messages_.push_back(text);
    });
    thread_ = std::thread([this] { Run(); });
    // Other threads may invoke only once the loop runs.
    std::mutex m;
    std::condition_variable cv;
    bool running = false;
    Post([&] {
      std::lock_guard<std::mutex> lock(m);
      running = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return running; });
  }
  ~ThreadedLoop() override {
    Quit();
    thread_.join();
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

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    return messages_;
  }

 private:
  std::mutex messages_mutex_;
  std::vector<std::string> messages_;
  std::thread thread_;
};

}  // namespace stb::test
