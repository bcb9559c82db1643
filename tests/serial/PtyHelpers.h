#pragma once

// A pseudo-terminal pair for tests: the component opens the slave by path;
// the test plays the box on the master.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace stb::test {

inline constexpr auto kEventDeadline = std::chrono::seconds(10);

class PtyPair {
 public:
  PtyPair() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    path_ = ::ttyname(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Sends bytes to the component's side, waiting for room as needed.
  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("pty master not writable");
    }
  }

  // Reads exactly count bytes the component sent, looping over short reads;
  // fewer when the deadline passes first.
  std::string Receive(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[8192];
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::size_t want = std::min(sizeof buffer, count - out.size());
      ssize_t n = ::read(master_, buffer, want);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// State shared between event handlers (window thread) and the test.
class Recorder {
 public:
  template <typename F>
  void Update(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  // Waits until pred (checked under the lock) holds; false at the deadline.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kEventDeadline, pred);
  }
  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace stb::test
