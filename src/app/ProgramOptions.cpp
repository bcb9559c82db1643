/*
 * Parses both programs' command lines into ProgramOptions and answers the arguments that end the
 * program at once. ParseProgramOptions reads the arguments in order, each valued option taking its
 * value after '=' or from the next argument, then checks how the options combine. ParseOrAnswer
 * calls it and turns a parse error, --help or --version into an exit status, or returns nullopt
 * when the program goes on.
 */
#include "app/ProgramOptions.h"

#include <ostream>

#include "app/BuildConfig.h"
#include "app/StationPlan.h"
#include "main/Paths.h"
#include "sim/BoxProfile.h"

namespace stb {

std::string SimulatedBoxNames() {
  std::string names;
  // Joined with ", ": profiles a and b give "a, b", and no profiles an empty string.
  for (const auto& n : sim::ProfileNames()) names += (names.empty() ? "" : ", ") + n;
  return names;
}

std::optional<std::string> ParseProgramOptions(const std::vector<std::string>& args,
                                               ProgramKind kind, ProgramOptions& o) {
  const bool headless = kind == ProgramKind::Headless;
  bool file_seen = false;
  bool options_done = false;
  std::optional<std::string> boxes_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--name VALUE" or "--name=VALUE"
    auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
    // Only called once is() has matched. "--port COM1" takes the next argument and skips it by
    // advancing i; "--port" as the last argument gives nullopt; "--port=" gives an empty value,
    // which every caller rejects.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (a == name) {
        if (i + 1 < args.size()) return args[++i];
        return std::nullopt;
      }
      return a.substr(name.size() + 1);
    };
    // After "--", every argument is a file, even one that starts with '-'.
    if (options_done) {
      if (file_seen) return "more than one file given ('" + o.file + "', '" + a + "')";
      o.file = a;
      file_seen = true;
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (headless && a == "--trace") {
      o.trace = true;
    } else if (headless && a == "--once") {
      o.once = true;
    } else if (a == "--simulate") {
      o.simulate = "default";
    } else if (a.rfind("--simulate=", 0) == 0) {
      o.simulate = a.substr(11);
    } else if (is("--settings")) {
      o.settings = value("--settings");
      if (!o.settings || o.settings->empty()) return "--settings needs a file path";
    } else if (is("--port")) {
      o.port = value("--port");
      if (!o.port || o.port->empty()) return "--port needs a device name";
    } else if (is("--station")) {
      const auto list = value("--station");
      if (!list || list->empty()) return "--station needs port names or 'all'";
      if (*list == kAllAdapters) {
        o.station_all = true;
      } else if (auto error = ParsePortList(*list, o.station)) {
        return *error;
      }
    } else if (is("--boxes")) {
      // Kept as text and parsed after the loop against the --simulate profile, so the two options
      // may come in either order.
      boxes_text = value("--boxes");
      if (!boxes_text || boxes_text->empty()) return "--boxes needs a number or profile names";
    } else if (a == "--auto-reconnect") {
      o.auto_reconnect = true;
    } else if (a == "--no-records") {
      o.no_records = true;
    } else if (is("--records")) {
      o.records = value("--records");
      if (!o.records || o.records->empty()) return "--records needs a file path";
    } else if (is("--transcript")) {
      o.transcript = value("--transcript");
      if (!o.transcript || o.transcript->empty()) return "--transcript needs a file path";
    } else if (!headless && is("--screenshot")) {
      o.screenshot = value("--screenshot");
      if (!o.screenshot || o.screenshot->empty()) return "--screenshot needs a file path";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else if (file_seen) {
      return "more than one file given ('" + o.file + "', '" + a + "')";
    } else {
      o.file = a;
      file_seen = true;
    }
  }
  // The combination checks run after the loop, so their order on the command line does not matter;
  // the first check that fails is the reason returned.
  if (o.port && o.simulate) return "--port and --simulate cannot be used together";
  const bool station = !o.station.empty() || o.station_all;
  if (station && o.port) return "--station and --port cannot be used together";
  if (station && o.simulate) return "--simulate starts its own boxes: give them with --boxes";
  if (boxes_text && !o.simulate) return "--boxes needs --simulate";
  if (o.transcript && (station || boxes_text)) {
    return "--transcript records the line of one port: it cannot be used with a station";
  }
  if (o.auto_reconnect && !station && !boxes_text) {
    return "--auto-reconnect needs --station or --boxes";
  }
  if (o.records && o.no_records) return "--records and --no-records cannot be used together";
  if (o.simulate && !sim::ProfileByName(*o.simulate)) {
    return "unknown simulated box '" + *o.simulate + "' (known: " + SimulatedBoxNames() + ")";
  }
  if (boxes_text) {
    // o.simulate is set here, since --boxes without --simulate has already returned above.
    if (auto error = ParseBoxList(*boxes_text, *o.simulate, o.boxes)) return *error;
  }
  return std::nullopt;
}

std::optional<int> ParseOrAnswer(const std::vector<std::string>& args, ProgramKind kind,
                                 const std::string& program, const std::string& usage,
                                 const std::string& edition, std::ostream& out, std::ostream& err,
                                 ProgramOptions& options) {
  constexpr int kExitOk = 0;
  constexpr int kExitUsage = 2;
  // A bad argument wins over --help and --version: "--help --bogus" prints the reason and gives
  // status 2.
  if (auto error = ParseProgramOptions(args, kind, options)) {
    err << program << ": " << *error << "\nTry '" << program << " --help'." << std::endl;
    return kExitUsage;
  }
  // The window is grabbed after the job, when the current directory is the
  // image's: the path given means a file where it was given.
  if (options.screenshot)
    *options.screenshot = AbsolutePath(*options.screenshot, CurrentDirectory());
  if (options.help) {
    out << usage;
    return kExitOk;
  }
  if (options.version) {
    out << program << " " << build::kVersion << " (edition " << edition << ")\n";
    return kExitOk;
  }
  return std::nullopt;
}

}  // namespace stb
