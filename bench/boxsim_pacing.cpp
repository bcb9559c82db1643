// Prints how closely the simulated box's line pacing follows the bit rate:
// a 64 KiB image download driven by the scripted tool, measured from the
// first attention byte to "UPGRADE_SUCCESS", against the line time of every
// byte that crossed (10 bits a byte). Also prints the box's own account of
// the paced job (its share beyond the wire time and the tool's reactions, and
// the reaction median and 99th percentile) and the unpaced speed, then ROW
// and HOW lines with verdicts for bench/run.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScriptedTool.h"
#include "sim/BoxSim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDeviationTargetPercent = 2;   // measured against line time
constexpr double kBoxShareTargetPercent = 0.2;  // the box's own pacing, of the wire time

struct Figures {
  double seconds = 0;
  std::size_t bytes = 0;
  bool ok = false;
  stb::sim::JobResult job;
};

Figures RunOnce(int baud, int blocks) {
  auto profile = *stb::sim::ProfileByName("default");
  profile.baud = baud;
  profile.transcript = true;
  stb::sim::BoxSim box(profile);
  const std::string device = box.OpenPty();
  stb::sim::testing::ScriptedTool tool(device);
  box.Start();
  stb::sim::testing::Script script;
  script.token = "PC___";
  script.payload = stb::sim::testing::Pattern(static_cast<std::size_t>(blocks) * 1024, 1);
  const auto start = Clock::now();
  const auto run = stb::sim::testing::Drive(tool, script);
  const auto end = Clock::now();
  box.Stop();
  Figures f;
  f.seconds = std::chrono::duration<double>(end - start).count();
  f.ok = !run.lines.empty() && run.lines.back() == "UPGRADE_SUCCESS";
  const auto jobs = box.Jobs();
  if (!jobs.empty()) f.job = jobs.front();
  f.ok = f.ok && f.job.success;
  for (const auto& e : box.Transcript()) f.bytes += e.bytes.size();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int baud = argc > 1 ? std::atoi(argv[1]) : 115200;
  const int blocks = 64;  // 64 KiB
  const Figures paced = RunOnce(baud, blocks);
  const double line_time = static_cast<double>(paced.bytes) * 10.0 / baud;
  const double deviation = (paced.seconds - line_time) / line_time * 100.0;
  std::printf("boxsim pacing: %d KiB download at %d bit/s, %zu bytes on the line\n", blocks, baud,
              paced.bytes);
  std::printf("  line time %.3f s, measured %.3f s, deviation %+.2f %% (target within %.0f %%)%s\n",
              line_time, paced.seconds, deviation, kDeviationTargetPercent,
              paced.ok ? "" : "  [JOB FAILED]");
  const auto& job = paced.job;
  std::printf(
      "  the box's account: wire %.3f s, wall %.3f s, box share %+.4f %% of the wire time "
      "(target under %.1f %%)\n",
      job.wire_seconds, job.wall_seconds, job.BoxShare() * 100, kBoxShareTargetPercent);
  const double reaction = stb::sim::Median(job.reactions);
  std::printf(
      "  stand-in tool's reaction (request's last byte to answer's first): median %.3f ms, "
      "p99 %.3f ms over %zu answers\n",
      reaction * 1e3, stb::sim::Percentile(job.reactions, 0.99) * 1e3, job.reactions.size());
  const Figures fast = RunOnce(0, blocks);
  std::printf("  unpaced: %.3f s, %.1f KiB/s%s\n", fast.seconds,
              static_cast<double>(fast.bytes) / 1024.0 / fast.seconds,
              fast.ok ? "" : "  [JOB FAILED]");
  // Rows for bench/run: a failed job leaves nothing measured.
  const char* broken = "BROKEN";
  std::printf(
      "ROW\tbox pacing, 64 KiB paced (measured vs line time)\t%.3f s\t%.3f s line time"
      "\t%.4f\twithin 2 %%\t%s\n",
      paced.seconds, line_time, paced.seconds / line_time,
      !paced.ok                                        ? broken
      : std::abs(deviation) <= kDeviationTargetPercent ? "yes"
                                                       : "NO");
  std::printf(
      "HOW\tbox pacing\tstand-in tool's first attention byte to UPGRADE_SUCCESS, wall "
      "clock, against 10 bits a byte of everything on the line; one run\n");
  std::printf(
      "ROW\tbox's own share, 64 KiB paced (of the wire time)\t%.5f\t%.3f s wire\t-\t"
      "< 0.002\t%s\n",
      job.BoxShare(), job.wire_seconds,
      !paced.ok                                       ? broken
      : job.BoxShare() * 100 < kBoxShareTargetPercent ? "yes"
                                                      : "NO");
  std::printf(
      "HOW\tbox's own share\tthe box's wall beyond wire time and the stand-in's "
      "reactions, over the wire time, same run (stand-in reaction median %.3f ms)\n",
      reaction * 1e3);
  return paced.ok && fast.ok ? 0 : 1;
}
