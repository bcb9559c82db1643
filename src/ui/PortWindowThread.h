#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/WindowThread.h"

namespace stb {

// One port's window thread when one program drives many ports: work and
// timers run on the shared window thread, but a message box does not wait
// for the operator. It becomes a notice of that port and returns at once, so
// that one port's failure never holds up the transfers of the others.
class PortWindowThread : public IWindowThread {
 public:
  using NoticeSink = std::function<void(const std::string& text)>;

  PortWindowThread(IWindowThread& shared, NoticeSink notice)
      : shared_(shared), notice_(std::move(notice)) {}

  void Post(std::function<void()> work) override { shared_.Post(std::move(work)); }
  void Invoke(std::function<void()> work) override { shared_.Invoke(std::move(work)); }
  bool IsWindowThread() const override { return shared_.IsWindowThread(); }
  std::unique_ptr<ITimer> CreateTimer(std::function<void()> on_tick) override {
    return shared_.CreateTimer(std::move(on_tick));
  }
  void ShowMessage(const std::string& text) override {
    if (notice_) notice_(text);
  }

 private:
  IWindowThread& shared_;
  NoticeSink notice_;
};

}  // namespace stb
