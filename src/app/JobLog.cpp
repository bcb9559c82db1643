#include "app/JobLog.h"

#include "app/BuildConfig.h"

namespace stb {

JobLog::JobLog(const ProgramOptions& options, ISerialChannel& channel, std::string& error)
    : raw_(channel) {
  if (!options.no_records) {
    store_ = std::make_unique<records::SqliteJobRecords>(
        options.records.value_or(records::DefaultRecordsPath()));
  }
  if (options.transcript) {
    writer_ = std::make_unique<TranscriptWriter>(*options.transcript, error);
    if (!error.empty()) return;
    channel_ = std::make_unique<TranscriptChannel>(raw_, *writer_);
  }
}

void JobLog::Attach(TMainFrm& frm) {
  frm.records.Store = store_.get();
  frm.records.ProgramVersion = build::kVersion;
}

}  // namespace stb
