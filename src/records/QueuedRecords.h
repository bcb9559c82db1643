#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "main/JobRecord.h"

namespace stb::records {

// Adds records to another store on a thread of its own, so that a slow disk
// or another program holding the database never holds up the window thread
// (and with it the box's next job). Records queued when it goes are still
// written before its destructor returns.
class QueuedJobRecords : public IJobRecords {
 public:
  // `on_failure` runs on the writer thread with the reason a record was lost.
  QueuedJobRecords(IJobRecords& inner, std::function<void(const std::string&)> on_failure);
  ~QueuedJobRecords() override;
  QueuedJobRecords(const QueuedJobRecords&) = delete;
  QueuedJobRecords& operator=(const QueuedJobRecords&) = delete;

  // Queues the record; never fails here.
  std::optional<std::string> Add(const JobRecord& record) override;
  // Waits until every queued record has been tried.
  void Drain();

 private:
  void Write();

  IJobRecords& inner_;
  std::function<void(const std::string&)> on_failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<JobRecord> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace stb::records
