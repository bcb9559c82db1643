/*
 * Exercises the headless event loop that plays the window thread: posting from any thread in FIFO
 * order, Invoke running work on the loop thread and waiting for it (rethrowing its exception),
 * timers ticking on the loop thread until their interval is 0, Quit from another thread, and
 * RunUntil's deadline. Some tests drive the loop with RunUntil on the test thread; others start it
 * on a LoopThread, whose constructor returns only after Run has executed a posted task.
 */
#include "ui/HeadlessLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace stb {
namespace {

using namespace std::chrono_literals;

// A generous deadline: a passing test ends long before it, and a hanging one fails instead of
// blocking.
HeadlessLoop::Clock::time_point Soon() {
  return HeadlessLoop::Clock::now() + 10s;
}

// Runs the loop on its own thread, as the program's window thread. Until
// Run starts the constructing thread counts as the window thread, so the
// helper returns only once the loop runs.
class LoopThread {
 public:
  explicit LoopThread(HeadlessLoop& loop) : loop_(loop) {
    std::promise<void> started;
    // The task captures the local promise by reference; the constructor waits for it before the
    // promise goes out of scope.
    loop_.Post([&] { started.set_value(); });
    thread_ = std::thread([this] { loop_.Run(); });
    started.get_future().wait();
  }
  ~LoopThread() {
    // Quit comes before join, since Run would not return otherwise.
    loop_.Quit();
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  HeadlessLoop& loop_;
  std::thread thread_;
};

TEST(HeadlessLoop, PostedWorkRunsInOrder) {
  HeadlessLoop loop;
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] { order.push_back(4); });  // queued behind what is already there
  });
  loop.Post([&] { order.push_back(2); });
  // The other thread is joined before the loop runs, so its task lands behind 2 and ahead of 4.
  std::thread other([&] { loop.Post([&] { order.push_back(3); }); });
  other.join();
  // RunUntil runs the loop on this thread until the predicate holds, here after all four tasks, or
  // until the deadline.
  EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 4; }, Soon()));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(HeadlessLoop, InvokeRunsOnTheWindowThreadAndWaits) {
  HeadlessLoop loop;
  std::thread::id ran_on;
  bool window_thread = false;
  {
    LoopThread runner(loop);
    loop.Invoke([&] {
      ran_on = std::this_thread::get_id();
      window_thread = loop.IsWindowThread();
    });
    // Invoke returned, so the work has run.
    EXPECT_EQ(ran_on, runner.id());
    EXPECT_TRUE(window_thread);
    // Once Run has started on the runner thread, the test thread no longer counts as the window
    // thread.
    EXPECT_FALSE(loop.IsWindowThread());

    try {
      // The exception crosses from the loop thread back to the caller of Invoke.
      loop.Invoke([] { throw std::runtime_error("port gone"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "port gone");
    }
    // The loop goes on after the failure.
    int value = 0;
    loop.Invoke([&] { value = 7; });
    EXPECT_EQ(value, 7);
  }
}

TEST(HeadlessLoop, InvokeOnTheWindowThreadRunsDirectly) {
  HeadlessLoop loop;
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    // Called from the window thread, Invoke runs inline; queuing and waiting would wait on the
    // very thread that is blocked. The order 1, 2, 3 proves it ran before returning.
    loop.Invoke([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 3; }, Soon()));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HeadlessLoop, TimerRepeatsUntilStopped) {
  HeadlessLoop loop;
  int ticks = 0;
  std::unique_ptr<ITimer> timer;
  timer = loop.CreateTimer([&] {
    // The callback stops its own timer on the third tick, so an interval of 0 set from inside a
    // tick must take effect.
    if (++ticks == 3) timer->SetInterval(0);
  });
  EXPECT_EQ(timer->Interval(), 0);  // created stopped
  timer->SetInterval(5);
  EXPECT_EQ(timer->Interval(), 5);
  EXPECT_TRUE(loop.RunUntil([&] { return ticks == 3; }, Soon()));
  EXPECT_EQ(timer->Interval(), 0);
  // Stopped: a further stretch of the loop brings no tick.
  EXPECT_FALSE(loop.RunUntil([&] { return ticks > 3; }, HeadlessLoop::Clock::now() + 50ms));
  EXPECT_EQ(ticks, 3);

  // Restarting keeps the same counter: two more ticks reach 5.
  timer->SetInterval(5);
  EXPECT_TRUE(loop.RunUntil([&] { return ticks == 5; }, Soon()));
}

TEST(HeadlessLoop, TimerTicksOnTheLoopThread) {
  HeadlessLoop loop;
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  bool on_window_thread = true;
  auto timer = loop.CreateTimer([&] {
    std::lock_guard lock(mutex);
    // Records any tick seen off the loop thread.
    if (!loop.IsWindowThread()) on_window_thread = false;
    ++ticks;
    ticked.notify_all();
  });
  {
    LoopThread runner(loop);
    // The timer is started through Invoke, on the loop thread.
    loop.Invoke([&] { timer->SetInterval(2); });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ticked.wait_until(lock, Soon(), [&] { return ticks >= 3; }));
    EXPECT_TRUE(on_window_thread);
  }
  // The timer is destroyed only after the loop thread has quit, so no tick runs during
  // destruction.
  timer.reset();
}

TEST(HeadlessLoop, QuitEndsRunFromAnotherThread) {
  HeadlessLoop loop;
  std::atomic<bool> returned{false};
  std::promise<void> started;
  // The task tells the test that Run is executing, so Quit is sent to a running loop.
  loop.Post([&] { started.set_value(); });
  std::thread runner([&] {
    loop.Run();
    returned = true;
  });
  started.get_future().wait();
  loop.Quit();
  runner.join();
  EXPECT_TRUE(returned);
}

TEST(HeadlessLoop, FailingWorkIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> shown;
  // The function given to the constructor receives both the text of an exception thrown by posted
  // work and ShowMessage calls.
  HeadlessLoop loop([&](const std::string& text) { shown.push_back(text); });
  bool after = false;
  loop.Post([] { throw std::runtime_error("Cannot open file"); });
  loop.Post([&] { after = true; });
  // The throw did not stop the loop: the next task still ran.
  EXPECT_TRUE(loop.RunUntil([&] { return after; }, Soon()));
  loop.ShowMessage("Serial Port Open Error");
  EXPECT_EQ(shown, (std::vector<std::string>{"Cannot open file", "Serial Port Open Error"}));
}

TEST(HeadlessLoop, RunUntilGivesUpAtTheDeadline) {
  HeadlessLoop loop;
  // A predicate that never holds returns false once the 10 ms deadline passes.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, HeadlessLoop::Clock::now() + 10ms));
}

}  // namespace
}  // namespace stb
