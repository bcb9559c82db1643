/*
 * Tests QtWindowThread, which hands work from other threads to the thread running the Qt event
 * loop. Invoke blocks its caller, runs the work on the window thread and rethrows its exception;
 * on the window thread itself it runs the work directly. Post queues work to run later in order,
 * and an exception from posted work is shown as a message box that MessageAnswerer closes. Timers
 * start at interval 0 and stop when set back to 0. Invoke calls keep being served while
 * ShowMessage waits in a modal box.
 */
#include "ui/qt/QtWindowThread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QtTestSupport.h"

namespace stb::qt {
namespace {

constexpr int kWaitMs = 10'000;

TEST(QtWindowThread, InvokeFromAnotherThreadRunsOnTheWindowThreadAndRethrows) {
  QtWindowThread window;
  std::atomic<bool> ran_on_window{false};
  std::atomic<bool> rethrown{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    window.Invoke([&] { ran_on_window = window.IsWindowThread(); });
    try {
      window.Invoke([] { throw std::runtime_error("box gone"); });
    } catch (const std::runtime_error& e) {
      rethrown = std::string(e.what()) == "box gone";
    }
    done = true;
  });
  // qWaitFor runs the event loop on this thread, which is what lets the worker's Invoke calls be
  // served; joining first would block both threads.
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kWaitMs));
  worker.join();
  EXPECT_TRUE(ran_on_window);
  EXPECT_TRUE(rethrown);
}

TEST(QtWindowThread, InvokeOnTheWindowThreadRunsDirectly) {
  QtWindowThread window;
  bool ran = false;
  window.Invoke([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(window.Invoke([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(QtWindowThread, PostedWorkRunsLaterInOrderAndItsErrorsAreShown) {
  QtWindowThread window;
  test::MessageAnswerer answerer;
  std::vector<int> order;
  window.Post([&] { order.push_back(1); });
  window.Post([] { throw std::runtime_error("Output buffer is full. Please check comm status."); });
  window.Post([&] { order.push_back(2); });
  // Post only queues the work, so nothing has run before the event loop turns.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, kWaitMs));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The second post's exception becomes a message box, yet the third post still runs after it.
  EXPECT_EQ(answerer.answered,
            (std::vector<std::string>{"Output buffer is full. Please check comm status."}));
}

TEST(QtWindowThread, TimerRepeatsUntilStopped) {
  QtWindowThread window;
  int ticks = 0;
  auto timer = window.CreateTimer([&] { ++ticks; });
  // A new timer starts with interval 0; setting 0 again below stops it, which the 50 ms wait with
  // no new ticks confirms.
  EXPECT_EQ(timer->Interval(), 0);
  timer->SetInterval(10);
  EXPECT_EQ(timer->Interval(), 10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, kWaitMs));
  timer->SetInterval(0);
  const int stopped_at = ticks;
  QTest::qWait(50);
  EXPECT_EQ(ticks, stopped_at);
}

// A thread blocked in a hand-off is served while a message box waits for
// the operator, as the serial threads are.
TEST(QtWindowThread, HandOffsRunInsideAModalMessageBox) {
  QtWindowThread window;
  test::MessageAnswerer answerer;
  std::atomic<int> handed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // The box stays open until the worker has made at least five hand-offs, so ShowMessage can only
  // return if Invoke was served inside the modal loop.
  answerer.may_close = [&](const std::string&) { return handed.load() >= 5; };
  std::thread worker([&] {
    while (!stop) {
      window.Invoke([&] { ++handed; });
    }
    finished = true;
  });
  window.ShowMessage("This Port is not Available !!");
  stop = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kWaitMs));
  worker.join();
  EXPECT_GE(handed.load(), 5);
  EXPECT_EQ(answerer.answered, (std::vector<std::string>{"This Port is not Available !!"}));
}

}  // namespace
}  // namespace stb::qt
