// The soak's own guarantees: a seed replays its run, the invariants catch a fault put in on
// purpose and name the seed, a shrink keeps the failure, and a fixed set of seeds runs clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/soak/plan.h"
#include "tools/soak/run.h"

namespace velarion::soak {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(SoakPlanTest, ASeedGivesOnePlanInItsModeAndAnotherSeedAnother) {
  const Plan plan = DrawPlan(7, 60000);
  EXPECT_EQ(plan, DrawPlan(7, 60000));
  EXPECT_NE(plan, DrawPlan(8, 60000));
  EXPECT_LT(plan.mode, 4u);
  ASSERT_FALSE(plan.events.empty());
  for (std::size_t i = 1; i < plan.events.size(); ++i) EXPECT_LE(plan.events[i - 1].at_ms, plan.events[i].at_ms);
  EXPECT_LT(plan.events.back().at_ms, 60000u);
  // Over many seeds every mode and every kind of event comes up, and a PADT only with PPPoE.
  std::vector<bool> modes(4), kinds(kEventKindCount);
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    Plan drawn = DrawPlan(seed, 60000);
    modes[drawn.mode] = true;
    for (const PlanEvent& event : drawn.events) {
      kinds[static_cast<std::size_t>(event.kind)] = true;
      if (event.kind == EventKind::Padt) {
        EXPECT_GE(drawn.mode, 2u) << DescribePlan(drawn);
      }
    }
  }
  EXPECT_EQ(modes, std::vector<bool>(4, true));
  EXPECT_EQ(kinds, std::vector<bool>(kEventKindCount, true));
  EXPECT_NE(DescribePlan(plan).find("plan seed=7 mode="), std::string::npos);
}

TEST(SoakRunTest, ASeedReplaysItsEventLogLineForLineAndAnotherSeedDiffers) {
  const Plan plan = DrawPlan(4, 20000);
  RunResult first = RunPlan(plan);
  RunResult second = RunPlan(plan);
  ASSERT_TRUE(first.ok()) << Joined(first.failures);
  EXPECT_GT(first.log.size(), plan.events.size());
  EXPECT_EQ(first.log, second.log);
  RunResult other = RunPlan(DrawPlan(7, 20000));
  EXPECT_NE(first.log, other.log);
}

// A plan without faults, so that nothing but the broken invariant can fail the run.
Plan QuietPlan(std::uint64_t seed) {
  Plan plan = DrawPlan(seed, 12000);
  plan.events.clear();
  return plan;
}

TEST(SoakRunTest, EachInvariantBrokenOnPurposeFailsTheRunWithItsSeed) {
  struct Case {
    Sabotage sabotage;
    std::string expected;
  };
  const Case cases[] = {
      {Sabotage::DoubleCompletion, "IRP completed twice"},
      {Sabotage::UncountedDrop, "was lost and no counter or event shows it"},
      {Sabotage::TimerAtHalt, "callback still queued at halt"},
  };
  const Plan clean = QuietPlan(21);
  RunResult control = RunPlan(clean);
  ASSERT_TRUE(control.ok()) << Joined(control.failures);
  for (const Case& c : cases) {
    RunOptions options;
    options.sabotage = c.sabotage;
    RunResult result = RunPlan(clean, options);
    ASSERT_FALSE(result.ok()) << c.expected;
    EXPECT_EQ(result.failures.front().rfind("seed 21: ", 0), 0u) << result.failures.front();
    EXPECT_NE(Joined(result.failures).find(c.expected), std::string::npos) << Joined(result.failures);
  }
}

TEST(SoakRunTest, AShrinkDropsTheEventsTheFailureDoesNotNeed) {
  // The swallowed frame fails the run whatever the plan holds; harmless events are dropped.
  Plan plan = QuietPlan(3);
  plan.events = {{1000, EventKind::ControlRequest, 3}, {3000, EventKind::OamLoopback, 3},
                 {9000, EventKind::ControlRequest, 0}};
  RunOptions options;
  options.sabotage = Sabotage::UncountedDrop;
  ASSERT_FALSE(RunPlan(plan, options).ok());
  Plan smallest = ShrinkPlan(plan, options);
  EXPECT_TRUE(smallest.events.empty()) << DescribePlan(smallest);
  EXPECT_FALSE(RunPlan(smallest, options).ok());
}

// Found by seed 13 and shrunk to this: in mode 3, a frame the far end sent in a transfer of its
// own with stray bytes behind it shifted every cell the modem delivered after it, so that no
// frame came down again.
TEST(SoakRunTest, AFrameWithStrayBytesBehindItLeavesTheCellsAfterItWhole) {
  Plan plan = QuietPlan(13);
  plan.mode = 3;
  plan.events = {{2000, EventKind::BadFrame, 3}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
}

// The fixed seeds CI runs: each a stretch of faults in its own mode, with the line restored after.
TEST(SoakRunTest, TheFixedSeedsRunClean) {
  for (std::uint64_t seed : {3u, 4u, 5u, 7u}) {
    const Plan plan = DrawPlan(seed, 20000);
    RunResult result = RunPlan(plan);
    EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
  }
}

}  // namespace
}  // namespace velarion::soak
