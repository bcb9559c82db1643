#include <malloc.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "E2eHarness.h"

// The factory line upgrades box after box for a whole shift: nothing may
// accumulate. STB_SOAK_BOXES sets the number of boxes (default 20).

namespace stb::e2e {
namespace {

constexpr int kDefaultBoxes = 20;
constexpr long kResidentToleranceKb = 512;  // allocator noise, not growth per box

TEST(Soak, FactoryEditionUpgradesBoxAfterBoxWithNothingAccumulating) {
  const int boxes = SoakLength("STB_SOAK_BOXES", kDefaultBoxes);
  // Large blocks (each simulated box's flash image) always come from and go
  // back to the system: with the allocator's adaptive threshold they would
  // stay in the heap after the first box and hide what the tool does.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  test::CwdGuard cwd;
  test::TempDir dir;
  const std::string image = dir / "image.bin";
  const std::string payload = Payload(7 * 1024 + 100, 12);
  WriteImage(image, ImageSpec{}, payload);
  sim::BoxProfile profile = FastProfile();
  profile.boot_window_ms = 50;

  BoxLine line;
  ToolRig rig(EditionConfig{"FACTORY", true}, dir / "settings.ini", line.Device());
  sim::BoxSim* box = &line.NextBox(profile);
  rig.Start(image);

  Resources after_first;
  for (int n = 1; n <= boxes; ++n) {
    SCOPED_TRACE("box " + std::to_string(n));
    // The box has done its job and started its software; the tool has
    // reset itself and polls for the next box, with nobody pressing a key.
    ASSERT_TRUE(box->WaitFinished(kDeadline));
    ASSERT_TRUE(rig.console.WaitFor("STB normal start.")) << rig.console.Text();
    ASSERT_TRUE(
        rig.console.WaitFor("[ Upgrade mode. ]", *rig.console.WaitFor("STB normal start.")));
    const auto jobs = box->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(jobs[0].success) << jobs[0].Report();
    ASSERT_EQ(jobs[0].tool_total, jobs[0].own_total);
    ASSERT_EQ(Diff(AsString(box->FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
    ASSERT_TRUE(rig.PortOpen());
    line.Unplug();
    rig.console.Clear();
    if (n == 1) after_first = Resources::Now();
    if (n == boxes) {
      const Resources at_end = Resources::Now();
      ExpectNothingAccumulated(after_first, at_end, boxes, kResidentToleranceKb, "box");
      std::printf("soak: %d boxes; fds %d -> %d, threads %d -> %d, resident %ld -> %ld kB\n", boxes,
                  after_first.fds, at_end.fds, after_first.threads, at_end.threads,
                  after_first.resident_kb, at_end.resident_kb);
    } else {
      box = &line.NextBox(profile);
    }
  }
}

}  // namespace
}  // namespace stb::e2e
