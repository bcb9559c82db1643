#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "main/MainFrm.h"
#include "records/QueuedRecords.h"
#include "records/RecordStore.h"
#include "serial/LineTranscript.h"

namespace stb {

// What both programs keep of their jobs: a record of every job in the
// records database (unless --no-records), and with --transcript every byte
// on the line of a single port.
class JobLog {
 public:
  // `error` is set when the transcript file cannot be created.
  JobLog(const ProgramOptions& options, ISerialChannel& channel, std::string& error);
  // Records only, for the many controllers of a station (no transcript).
  JobLog(const ProgramOptions& options, std::string& error);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // The channel the controller is to use (single port only).
  ISerialChannel& Channel() { return channel_ ? *channel_ : *raw_; }
  // No controller is told of lost records any more: call before the
  // controllers go.
  void Detach();
  // Detaches, writes the records still queued and returns why records were
  // lost when no operator has been told yet.
  std::optional<std::string> Finish();
  // Gives a controller the record store; it must not outlive this, or must
  // be detached first. A record lost is reported to every attached
  // controller on its window thread.
  void Attach(TMainFrm& frm);

 private:
  void OpenRecords(const ProgramOptions& options, std::string& error);

  ISerialChannel* raw_ = nullptr;
  std::unique_ptr<records::SqliteJobRecords> store_;
  std::unique_ptr<records::QueuedJobRecords> queue_;
  // The controllers told about lost records, while they are attached.
  struct Target {
    std::mutex mutex;
    std::vector<TMainFrm*> frms;
    std::optional<std::string> lost;  // the first reason a record was lost
    bool told = false;                // the controller has shown it
  };
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
  std::unique_ptr<TranscriptWriter> writer_;
  std::unique_ptr<TranscriptChannel> channel_;
};

}  // namespace stb
