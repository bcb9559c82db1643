#pragma once

// The real serial component on a pseudo-terminal, driven from the test
// thread through a window loop of its own.

#include <dirent.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "PtyHelpers.h"
#include "ThreadedLoop.h"
#include "serial/ScComm.h"

namespace stb::test {

class ScCommPty : public testing::Test {
 protected:
  ScCommPty() : comm(std::make_unique<TScComm>(loop)) {
    comm->SetDeviceName(pty.Path());
    comm->SetExceptionReport(
        [this](const std::string& text) { rec.Update([&] { reports.push_back(text); }); });
  }
  ~ScCommPty() override {
    loop.Call([&] { comm.reset(); });
  }

  // Descriptors this process holds now.
  static int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (::readdir(dir) != nullptr) ++count;
      ::closedir(dir);
    }
    return count;
  }

  termios Attr() const {
    termios t{};
    tcgetattr(pty.Slave(), &t);
    return t;
  }

  // Runs f on the window thread; the text of the EScCommError it raised, or "".
  template <typename F>
  std::string ErrorOf(F f) {
    return loop.Call([&]() -> std::string {
      try {
        f();
      } catch (const EScCommError& e) {
        return e.what();
      }
      return "";
    });
  }

  // Records OnRxChar: counts, the bytes read, and whether it ran on the window thread.
  void RecordRx(TScComm& c) {
    loop.Call([&] {
      c.SetOnRxCharEvent([this](TScCustomComm& sender, int count) {
        std::string text;
        sender.ReadText(text);
        bool on_window = loop.IsWindowThread();
        rec.Update([&] {
          rx_counts.push_back(count);
          received += text;
          all_on_window = all_on_window && on_window;
        });
      });
    });
  }

  test::ThreadedLoop loop;
  PtyPair pty;
  test::Recorder rec;
  std::vector<std::string> reports;
  std::vector<int> rx_counts;
  std::string received;
  bool all_on_window = true;
  // Handlers may still run until the component is gone, so what they touch
  // lives as long as the fixture.
  int calls = 0, opens = 0, closes = 0, empties = 0;
  std::vector<int> errors;
  std::unique_ptr<TScComm> comm;
};

}  // namespace stb::test
