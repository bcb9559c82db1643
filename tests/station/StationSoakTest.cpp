#include <malloc.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "E2eHarness.h"

// A factory line of eight ports upgrades box after box on each: nothing may
// accumulate in the station. STB_STATION_SOAK_ROUNDS sets the rounds (eight
// jobs each; default 3, 25 for the 200 jobs of a long run).

namespace stb::e2e {
namespace {

constexpr int kPorts = 8;
constexpr int kDefaultRounds = 3;
constexpr long kResidentToleranceKb = 1024;  // allocator noise of eight ports, not growth per job

TEST(StationSoak, EightFactoryPortsServeBoxAfterBoxWithNothingAccumulating) {
  const int rounds = SoakLength("STB_STATION_SOAK_ROUNDS", kDefaultRounds);
  // As in the single-port soak: the boxes' flash images always come from
  // and go back to the system, so that the heap shows only the tool.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  test::CwdGuard cwd;
  test::TempDir dir;
  const std::string image = dir / "image.bin";
  const std::string payload = Payload(5 * 1024 + 100, 13);
  WriteImage(image, ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  profile.boot_window_ms = 50;

  std::vector<std::unique_ptr<BoxLine>> lines;
  std::vector<sim::BoxSim*> boxes;
  std::string list;
  for (int p = 0; p < kPorts; ++p) {
    lines.push_back(std::make_unique<BoxLine>());
    list += (list.empty() ? "" : ",") + lines.back()->Device();
    boxes.push_back(&lines.back()->NextBox(profile));
  }
  CliRunner cli({"--settings", dir / "settings.ini", "--station", list, image},
                EditionConfig{"FACTORY", true});

  Resources after_first;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int p = 0; p < kPorts; ++p) {
      const std::string prefix = lines[static_cast<std::size_t>(p)]->Device() + ": ";
      sim::BoxSim& box = *boxes[static_cast<std::size_t>(p)];
      // Done and started its software; the port has reset itself and polls
      // for the next box, with nobody pressing a key.
      ASSERT_TRUE(box.WaitFinished(kDeadline));
      const auto normal = cli.out.WaitFor(prefix + "STB normal start.");
      ASSERT_TRUE(normal) << cli.out.Text();
      ASSERT_TRUE(cli.out.WaitFor(prefix + "[ Upgrade mode. ]", *normal)) << cli.out.Text();
      const auto jobs = box.Jobs();
      ASSERT_EQ(jobs.size(), 1u);
      ASSERT_TRUE(jobs[0].success) << jobs[0].Summary();
      ASSERT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
    }
    for (auto& line : lines) line->Unplug();
    cli.out.Clear();
    if (round == 1) after_first = Resources::Now();
    if (round == rounds) {
      const Resources at_end = Resources::Now();
      ExpectNothingAccumulated(after_first, at_end, rounds, kResidentToleranceKb, "round");
      std::printf(
          "station soak: %d ports, %d jobs; fds %d -> %d, threads %d -> %d, resident %ld -> %ld "
          "kB\n",
          kPorts, kPorts * rounds, after_first.fds, at_end.fds, after_first.threads, at_end.threads,
          after_first.resident_kb, at_end.resident_kb);
    } else {
      for (std::size_t p = 0; p < lines.size(); ++p) boxes[p] = &lines[p]->NextBox(profile);
    }
  }
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
}

}  // namespace
}  // namespace stb::e2e
