/*
 * Runs the command-line records tool on top of the record reader. It parses arguments into options
 * and a filter, opens the database, and prints a listing, one record, a CSV or JSON export, or a
 * summary. Parse checks every argument before any file is touched, so a usage error exits with 2
 * without opening the database. Failures to open, find, list or write exit with 1. list, export
 * and summary share one filtered, newest-first List call and differ only in formatting.
 */
#include "records/RecordsTool.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>

#include "app/BuildConfig.h"
#include "records/RecordColumns.h"
#include "records/RecordStore.h"

namespace stb::records {

namespace {

constexpr const char* kProgram = "stbupgrade-records";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kDayLength = 10;  // "YYYY-MM-DD"

struct Options {
  std::string records;
  std::string command;
  std::string format;  // export
  std::string id;      // show
  RecordFilter filter;
  bool help = false;
  bool version = false;
};

// "YYYY-MM-DD", optionally followed by "THH", ":MM", ":SS", ".mmm" and "Z".
bool IsIsoDateOrTime(const std::string& text) {
  // Each character of the input must match this pattern at the same position, where d means any
  // digit. Lengths 10 to 24 pass, so the input must be a prefix of the pattern at least as long as
  // the day.
  static const std::string kPattern = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() < kDayLength || text.size() > kPattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char p = kPattern[i];
    if (p == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != p) return false;
  }
  return true;
}

std::optional<std::string> Parse(const std::vector<std::string>& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Accepts both --name VALUE, which consumes the next argument, and --name=VALUE. An empty
    // value is refused either way.
    auto value = [&](const std::string& name, std::string& into) -> std::optional<std::string> {
      std::string v;
      if (a == name) {
        if (i + 1 >= args.size()) return name + " needs a value";
        v = args[++i];
      } else {
        v = a.substr(name.size() + 1);
      }
      if (v.empty()) return name + " needs a value";
      into = v;
      return std::nullopt;
    };
    auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
    std::optional<std::string> problem;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (is("--records")) {
      problem = value("--records", o.records);
    } else if (is("--result")) {
      problem = value("--result", o.filter.result);
      if (!problem && o.filter.result != "success" && o.filter.result != "failure" &&
          !JobCauseFromName(o.filter.result))
        problem = "unknown result '" + o.filter.result + "'";
    } else if (is("--port")) {
      problem = value("--port", o.filter.port);
    } else if (is("--model")) {
      problem = value("--model", o.filter.model);
    } else if (is("--from") || is("--to")) {
      // Both options reach this branch in either spelling, so the prefix decides which one was
      // given.
      const std::string name = a.rfind("--from", 0) == 0 ? "--from" : "--to";
      std::string& into = name == "--from" ? o.filter.from : o.filter.to;
      problem = value(name, into);
      if (!problem && !IsIsoDateOrTime(into))
        problem = name + " needs a date such as 2026-12-31 or 2026-12-31T08:00";
    } else if (a.size() > 1 && a[0] == '-') {
      problem = "unknown option '" + a + "'";
    } else if (o.command.empty()) {
      o.command = a;
    } else if (o.command == "show" && o.id.empty()) {
      o.id = a;
    } else if (o.command == "export" && o.format.empty()) {
      o.format = a;
    } else {
      problem = "unexpected argument '" + a + "'";
    }
    if (problem) return problem;
  }
  // Help and version skip the command checks, so they work without a command.
  if (o.help || o.version) return std::nullopt;
  if (o.command.empty()) return "no command given";
  if (o.command != "list" && o.command != "show" && o.command != "export" && o.command != "summary")
    return "unknown command '" + o.command + "'";
  if (o.command == "show") {
    // Allowing at most 18 digits keeps the value below the int64 limit, so the later std::stoll
    // cannot overflow.
    if (o.id.empty() || o.id.size() > 18 ||
        !std::all_of(o.id.begin(), o.id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "show needs a record number";
  }
  if (o.command == "export" && o.format != "csv" && o.format != "json")
    return "export needs a format: csv or json";
  return std::nullopt;
}

std::string Duration(std::int64_t ms) {
  if (ms < 0) return "?";
  char text[32];
  // Splits milliseconds into seconds and a three-digit fraction: 12345 gives 12.345s, and 7 gives
  // 0.007s.
  std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  // Text at or above the width still gets one trailing space, so columns never run together.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string ListLine(const JobRecord& r) {
  const std::string model = r.box_model.empty() ? "-" : r.box_model;
  // Failed jobs show their cause in place of a result.
  const std::string outcome = r.result == "success" ? "success" : r.cause;
  return Padded(std::to_string(r.id), 6) + Padded(r.started_at, 25) + Padded(r.job_kind, 12) +
         Padded(r.port_name, 14) + Padded(model, 12) + Padded(outcome, 18) +
         Duration(r.duration_ms) + "\n";
}

std::int64_t Median(std::vector<std::int64_t> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // An even count averages the two middle values with integer division, so 100, 200, 300, 401
  // gives 250. An empty set gives -1, which Duration shows as ?.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

std::string RecordsUsage() {
  return std::string("Usage: ") + kProgram +
         " [--records PATH] COMMAND [FILTERS]\n"
         "Shows the records every job of stbupgrade leaves.\n"
         "\n"
         "Commands:\n"
         "  list                  one line a job, newest first\n"
         "  show NUMBER           every field of one record\n"
         "  export csv|json       all fields, as CSV (RFC 4180) or JSON lines\n"
         "  summary               jobs, successes, failures by cause, median duration, by day\n"
         "\n"
         "Filters (list, export, summary):\n"
         "  --result WHAT         success, failure, or a cause (refused, download-failed,\n"
         "                        flash-crc-error, flash-write-error, box-gave-up, file-error,\n"
         "                        device-lost, operator-abort, program-ended)\n"
         "  --port NAME           the port's name or device path\n"
         "  --model MODEL         the box's or the image's model\n"
         "  --from DATE           started at or after (UTC, 2026-12-31 or 2026-12-31T08:00)\n"
         "  --to DATE             started at or before, at the precision given\n"
         "\n"
         "  --records PATH        the records database (default: "
         "$XDG_DATA_HOME/stbupgrade/records.sqlite,\n"
         "                        else ~/.local/share/stbupgrade/records.sqlite)\n"
         "  --help, --version\n"
         "\n"
         "Exit status: 0 success, 1 no records database or an unreadable one, 2 bad usage.\n";
}

std::string Summary(const std::vector<JobRecord>& records) {
  std::int64_t successes = 0;
  std::map<std::string, std::int64_t> causes;
  struct Day {
    std::int64_t jobs = 0, successes = 0;
  };
  std::map<std::string, Day> days;
  std::vector<std::int64_t> durations;
  for (const auto& r : records) {
    // Every record whose result is not exactly success counts as a failure and is tallied under
    // its cause, even an empty one.
    const bool ok = r.result == "success";
    if (ok) {
      ++successes;
    } else {
      ++causes[r.cause];
    }
    // Days are keyed by the first 10 characters of started_at. The map keeps them sorted, and
    // walking it backwards below prints the newest day first.
    Day& day = days[r.started_at.substr(0, kDayLength)];
    ++day.jobs;
    if (ok) ++day.successes;
    if (r.duration_ms >= 0) durations.push_back(r.duration_ms);
  }
  const auto failures = static_cast<std::int64_t>(records.size()) - successes;
  std::string text = "jobs: " + std::to_string(records.size()) + "\n";
  text += "successes: " + std::to_string(successes) + "\n";
  text += "failures: " + std::to_string(failures) + "\n";
  for (const auto& [cause, count] : causes)
    text += "  " + cause + ": " + std::to_string(count) + "\n";
  text += "median duration: " + Duration(Median(durations)) + "\n";
  text += "by day:\n";
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    text += "  " + it->first + "  jobs " + std::to_string(it->second.jobs) + "  successes " +
            std::to_string(it->second.successes) + "  failures " +
            std::to_string(it->second.jobs - it->second.successes) + "\n";
  }
  return text;
}

int RunRecordsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  if (auto problem = Parse(args, o)) {
    err << kProgram << ": " << *problem << "\nTry '" << kProgram << " --help'." << std::endl;
    return kExitUsage;
  }
  if (o.help) {
    out << RecordsUsage();
    return kExitOk;
  }
  if (o.version) {
    out << kProgram << " " << build::kVersion << "\n";
    return kExitOk;
  }
  // --records overrides the default path. An empty default still goes to Open, which reports that
  // no records exist there.
  const std::string path = o.records.empty() ? DefaultRecordsPath() : o.records;
  std::string error;
  auto reader = RecordReader::Open(path, error);
  if (!reader) {
    err << kProgram << ": " << error << std::endl;
    return kExitFailed;
  }
  if (o.command == "show") {
    // Parse has already limited the id to digits and length, so std::stoll here neither throws nor
    // overflows.
    auto record = reader->Find(std::stoll(o.id), error);
    if (!record) {
      err << kProgram << ": " << error << std::endl;
      return kExitFailed;
    }
    out << "id: " << record->id << "\n";
    for (const auto& column : RecordColumns())
      out << column.name << ": " << ColumnText(column, *record) << "\n";
    return kExitOk;
  }
  auto records = reader->List(o.filter, error);
  if (!records) {
    // List errors are bare SQLite messages, so the path is added here, unlike Open's errors.
    err << kProgram << ": " << path << ": " << error << std::endl;
    return kExitFailed;
  }
  if (o.command == "list") {
    for (const auto& r : *records) out << ListLine(r);
  } else if (o.command == "export" && o.format == "csv") {
    out << CsvHeader();
    for (const auto& r : *records) out << CsvLine(r);
  } else if (o.command == "export") {
    for (const auto& r : *records) out << JsonLine(r);
  } else {
    out << Summary(*records);
  }
  out.flush();
  // A failed write, such as to a closed pipe, leaves the stream bad after the flush, and that
  // becomes exit status 1.
  return out ? kExitOk : kExitFailed;
}

}  // namespace stb::records
