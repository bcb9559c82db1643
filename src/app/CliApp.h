#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/MainFrm.h"

namespace stb {

class HeadlessLoop;
struct ProgramOptions;

// What to tell an operator whom the system refuses the device; none when
// the device is not refused for lack of permission.
std::optional<std::string> CliPermissionHint(const std::string& device);

// The headless program: the same controller, serial component and settings
// as the desktop window, with the window replaced by the standard streams.
// Runs in-process; the streams can be any streams.
class CliApp {
 public:
  CliApp(std::istream& in, std::ostream& out, std::ostream& err, EditionConfig edition,
         bool err_is_terminal = false);
  ~CliApp();

  // Runs the program with the given arguments (without the program name)
  // and returns its exit status.
  int Run(const std::vector<std::string>& args);

  // As SIGINT or SIGTERM: runs the close sequence and ends Run with 0.
  // Callable from any thread, also before Run has started its loop.
  void RequestStop();

  static std::string Usage();

  // Runs one operator action line on a controller; false when the line is
  // no known action.
  static bool Execute(TMainFrm& frm, const std::string& line);

 private:
  struct Shared;
  void ReadActions();
  int RunStation(const ProgramOptions& options);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  EditionConfig edition_;
  bool err_is_terminal_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace stb
