#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/CliApp.h"

namespace stb::test {

// Runs the headless program in-process with string streams.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

inline CliRun RunCli(const std::vector<std::string>& args, const std::string& input = "",
                     EditionConfig edition = {}) {
  // Job records of the run go to a directory of its own, never the user's.
  TempDir data;
  EnvGuard data_home("XDG_DATA_HOME", data.path().string());
  std::istringstream in(input);
  std::ostringstream out, err;
  CliApp app(in, out, err, std::move(edition));
  CliRun run;
  run.status = app.Run(args);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace stb::test
