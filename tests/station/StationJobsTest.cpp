/*
 * Tests StationJobTracker, which turns one port's stream of box reports, console lines, messages
 * and port failures into jobs, each with an outcome, model and duration. Feed drives a tracker
 * with timed events and collects the jobs that the calls return. Other tests cover summary and job
 * text, routing a typed action line to a port named in it or to every port, and PortWindowThread.
 * PortWindowThread turns message boxes into per-port notices and runs timers and posted work on a
 * shared HeadlessLoop.
 */
#include <gtest/gtest.h>

#include "app/StationJobs.h"
#include "ui/HeadlessLoop.h"
#include "ui/PortWindowThread.h"

namespace stb {
namespace {

using Clock = StationJobTracker::Clock;
using std::chrono::milliseconds;

// One event of a port as the tracker sees it.
struct Event {
  // Report events go to BoxReport, which returns nothing; the other kinds go to calls that may end
  // a job.
  enum Kind { Report, Line, Message, PortFailed } kind;
  std::string text;  // keyword, console line or message
};

struct Ended {
  JobOutcome outcome;
  std::string model;
};

// Feeds the events 100 ms apart; returns the jobs they ended.
std::vector<StationJob> Feed(StationJobTracker& jobs, const std::vector<Event>& events,
                             Clock::time_point start) {
  std::vector<StationJob> ended;
  // Time advances before each event, so the first event lands at start plus 100 ms.
  auto now = start;
  for (const auto& e : events) {
    now += milliseconds(100);
    std::optional<StationJob> job;
    switch (e.kind) {
      case Event::Report:
        jobs.BoxReport(e.text, now);
        break;
      case Event::Line:
        job = jobs.ConsoleLine(e.text, "QV-9000", now);
        break;
      case Event::Message:
        job = jobs.Message(e.text, "QV-9000", now);
        break;
      case Event::PortFailed:
        job = jobs.PortFailed("QV-9000", now);
        break;
    }
    // Only calls that end a job return one, while the tracker keeps its own counts and its first
    // and last jobs.
    if (job) ended.push_back(*job);
  }
  return ended;
}

// Lines after an outcome, such as a normal start, must not end the job again. A port failure after
// an outcome ends nothing, while a failure with no job under way ends one failed job. For example,
// two failures on a port that never opened give just one fail.
TEST(StationJobs, EachJobEndsOnceWhateverFollowsItsOutcome) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<JobOutcome> ended;
  };
  using E = Event;
  const auto ok = JobOutcome::Succeeded;
  const auto fail = JobOutcome::Failed;
  const Case cases[] = {
      {"success, then the box starts its software",
       {{E::Report, "REQUEST_V"}, {E::Line, "Upgrade End"}, {E::Line, "STB normal start."}},
       {ok}},
      {"refused box, then it starts its software",
       {{E::Report, "REQUEST_V"}, {E::Line, "Upgrade Fail"}, {E::Line, "STB normal start."}},
       {fail}},
      {"factory line: box after box",
       {{E::Report, "REQUEST_V"},
        {E::Line, "Upgrade End"},
        {E::Line, "STB normal start."},
        {E::Report, "BL_FLASH_INFO"},
        {E::Report, "REQUEST_V"},
        {E::Line, "Upgrade Fail"},
        {E::Report, "REQUEST_MODE"},
        {E::Line, "Upgrade End"}},
       {ok, fail, ok}},
      {"device pulled in mid-job", {{E::Report, "REQUEST_V"}, {E::PortFailed, ""}}, {fail}},
      {"device pulled while waiting after a job",
       {{E::Report, "REQUEST_V"}, {E::Line, "Upgrade End"}, {E::PortFailed, ""}},
       {ok}},
      {"port never opened: its first job fails",
       {{E::PortFailed, ""}, {E::PortFailed, ""}},
       {fail}},
      {"database upload ends with its message",
       {{E::Report, "REQUEST_V"},
        {E::Message, "DB upload finished !"},
        {E::Line, "STB normal start."}},
       {ok}},
      {"other messages and lines end nothing",
       {{E::Report, "REQUEST_V"},
        {E::Message, "Serial Port Open Error"},
        {E::Line, "Connect Success"},
        {E::Report, "ACK"}},
       {}},
      {"lines that are not a box's first report start no job",
       {{E::Report, "REQUEST_V"},
        {E::Line, "Upgrade End"},
        {E::Report, "NO_ACKNOWLEDGE with PC."},
        {E::Line, "STB normal start."}},
       {ok}},
  };
  // Each case gets a fresh tracker. Its counters and its first and last jobs must agree with the
  // collected list, and there is no first job when nothing ended.
  for (const auto& c : cases) {
    StationJobTracker jobs("COM3", Clock::time_point{});
    const auto ended = Feed(jobs, c.events, Clock::time_point{});
    std::vector<JobOutcome> outcomes;
    for (const auto& job : ended) outcomes.push_back(job.outcome);
    EXPECT_EQ(outcomes, c.ended) << c.name;
    int ok_count = 0;
    for (auto o : c.ended) ok_count += o == ok;
    EXPECT_EQ(jobs.Succeeded(), ok_count) << c.name;
    EXPECT_EQ(jobs.Failed(), static_cast<int>(c.ended.size()) - ok_count) << c.name;
    if (!ended.empty()) {
      EXPECT_EQ(jobs.FirstJob()->outcome, ended.front().outcome) << c.name;
      EXPECT_EQ(jobs.LastJob()->outcome, ended.back().outcome) << c.name;
    } else {
      EXPECT_FALSE(jobs.FirstJob()) << c.name;
    }
  }
}

// Lines before the first report and later reports within a job start nothing. The ended job takes
// the tracker's port and the model passed with the ending call, and the second job, begun by
// REQUEST_MODE, is ended by the port failure.
TEST(StationJobs, AJobLastsFromTheBoxsFirstReportToItsOutcome) {
  const Clock::time_point start{};
  StationJobTracker jobs("/dev/ttyUSB0", start);
  // 100 ms steps: a report at 200 ms ends at 500 ms; the next starts at 700.
  const auto ended = Feed(jobs,
                          {{Event::Line, "Connect Success"},
                           {Event::Report, "REQUEST_V"},
                           {Event::Report, "BL_FLASH_INFO"},
                           {Event::Line, "DownLoad Start"},
                           {Event::Line, "Upgrade End"},
                           {Event::Line, "STB normal start."},
                           {Event::Report, "REQUEST_MODE"},
                           {Event::PortFailed, ""}},
                          start);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].port, "/dev/ttyUSB0");
  EXPECT_EQ(ended[0].model, "QV-9000");
  EXPECT_EQ(ended[0].duration, milliseconds(300));
  EXPECT_EQ(ended[1].duration, milliseconds(100));
}

// Without any report, the job counts from the tracker's creation time: 1050 - 50 = 1000 ms. The
// empty model stays empty in the job.
TEST(StationJobs, AJobWithoutAReportCountsFromTheStart) {
  StationJobTracker jobs("COM1", Clock::time_point{} + milliseconds(50));
  const auto job = jobs.PortFailed("", Clock::time_point{} + milliseconds(1050));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->duration, milliseconds(1000));
  EXPECT_EQ(job->model, "");
}

// Durations print in seconds with two decimals, so 4237 ms shows as 4.24 and 15 ms as 0.01. An
// empty model prints as '-', and a port with no job prints 'not ended'.
TEST(StationJobs, SummaryLines) {
  const StationJob ok{"COM3", JobOutcome::Succeeded, "QV-9000", milliseconds(4237)};
  const StationJob failed{"/dev/ttyUSB1", JobOutcome::Failed, "", milliseconds(15)};
  EXPECT_EQ(StationSummaryLine("COM3", ok), "summary COM3: succeeded, model QV-9000, 4.24 s");
  EXPECT_EQ(StationSummaryLine("/dev/ttyUSB1", failed),
            "summary /dev/ttyUSB1: failed, model -, 0.01 s");
  EXPECT_EQ(StationSummaryLine("COM4", std::nullopt), "summary COM4: not ended");
  EXPECT_EQ(JobText(ok), "succeeded, model QV-9000, 4.24 s");
}

// A leading word that exactly matches a listed port, case included, picks that port, and the rest
// of the line is the action. Otherwise there is no port, meaning every port, and the whole line is
// the action. A bare port name gives an empty action.
TEST(StationJobs, ActionLinesGoToTheNamedPortOrToEveryPort) {
  const std::vector<std::string> ports = {"COM3", "/dev/ttyUSB0"};
  struct Case {
    std::string line;
    std::optional<std::size_t> port;
    std::string action;
  };
  const Case cases[] = {
      {"COM3 enter", 0, "enter"},
      {"/dev/ttyUSB0 open /tmp/a b.bin", 1, "open /tmp/a b.bin"},
      {"enter", std::nullopt, "enter"},
      {"key 12345", std::nullopt, "key 12345"},
      {"COM4 enter", std::nullopt, "COM4 enter"},
      {"COM3", 0, ""},
      {"com3 enter", std::nullopt, "com3 enter"},
  };
  for (const auto& c : cases) {
    const auto routed = RouteStationAction(c.line, ports);
    EXPECT_EQ(routed.port, c.port) << c.line;
    EXPECT_EQ(routed.action, c.action) << c.line;
  }
}

// ShowMessage on the port reaches only its own notice callback and never the loop's shared message
// handler.
TEST(PortWindowThreadTest, MessageBoxesBecomeNoticesAndWorkRunsOnTheSharedThread) {
  std::vector<std::string> shared_messages;
  HeadlessLoop loop([&](const std::string& text) { shared_messages.push_back(text); });
  std::vector<std::string> notices;
  PortWindowThread port(loop, [&](const std::string& text) { notices.push_back(text); });

  EXPECT_TRUE(port.IsWindowThread());
  port.ShowMessage("Serial Port Open Error");
  EXPECT_EQ(notices, std::vector<std::string>{"Serial Port Open Error"});
  EXPECT_TRUE(shared_messages.empty());

  int ticks = 0;
  // The timer quits the loop on its second tick. RunUntil must report two ticks before the
  // 30-second deadline, and by then the posted work has run on the loop.
  auto timer = port.CreateTimer([&] {
    if (++ticks == 2) loop.Quit();
  });
  timer->SetInterval(1);
  bool posted = false;
  port.Post([&] { posted = true; });
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 2; },
                            HeadlessLoop::Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(posted);
}

}  // namespace
}  // namespace stb
