#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ProgramOptions.h"
#include "main/MainFrm.h"
#include "records/QueuedRecords.h"
#include "records/RecordStore.h"
#include "serial/LineTranscript.h"

namespace stb {

// What both programs keep of their jobs: a record of every job in the
// records database (unless --no-records), and with --transcript every byte
// on the line.
class JobLog {
 public:
  // `error` is set when the transcript file cannot be created.
  JobLog(const ProgramOptions& options, ISerialChannel& channel, std::string& error);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // The channel the controller is to use.
  ISerialChannel& Channel() { return channel_ ? *channel_ : raw_; }
  // Writes the records still queued (the controller is done with them) and
  // returns why records were lost when the operator has not been told yet.
  std::optional<std::string> Finish();
  // Gives the controller the record store; it must not outlive this. A
  // record lost is reported to the controller on its window thread.
  void Attach(TMainFrm& frm);

 private:
  ISerialChannel& raw_;
  std::unique_ptr<records::SqliteJobRecords> store_;
  std::unique_ptr<records::QueuedJobRecords> queue_;
  // The controller told about lost records, while it is attached.
  struct Target {
    std::mutex mutex;
    TMainFrm* frm = nullptr;
    std::optional<std::string> lost;  // the first reason a record was lost
    bool told = false;                // the controller has shown it
  };
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
  std::unique_ptr<TranscriptWriter> writer_;
  std::unique_ptr<TranscriptChannel> channel_;
};

}  // namespace stb
