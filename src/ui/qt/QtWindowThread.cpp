/*
 * Runs the tool's window work on Qt's event loop. Posted work and hand-offs from other threads
 * become queued calls to a context object made on the constructing thread, so that thread is the
 * window thread. Posted work and timer ticks pass through RunReported, so whatever they throw ends
 * in a message box instead of escaping into the event loop. ShowMessage first hands the text to
 * OnMessage, then blocks in an application-modal box, whose exec keeps serving queued calls.
 */
#include "ui/qt/QtWindowThread.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <exception>

#include "ui/HandOff.h"

namespace stb::qt {

namespace {

class QtTimer : public ITimer {
 public:
  QtTimer(std::function<void()> on_tick, std::function<void(const std::function<void()>&)> run) {
    QObject::connect(&timer_, &QTimer::timeout,
                     [tick = std::move(on_tick), run = std::move(run)] { run(tick); });
  }
  // A zero or negative interval stops the timer and makes Interval report 0, instead of starting a
  // QTimer that fires on every idle pass of the loop.
  void SetInterval(int milliseconds) override {
    if (milliseconds <= 0) {
      timer_.stop();
      interval_ = 0;
      return;
    }
    interval_ = milliseconds;
    // QTimer::start restarts a running timer, so a new interval counts from this call.
    timer_.start(milliseconds);
  }
  int Interval() const override { return interval_; }

 private:
  QTimer timer_;
  int interval_ = 0;
};

}  // namespace

// The context object takes the creating thread as its own; IsWindowThread and every queued call
// depend on that.
QtWindowThread::QtWindowThread() : context_(std::make_unique<QObject>()) {}

QtWindowThread::~QtWindowThread() = default;

void QtWindowThread::RunReported(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  } catch (...) {
    ShowMessage(kUnknownErrorText);
  }
}

void QtWindowThread::Post(std::function<void()> work) {
  // Work is always queued, even from the window thread, so it never runs inside the caller.
  QMetaObject::invokeMethod(
      context_.get(), [this, work = std::move(work)] { RunReported(work); }, Qt::QueuedConnection);
}

void QtWindowThread::Invoke(std::function<void()> work) {
  // On the window thread the work runs at once; queuing it and then waiting there would hold up
  // the loop that must run it.
  if (IsWindowThread()) {
    work();
    return;
  }
  // A queued call: Qt runs it on the window thread, also inside modal
  // dialogs, and drops it unrun when the window's context object goes away.
  QueueAndWait(
      [this](std::function<void()> queued) {
        QMetaObject::invokeMethod(context_.get(), std::move(queued), Qt::QueuedConnection);
      },
      std::move(work));
}

bool QtWindowThread::IsWindowThread() const {
  return QThread::currentThread() == context_->thread();
}

std::unique_ptr<ITimer> QtWindowThread::CreateTimer(std::function<void()> on_tick) {
  return std::make_unique<QtTimer>(
      std::move(on_tick), [this](const std::function<void()>& tick) { RunReported(tick); });
}

void QtWindowThread::ShowMessage(const std::string& text) {
  if (OnMessage) OnMessage(text);
  // parent_ is a QPointer, so a destroyed parent widget yields null here and the box opens without
  // a parent.
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title_), QString::fromLatin1(text),
                  QMessageBox::Ok, parent_.data());
  box.setObjectName("MessageBox");
  box.setWindowModality(::Qt::ApplicationModal);
  box.exec();
}

}  // namespace stb::qt
