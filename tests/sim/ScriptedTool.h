#pragma once

// A small scripted stand-in for the PC tool, written from the wire exchange
// alone, that drives the simulated box over the slave end of its
// pseudo-terminal. Used by the box's tests and its pacing benchmark.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace stb::sim::testing {

using namespace std::chrono_literals;

class ScriptedTool {
 public:
  explicit ScriptedTool(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ >= 0) {
      termios tio{};
      ::tcgetattr(fd_, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~ScriptedTool() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptedTool(const ScriptedTool&) = delete;
  ScriptedTool& operator=(const ScriptedTool&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool closed() const { return closed_; }

  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
      } else {
        return;
      }
    }
  }

  // The next line from the box, line feed removed and carriage returns
  // dropped; nullopt when none is complete by the deadline or the box hung up.
  std::optional<std::string> Line(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line;
        for (char c : buffer_.substr(0, lf))
          if (c != '\r') line.push_back(c);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  std::optional<std::string> Raw(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < count)
      if (!Fill(deadline)) return std::nullopt;
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

  // Waits until the box closes its end.
  bool WaitHangUp(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_)
      if (!Fill(deadline) && !closed_) return false;
    return true;
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (r <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      closed_ = true;  // EOF or EIO: the master side is gone
      return false;
    }
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

inline std::uint8_t Sum(const std::string& bytes) {
  unsigned s = 0;
  for (unsigned char c : bytes) s += c;
  return static_cast<std::uint8_t>(s);
}

inline std::string Digits4(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", n);
  return text;
}

// What the scripted tool answers and which tool-side faults it makes.
struct Script {
  std::string token = "UPZIP";
  std::string payload;  // whole 1024-byte blocks
  int start = 64;
  bool answer_version = true;
  std::set<int> bad_check_once;  // blocks first sent with a wrong check byte
  bool wrong_total = false;
  std::set<std::string> stop_at = {"UPGRADE_SUCCESS", "NO_ACKNOWLEDGE with PC.",
                                   "BAD CRC : Flash image !!", "RESPONSE_DOWNLOAD_FAIL"};
  std::string opening = "\x07\x1f";  // reset and poll: what calls the box
  // A faulty tool: given a line of the box and the right answer (empty where
  // none is due), the bytes to send instead; nullopt sends the right answer.
  std::function<std::optional<std::string>(const std::string& line, const std::string& answer)>
      twist;
};

struct Run {
  std::vector<std::string> lines;  // every line from the box, in order
  std::string flash_report;
  int block_sends = 0;
  bool ended = false;  // a stop line came
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
};

// Polls the box and answers it like the tool until a line of `stop_at`.
inline Run Drive(ScriptedTool& tool, Script script, std::chrono::milliseconds line_timeout = 5s) {
  Run run;
  const int count = static_cast<int>(script.payload.size() / 1024);
  tool.Send(script.opening);
  while (auto line = tool.Line(line_timeout)) {
    run.lines.push_back(*line);
    const std::string& l = *line;
    std::string answer;
    if (l == "BL_FLASH_INFO") {
      run.flash_report = tool.Raw(33).value_or("");
    } else if (l == "BL_FLASH_END" || l == "REQUEST_MODE") {
      answer = script.token;
    } else if (l.rfind("REQUEST_VERSION:", 0) == 0) {
      if (script.answer_version) answer = "ack";
    } else if (l == "REQUEST_BLOCK" || l == "REQDATA_BLOCK") {
      answer = Digits4(count);
    } else if (l == "REQUEST_START_BLOCK" || l == "REQDATA_START_BLOCK") {
      answer = Digits4(script.start);
    } else if (l.rfind("REQUEST_1024DOWN:", 0) == 0) {
      const int index = std::stoi(l.substr(17)) - script.start;
      std::string block = script.payload.substr(static_cast<std::size_t>(index) * 1024, 1024);
      char check = static_cast<char>(Sum(block));
      if (script.bad_check_once.erase(index + script.start) > 0) ++check;
      answer = block + check;
      ++run.block_sends;
    } else if (l == "REQUEST_TOTALCRC") {
      answer =
          std::string(1, static_cast<char>(Sum(script.payload) + (script.wrong_total ? 1 : 0)));
    }
    if (script.twist) {
      if (auto instead = script.twist(l, answer)) answer = *instead;
    }
    if (!answer.empty()) tool.Send(answer);
    if (script.stop_at.count(l) > 0 || l.rfind("FLASH_WRITE_ERROR", 0) == 0) {
      run.ended = true;
      break;
    }
  }
  return run;
}

inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

}  // namespace stb::sim::testing
