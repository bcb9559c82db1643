#include "ui/qt/QtWindowThread.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace stb::qt {

namespace {

constexpr char kUnknownErrorText[] = "Unknown error";
constexpr char kAbandonedText[] = "The window closed before the work could run";

class QtTimer : public ITimer {
 public:
  QtTimer(std::function<void()> on_tick, std::function<void(const std::function<void()>&)> run) {
    QObject::connect(&timer_, &QTimer::timeout,
                     [tick = std::move(on_tick), run = std::move(run)] { run(tick); });
  }
  void SetInterval(int milliseconds) override {
    if (milliseconds <= 0) {
      timer_.stop();
      interval_ = 0;
      return;
    }
    interval_ = milliseconds;
    timer_.start(milliseconds);
  }
  int Interval() const override { return interval_; }

 private:
  QTimer timer_;
  int interval_ = 0;
};

// Hand-over between a thread that invokes and the window thread; the error
// is moved across under the lock so that it ends its life on the invoking
// thread.
struct InvokeState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::exception_ptr error;
};

// Travels with the queued call. Qt drops queued calls whose receiver goes
// away; the ticket then releases the invoking thread instead of leaving it
// waiting for ever.
struct InvokeTicket {
  std::shared_ptr<InvokeState> state;
  bool ran = false;
  explicit InvokeTicket(std::shared_ptr<InvokeState> s) : state(std::move(s)) {}
  ~InvokeTicket() {
    if (ran) return;
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->abandoned = true;
    }
    state->finished.notify_all();
  }
};

}  // namespace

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
  QMetaObject::invokeMethod(
      context_.get(), [this, work = std::move(work)] { RunReported(work); }, Qt::QueuedConnection);
}

void QtWindowThread::Invoke(std::function<void()> work) {
  if (IsWindowThread()) {
    work();
    return;
  }
  auto state = std::make_shared<InvokeState>();
  auto ticket = std::make_shared<InvokeTicket>(state);
  QMetaObject::invokeMethod(
      context_.get(),
      [ticket, work = std::move(work)] {
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        ticket->ran = true;
        {
          std::lock_guard lock(ticket->state->mutex);
          ticket->state->error = std::move(error);
          ticket->state->done = true;
        }
        ticket->state->finished.notify_all();
      },
      Qt::QueuedConnection);
  ticket.reset();

  std::exception_ptr error;
  {
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done; });
    if (state->abandoned) throw std::runtime_error(kAbandonedText);
    error = std::move(state->error);
  }
  if (error) std::rethrow_exception(error);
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
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title_), QString::fromLatin1(text),
                  QMessageBox::Ok, parent_.data());
  box.setObjectName("MessageBox");
  box.setWindowModality(::Qt::ApplicationModal);
  box.exec();
}

}  // namespace stb::qt
