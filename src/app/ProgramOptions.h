#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace stb {

// The command line of the tool's programs. Both take --settings, --port,
// --simulate[=PROFILE], --station, --boxes, --auto-reconnect, --records PATH,
// --no-records, --transcript FILE, --help, --version and one FILE; the headless program
// also --trace and --once, the desktop program a hidden --screenshot.
struct ProgramOptions {
  std::optional<std::string> settings;
  std::optional<std::string> port;
  std::optional<std::string> simulate;    // profile name
  std::optional<std::string> screenshot;  // desktop: grab the window when the job ends
  std::optional<std::string> records;     // the job records database; default when none
  bool no_records = false;                // keep no job records
  std::optional<std::string> transcript;  // every byte on the line, both directions
  std::string file;
  // Many ports at once: the port list ("all": the USB/ACM adapters present),
  // or with --simulate the simulated boxes' profiles, one box each.
  std::vector<std::string> station;
  bool station_all = false;
  std::vector<std::string> boxes;
  bool auto_reconnect = false;  // reopen a port after its job without Enter
  bool trace = false;           // headless
  bool once = false;   // headless
  bool help = false;
  bool version = false;
};

enum class ProgramKind { Headless, Desktop };

// Parses the arguments (without the program name); returns the reason when
// they are not valid.
std::optional<std::string> ParseProgramOptions(const std::vector<std::string>& args,
                                               ProgramKind kind, ProgramOptions& options);

// What both programs do before they start: parse the arguments, and answer
// bad options (a reason on `err`, status 2), --help (`usage` on `out`, 0) and
// --version (0). Returns the exit status when the program ends here.
std::optional<int> ParseOrAnswer(const std::vector<std::string>& args, ProgramKind kind,
                                 const std::string& program, const std::string& usage,
                                 const std::string& edition, std::ostream& out, std::ostream& err,
                                 ProgramOptions& options);

// The simulated box's profile names, comma separated, for usage texts.
std::string SimulatedBoxNames();

// True when the options ask for many ports at once.
inline bool IsStation(const ProgramOptions& options) {
  return !options.station.empty() || options.station_all || !options.boxes.empty();
}

}  // namespace stb
