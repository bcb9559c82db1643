/*
 * Turns one port's events into ended jobs and words them for the console and the run's summary.
 * BoxReport opens a job and sets its start. ConsoleLine, Message and PortFailed each end it
 * through End, which counts the outcome and keeps the first and latest job. The free functions
 * pick out opening keywords, format jobs and summaries, and split an operator's line into a port
 * index and an action.
 */
#include "app/StationJobs.h"

#include <cstdio>

namespace stb {

namespace {
// Printed in place of a model the box never reported.
constexpr const char* kUnknownModel = "-";
}

StationJobTracker::StationJobTracker(std::string port, Clock::time_point start)
    : port_(std::move(port)), job_start_(start) {}

void StationJobTracker::BoxReport(const std::string& keyword, Clock::time_point now) {
  // A second opening report inside a job leaves the start where the first report put it.
  if (in_job_ || !StartsJob(keyword)) return;
  in_job_ = true;
  job_start_ = now;
}

std::optional<StationJob> StationJobTracker::ConsoleLine(const std::string& line,
                                                         const std::string& model,
                                                         Clock::time_point now) {
  const auto outcome = JobOutcomeOfConsoleLine(line);
  // Until the first job has ended, an outcome line ends a job even without an opening report,
  // timed from the tracker's start; after that, outcome lines outside a job are dropped.
  if (!outcome || (!in_job_ && first_)) return std::nullopt;
  return End(*outcome, model, now);
}

std::optional<StationJob> StationJobTracker::Message(const std::string& text,
                                                     const std::string& model,
                                                     Clock::time_point now) {
  const auto outcome = JobOutcomeOfMessage(text);
  if (!outcome || (!in_job_ && first_)) return std::nullopt;
  return End(*outcome, model, now);
}

std::optional<StationJob> StationJobTracker::PortFailed(const std::string& model,
                                                        Clock::time_point now) {
  if (!in_job_ && first_) return std::nullopt;
  return End(JobOutcome::Failed, model, now);
}

std::optional<StationJob> StationJobTracker::End(JobOutcome outcome, const std::string& model,
                                                 Clock::time_point now) {
  // With a job start at 2.0 s and an outcome at 6.2 s the duration is 4200 ms, which JobText
  // prints as "4.20 s".
  StationJob job{port_, outcome, model,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - job_start_)};
  in_job_ = false;
  job_start_ = now;
  (outcome == JobOutcome::Succeeded ? succeeded_ : failed_) += 1;
  if (!first_) first_ = job;
  last_ = job;
  return job;
}

bool StartsJob(const std::string& keyword) {
  return keyword == "REQUEST_MODE" || keyword == "REQUEST_V" || keyword == "BL_FLASH_INFO";
}

const char* OutcomeWord(JobOutcome outcome) {
  return outcome == JobOutcome::Succeeded ? "succeeded" : "failed";
}

std::string JobText(const StationJob& job) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s",
                static_cast<double>(job.duration.count()) / 1000.0);
  return std::string(OutcomeWord(job.outcome)) + ", model " +
         (job.model.empty() ? kUnknownModel : job.model) + ", " + seconds;
}

std::string StationSummaryLine(const std::string& port, const std::optional<StationJob>& job) {
  return "summary " + port + ": " + (job ? JobText(*job) : std::string("not ended"));
}

StationAction RouteStationAction(const std::string& line, const std::vector<std::string>& ports) {
  const auto space = line.find(' ');
  const std::string first = line.substr(0, space);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] == first) {
      // "COM3" alone gives that port with an empty action; a first word that names no port sends
      // the whole line to every port.
      return {i, space == std::string::npos ? std::string() : line.substr(space + 1)};
    }
  }
  return {std::nullopt, line};
}

}  // namespace stb
