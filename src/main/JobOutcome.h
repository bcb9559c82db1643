#pragma once

#include <optional>
#include <string>

namespace stb {

// How a job ends, as the operator sees it: the console line or message box
// the controller shows at its end. Front ends that stop after one job (the
// headless program's --once, the desktop program's screenshot) read it here.
enum class JobOutcome { Succeeded, Failed };

inline std::optional<JobOutcome> JobOutcomeOfConsoleLine(const std::string& line) {
  if (line == "Upgrade End") return JobOutcome::Succeeded;
  // "STB normal start." follows the box's "NO_ACKNOWLEDGE with PC.": the box
  // gave up on the tool before the job ended.
  if (line == "Upgrade Fail" || line == "STB normal start.") return JobOutcome::Failed;
  return std::nullopt;
}

inline std::optional<JobOutcome> JobOutcomeOfMessage(const std::string& text) {
  if (text == "DB upload finished !") return JobOutcome::Succeeded;
  return std::nullopt;
}

}  // namespace stb
