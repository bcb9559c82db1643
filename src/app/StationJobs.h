#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "main/JobOutcome.h"

namespace stb {

// One job of one port of a station, as it ended. This is what a job record
// is made of.
struct StationJob {
  std::string port;
  JobOutcome outcome = JobOutcome::Failed;
  std::string model;  // the box's own model, empty when it never told it
  std::chrono::milliseconds duration{0};
};

// Counts the jobs of one port. A job starts with the box's first report and
// ends with the first line or message that tells its outcome; the outcome
// lines that follow an ended job (the box starting its software after a
// success) belong to no job. A port that fails (it cannot be opened, its
// device is pulled) ends the job in progress, or the port's first job.
class StationJobTracker {
 public:
  using Clock = std::chrono::steady_clock;

  StationJobTracker(std::string port, Clock::time_point start);

  // Each returns the job the event ends, if it ends one.
  void BoxReport(const std::string& keyword, Clock::time_point now);
  std::optional<StationJob> ConsoleLine(const std::string& line, const std::string& model,
                                        Clock::time_point now);
  std::optional<StationJob> Message(const std::string& text, const std::string& model,
                                    Clock::time_point now);
  std::optional<StationJob> PortFailed(const std::string& model, Clock::time_point now);

  const std::string& Port() const { return port_; }
  int Succeeded() const { return succeeded_; }
  int Failed() const { return failed_; }
  bool InJob() const { return in_job_; }
  // The port's first ended job (what a run of one job per port reports) and
  // its latest.
  const std::optional<StationJob>& FirstJob() const { return first_; }
  const std::optional<StationJob>& LastJob() const { return last_; }

 private:
  std::optional<StationJob> End(JobOutcome outcome, const std::string& model,
                                Clock::time_point now);

  std::string port_;
  Clock::time_point job_start_;
  bool in_job_ = false;
  int succeeded_ = 0;
  int failed_ = 0;
  std::optional<StationJob> first_;
  std::optional<StationJob> last_;
};

// The box's reports that open a job: an old loader's mode request, a newer
// one's version and its flash report.
bool StartsJob(const std::string& keyword);

// "succeeded", "failed"
const char* OutcomeWord(JobOutcome outcome);

// "succeeded, model QV-9000, 4.20 s"; the model "-" when unknown.
std::string JobText(const StationJob& job);

// One line of the summary at the end of a run:
// "summary COM3: succeeded, model QV-9000, 4.20 s", or "summary COM3: not ended".
std::string StationSummaryLine(const std::string& port, const std::optional<StationJob>& job);

// An operator's line for a station: "PORT ACTION" acts on that port, any
// other line on every port.
struct StationAction {
  std::optional<std::size_t> port;  // index into the port list; none: every port
  std::string action;
};
StationAction RouteStationAction(const std::string& line, const std::vector<std::string>& ports);

}  // namespace stb
