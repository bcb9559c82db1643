#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/MainFrm.h"
#include "ui/TerminalProgress.h"

namespace stb {

class HeadlessLoop;
struct ProgramOptions;

// What to tell an operator, on standard error, when `device` did not open
// with `reason`: the permission advice, or why (busy, missing); none when
// there is nothing to add.
std::optional<std::string> CliPortAdvice(const std::string& device, const std::string& reason);
// A console line without the Enter-key invitation, for a run that ends
// after its job and so never reads the key.
std::string WithoutReconnectInvitation(const std::string& line);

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
  // How long the poll goes unanswered before the hint on standard error.
  static constexpr std::chrono::milliseconds kNoAnswerHintDelay{10'000};
  // Set before Run; tests wait less.
  void SetNoAnswerHintDelay(std::chrono::milliseconds delay) { no_answer_hint_delay_ = delay; }

 private:
  struct Shared;
  void ReadActions();
  int RunStation(const ProgramOptions& options);
  void ClearProgress();

  std::istream& in_;
  // The live progress line when standard error is a terminal. Whatever is
  // written through out_ and err_ erases it first.
  std::unique_ptr<TerminalProgress> progress_;
  GuardedStream out_;
  GuardedStream err_;
  EditionConfig edition_;
  std::chrono::milliseconds no_answer_hint_delay_ = kNoAnswerHintDelay;
  std::shared_ptr<Shared> shared_;
};

}  // namespace stb
