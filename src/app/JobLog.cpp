/*
 * Opens the job records store behind a write queue, and with --transcript wraps the port in a
 * channel that logs its bytes. A record failure reaches controllers through the shared Target: the
 * queue's callback holds it only weakly, keeps the first reason and posts a report to each
 * attached controller's window thread. Finish drains the queue and returns that reason only when
 * no controller has shown it.
 */
#include "app/JobLog.h"

#include <algorithm>
#include <filesystem>

#include "app/BuildConfig.h"

namespace stb {

JobLog::JobLog(const ProgramOptions& options, ISerialChannel& channel, std::string& error)
    : raw_(&channel) {
  OpenRecords(options, error);
  if (!error.empty()) return;
  if (options.transcript) {
    writer_ = std::make_unique<TranscriptWriter>(*options.transcript, error);
    if (!error.empty()) return;
    // From here Channel() returns the transcript channel, which passes every byte through the
    // writer on its way to or from the raw port; without --transcript it returns the raw port.
    channel_ = std::make_unique<TranscriptChannel>(*raw_, *writer_);
  }
}

JobLog::JobLog(const ProgramOptions& options, std::string& error) {
  OpenRecords(options, error);
}

void JobLog::OpenRecords(const ProgramOptions& options, std::string& error) {
  // Asking for --records outright fails on a build without the store, while the default path just
  // keeps no records there.
  if (!options.no_records && options.records && !records::StoreAvailable()) {
    error = "--records: job records need SQLite, which this build lacks";
    return;
  }
  if (!options.no_records && records::StoreAvailable()) {
    // Opening an image changes the current directory: a relative path is
    // taken from where the program started.
    std::error_code ec;
    std::filesystem::path path = options.records.value_or(records::DefaultRecordsPath());
    const auto absolute = std::filesystem::absolute(path, ec);
    store_ = std::make_unique<records::SqliteJobRecords>(ec ? path.string() : absolute.string());
    queue_ = std::make_unique<records::QueuedJobRecords>(
        *store_, [target = std::weak_ptr<Target>(target_)](const std::string& why) {
          // Told on the controller's own thread, if it is still there then.
          const auto t = target.lock();
          if (!t) return;
          std::lock_guard<std::mutex> lock(t->mutex);
          if (!t->lost) t->lost = why;
          for (TMainFrm* frm : t->frms) {
            frm->window.Post([target, frm, why] {
              const auto now = target.lock();
              if (!now) return;
              {
                std::lock_guard<std::mutex> lock(now->mutex);
                // Detach may run between the post and this task, so the controller is checked
                // again; told is set only then, which leaves Finish to return the reason when no
                // controller showed it.
                if (std::find(now->frms.begin(), now->frms.end(), frm) == now->frms.end()) return;
                now->told = true;
              }
              frm->ReportRecordsFailure(why);
            });
          }
        });
  }
}

JobLog::~JobLog() {
  Detach();
  // Every record of the run is written before the program ends.
  queue_.reset();
}

void JobLog::Detach() {
  std::lock_guard<std::mutex> lock(target_->mutex);
  target_->frms.clear();
}

std::optional<std::string> JobLog::Finish() {
  Detach();
  if (queue_) queue_->Drain();
  std::lock_guard<std::mutex> lock(target_->mutex);
  if (target_->told) return std::nullopt;
  return target_->lost;
}

void JobLog::Attach(TMainFrm& frm) {
  {
    std::lock_guard<std::mutex> lock(target_->mutex);
    target_->frms.push_back(&frm);
  }
  frm.records.Store = queue_.get();
  frm.records.ProgramVersion = build::kVersion;
}

}  // namespace stb
