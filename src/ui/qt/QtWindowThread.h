#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ui/WindowThread.h"

class QWidget;

namespace stb::qt {

// The window thread on Qt: the thread that runs the application's event
// loop (the thread that created this object). Posted work and hand-offs from
// other threads are queued calls on that loop, which Qt also services inside
// modal dialogs, so the serial threads keep being served while a message box
// waits for the operator.
class QtWindowThread : public IWindowThread {
 public:
  QtWindowThread();
  ~QtWindowThread() override;
  QtWindowThread(const QtWindowThread&) = delete;
  QtWindowThread& operator=(const QtWindowThread&) = delete;

  // Parent and title of the message boxes.
  void SetMessageParent(QWidget* parent) { parent_ = parent; }
  void SetMessageTitle(const std::string& title) { title_ = title; }
  // Sees every message text before its box is shown (for the program's
  // screenshot and for tests).
  std::function<void(const std::string& text)> OnMessage;

  void Post(std::function<void()> work) override;
  void Invoke(std::function<void()> work) override;
  bool IsWindowThread() const override;
  std::unique_ptr<ITimer> CreateTimer(std::function<void()> on_tick) override;
  void ShowMessage(const std::string& text) override;

  // Runs work and shows what it throws in a message box, as the window's
  // default error report does; for every event that runs the tool's logic.
  void RunReported(const std::function<void()>& work);

 private:
  // Queued calls are delivered to this object; it lives on the window thread.
  std::unique_ptr<QObject> context_;
  QPointer<QWidget> parent_;
  std::string title_;
};

}  // namespace stb::qt
