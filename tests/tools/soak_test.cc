// The soak's own guarantees: a seed replays its run, the invariants catch a fault put in on
// purpose and name the seed, a shrink keeps the failure, and a fixed set of seeds runs clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "tools/soak/plan.h"
#include "tools/soak/run.h"

namespace velarion::soak {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The seed's plan on the WAN adapter, whose network driver programs the blank controller:
// the world the tests below were written for, whatever the seed's own stream chooses.
Plan OnTheWanAdapter(std::uint64_t seed, std::uint32_t duration_ms) { return DrawPlanIn({}, seed, duration_ms); }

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

// On the replayed clock a seed is one interleaving of every thread of the stack: the event log
// and the clock's log of hand-overs come out the same line for line.
TEST(SoakRunTest, ASeedReplaysItsEventLogLineForLineAndAnotherSeedDiffers) {
  const Plan plan = OnTheWanAdapter(4, 20000);
  RunResult first = RunPlan(plan);
  RunResult second = RunPlan(plan);
  ASSERT_TRUE(first.ok()) << Joined(first.failures);
  EXPECT_GT(first.log.size(), plan.events.size());
  EXPECT_EQ(first.log, second.log);
  EXPECT_GT(first.replay_steps, 1000u);
  EXPECT_EQ(first.replay_log.size(), first.replay_steps);
  EXPECT_EQ(first.replay_steps, second.replay_steps);
  EXPECT_EQ(first.replay_digest, second.replay_digest);
  EXPECT_EQ(first.replay_log, second.replay_log);
  RunResult other = RunPlan(OnTheWanAdapter(7, 20000));
  EXPECT_NE(first.log, other.log);
  EXPECT_NE(first.replay_digest, other.replay_digest);
  // The same plan under another seed: the threads take their turns in another order.
  Plan reseeded = plan;
  reseeded.seed = 1004;
  RunResult interleaved = RunPlan(reseeded);
  EXPECT_TRUE(interleaved.ok()) << Joined(interleaved.failures);
  EXPECT_NE(first.replay_digest, interleaved.replay_digest);
  EXPECT_NE(first.replay_log, interleaved.replay_log);
}

// A plan without faults, so that nothing but the broken invariant can fail the run.
Plan QuietPlan(std::uint64_t seed) {
  Plan plan = OnTheWanAdapter(seed, 12000);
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
  // The smallest plan replays its failure exactly.
  RunResult again = RunPlan(smallest, options);
  RunResult third = RunPlan(smallest, options);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.failures, third.failures);
  EXPECT_EQ(again.log, third.log);
  EXPECT_EQ(again.replay_digest, third.replay_digest);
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

// The fixed seeds CI runs: each a stretch of faults in its own mode, with the line restored after,
// replayed and with the stack's threads at once (which the thread sanitizer watches).
TEST(SoakRunTest, TheFixedSeedsRunClean) {
  for (core::ClockSchedule schedule : {core::ClockSchedule::Replay, core::ClockSchedule::Concurrent}) {
    // Two of them with real concurrency, which keeps the suite's time on two cores in bounds.
    const std::vector<std::uint64_t> seeds =
        schedule == core::ClockSchedule::Replay ? std::vector<std::uint64_t>{3, 4, 5, 7} : std::vector<std::uint64_t>{3, 7};
    for (std::uint64_t seed : seeds) {
      const Plan plan = OnTheWanAdapter(seed, 20000);
      RunOptions options;
      options.schedule = schedule;
      RunResult result = RunPlan(plan, options);
      EXPECT_TRUE(result.ok()) << (schedule == core::ClockSchedule::Replay ? "replayed\n" : "concurrent\n")
                               << DescribePlan(plan) << Joined(result.failures);
      EXPECT_EQ(result.replay_steps != 0, schedule == core::ClockSchedule::Replay);
    }
  }
}

// A registered thread that blocks outside the clock keeps a replayed run's turn and the run stands
// still; the watchdog's report names the thread, its last call on the clock and the seed.
TEST(SoakRunTest, AHangOutsideTheClockIsReportedWithTheThreadThatKeepsTheTurn) {
  RunWatch watch;
  RunOptions options;
  options.sabotage = Sabotage::BlockOutsideClock;
  options.watch = &watch;
  RunResult result;
  std::thread run([&] { result = RunPlan(QuietPlan(21), options); });
  watch.WaitUntilBlocked();
  RunWatch::Sample first = watch.Take();
  RunWatch::Sample later = watch.Take();
  watch.Release();
  run.join();
  const std::string report = RunWatch::Report(first, later);
  EXPECT_EQ(report.rfind("seed 21: hung: a registered thread keeps the turn and blocks outside the clock: "
                         "'kernel worker' has had the turn since ",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("back from Condition [condition kernel executor queues]"), std::string::npos) << report;
  EXPECT_NE(report.find("the run's last event: "), std::string::npos) << report;
  EXPECT_NE(report.find("sabotage: a work item blocks outside the clock"), std::string::npos) << report;
  ASSERT_TRUE(later.turn.has_value());
  EXPECT_EQ(later.turn->steps, first.turn->steps);
  // Released, the run goes on as if nothing had happened: virtual time stood still meanwhile.
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
}

// What the watchdog makes of its two looks at a run that makes no end in real time.
TEST(SoakRunTest, TheWatchdogTellsABlockedTurnFromOneThatGoesRoundAtOneInstant) {
  // Taken `at_ms` of real time into the watchdog's look; the holder had used `busy_ms` of the
  // processor by then.
  const auto start = std::chrono::steady_clock::time_point{};
  auto sample = [start](std::uint64_t steps, std::int64_t now_ms, bool replays = true, int at_ms = 0, int busy_ms = 0) {
    RunWatch::Sample s;
    s.seed = 9;
    s.replays = replays;
    s.last_event = "12.000 plan: line-drop";
    s.taken = start + std::chrono::milliseconds(at_ms);
    s.holder_seconds = busy_ms / 1000.0;
    if (replays) {
      s.turn = core::ReplayTurn{};
      s.turn->thread = "usb";
      s.turn->steps = steps;
      s.turn->now = std::chrono::milliseconds(now_ms);
    }
    return s;
  };
  struct Case {
    RunWatch::Sample first, later;
    std::string says;
  };
  const Case cases[] = {
      {sample(100, 5, true, 0, 40), sample(100, 5, true, 1000, 50),
       "seed 9: hung: a registered thread keeps the turn and blocks outside the clock: 'usb'"},
      {sample(100, 5, true, 0, 40), sample(100, 5, true, 1000, 1010),
       "seed 9: hung: a registered thread keeps the turn and runs on without a call on the clock: 'usb'"},
      {sample(100, 5), sample(90000, 5), "seed 9: hung: the threads hand the turn on at one instant (89900 hand-overs"},
      {sample(100, 5), sample(900, 7), "seed 9: hung: virtual time moves too slowly"},
      {sample(0, 0, false), sample(0, 0, false), "seed 9: hung: no end in real time on the concurrent clock"},
  };
  for (const Case& c : cases) {
    const std::string report = RunWatch::Report(c.first, c.later);
    EXPECT_EQ(report.rfind(c.says, 0), 0u) << report;
    EXPECT_NE(report.find("the run's last event: 12.000 plan: line-drop"), std::string::npos) << report;
  }
}

// The frames of a run's closing count: sent and arrived, up and down.
struct FrameCount {
  std::size_t up = 0, up_arrived = 0, down = 0, down_arrived = 0;
};
FrameCount FramesOf(const RunResult& result) {
  FrameCount count;
  for (const std::string& line : result.log) {
    std::size_t at = line.find("frames: ");
    if (at == std::string::npos) continue;
    std::sscanf(line.c_str() + at, "frames: %zu up (%zu arrived), %zu down (%zu arrived)", &count.up,
                &count.up_arrived, &count.down, &count.down_arrived);
  }
  return count;
}

bool Logged(const RunResult& result, const std::string& text) {
  return Joined(result.log).find(text) != std::string::npos;
}

TEST(SoakPlanTest, TheSeedsOwnStreamChoosesTheAdapterAndTheLoaderAndTheEthernetAdapterGetsNoCallEvents) {
  bool ethernet = false, wan = false, loader = false, driver = false, loader_fault = false;
  for (std::uint64_t seed = 0; seed < 96; ++seed) {
    const Plan plan = DrawPlan(seed, 60000);
    EXPECT_EQ(plan, DrawPlan(seed, 60000));
    (plan.adapter == Adapter::Ethernet ? ethernet : wan) = true;
    (plan.loader ? loader : driver) = true;
    const std::string described = DescribePlan(plan);
    EXPECT_NE(described.find(plan.adapter == Adapter::Ethernet ? "adapter=ethernet" : "adapter=wan"),
              std::string::npos);
    EXPECT_NE(described.find(plan.loader ? "programmed by the firmware loader" : "programmed by the network driver"),
              std::string::npos);
    for (const PlanEvent& event : plan.events) {
      if (plan.adapter == Adapter::Ethernet) {
        EXPECT_NE(event.kind, EventKind::Padt) << described;
        EXPECT_NE(event.kind, EventKind::CallDrop) << described;
      }
      if (std::optional<LoaderFault> fault = LoaderFaultOf(event)) {
        EXPECT_TRUE(plan.loader) << described;
        EXPECT_LT(fault->kind, kLoaderFaultCount);
        EXPECT_NE(DescribeEvent(event).find("loader-fault="), std::string::npos);
        loader_fault = true;
      }
    }
  }
  EXPECT_TRUE(ethernet && wan && loader && driver && loader_fault);
}

// The Ethernet adapter in each of its four encapsulations, bridged and routed, carries the
// marked frames both ways byte for byte without a fault; a frame the far end swallows without a
// count fails the run there as on the WAN adapter.
TEST(SoakRunTest, TheEthernetAdapterCarriesTheMarkedFramesInEveryModeAndAnUncountedLossFails) {
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    Plan plan = QuietPlan(21);
    plan.adapter = Adapter::Ethernet;
    plan.mode = mode;
    plan.duration_ms = 6000;
    RunResult result = RunPlan(plan);
    EXPECT_TRUE(result.ok()) << "mode " << mode << "\n" << Joined(result.failures);
    FrameCount frames = FramesOf(result);
    EXPECT_GT(frames.up_arrived, 20u) << "mode " << mode << "\n" << Joined(result.log);
    EXPECT_GT(frames.down_arrived, 20u) << "mode " << mode << "\n" << Joined(result.log);
    EXPECT_EQ(frames.up_arrived, frames.up) << "mode " << mode;
    EXPECT_EQ(frames.down_arrived, frames.down) << "mode " << mode;
  }
  Plan plan = QuietPlan(21);
  plan.adapter = Adapter::Ethernet;
  plan.mode = 2;
  RunOptions options;
  options.sabotage = Sabotage::UncountedDrop;
  RunResult result = RunPlan(plan, options);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(Joined(result.failures).find("seed 21: up frame"), std::string::npos) << Joined(result.failures);
  EXPECT_NE(Joined(result.failures).find("was lost and no counter or event shows it"), std::string::npos);
}

// Broken frames toward the Ethernet adapter, bridged and routed: none is taken as good, and the
// good frames after them arrive or are lost where a counter shows it.
TEST(SoakRunTest, TheEthernetAdapterTakesNoBrokenFrameAsGood) {
  for (std::uint32_t mode : {0u, 3u}) {
    Plan plan = QuietPlan(22);
    plan.adapter = Adapter::Ethernet;
    plan.mode = mode;
    for (std::uint32_t how = 0; how < kBadFrameCount; ++how) plan.events.push_back({1000 + how * 2000, EventKind::BadFrame, how});
    RunResult result = RunPlan(plan);
    EXPECT_TRUE(result.ok()) << "mode " << mode << "\n" << Joined(result.failures);
    EXPECT_GT(FramesOf(result).down_arrived, 20u) << Joined(result.log);
  }
}

// The loader programs the blank controller after a replug while one of its transfers fails: the
// descriptor read (its start fails and the controller stays blank until it is plugged in again),
// a record early or late in the download, refused or failed (the controller comes back blank and
// the loader sends it all again). Each time the modem comes up, on either adapter, and traffic flows.
TEST(SoakRunTest, TheLoadersTransfersFailedAtAReplugLeaveAModemThatComesUp) {
  struct Case {
    Adapter adapter;
    std::uint32_t kind;
    std::uint32_t skip;
  };
  const Case cases[] = {
      {Adapter::Wan, 0, 0}, {Adapter::Ethernet, 2, 300}, {Adapter::Ethernet, 1, 642},
  };
  for (const Case& c : cases) {
    Plan plan = QuietPlan(23);
    plan.adapter = c.adapter;
    plan.loader = true;
    plan.events = {{2000, EventKind::Replug, 0, 500, (c.kind + 1) | (c.skip << 2)}};
    RunResult result = RunPlan(plan);
    const std::string name = DescribePlan(plan);
    EXPECT_TRUE(result.ok()) << name << Joined(result.failures);
    EXPECT_TRUE(Logged(result, "flows again after")) << name << Joined(result.log);
    EXPECT_TRUE(Logged(result, "arrivals: ")) << name;
    EXPECT_FALSE(Logged(result, "arrivals: 0 at the loader")) << name << Joined(result.log);
  }
}

// One fixed seed for each new path: the Ethernet adapter (seed 37: mode 1, VC-multiplexed
// bridged) and the loader with a fault on its download at a replug (seed 15, on the WAN adapter).
TEST(SoakRunTest, TheFixedSeedsOfTheEthernetAdapterAndTheLoaderRunClean) {
  for (std::uint64_t seed : {37u, 15u}) {
    const Plan plan = DrawPlan(seed, 20000);
    RunResult result = RunPlan(plan);
    EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
  }
  EXPECT_EQ(DrawPlan(37, 20000).adapter, Adapter::Ethernet);
  EXPECT_TRUE(DrawPlan(15, 20000).loader);
}

// Found by seed 568 (and 1020, 1039, 1168, 1710, 577, 888, 938) and shrunk to this: a line drop
// in mode 0 whose retraining was still under way when the plan ended. The call made meanwhile
// connected, as a call does in the modes without PPPoE, and the frames sent on it before the
// line was back in showtime were taken with success and dropped with no counter moving.
TEST(SoakRunTest, AFrameSentOnACallBeforeShowtimeIsCountedAsNotSent) {
  Plan plan = QuietPlan(568);
  plan.mode = 0;
  plan.duration_ms = 10000;
  plan.events = {{2787, EventKind::LineDrop, 18}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures) << Joined(result.log);
}

// Found by seed 1713 and shrunk to this: a bulk-out transfer fault put in while the device was
// stopped waited for the pipe's first transfer, which came only once the line was back in
// showtime, long after the fault went in. The frame it held is lost at that moment, not at the
// fault's.
TEST(SoakRunTest, AUsbFaultCountsFromTheTransferItHitsNotFromWhenItWentIn) {
  Plan plan = QuietPlan(1713);
  plan.mode = 0;
  plan.duration_ms = 10000;
  plan.events = {{4114, EventKind::PnpStop, 0, 2945}, {5428, EventKind::UsbFault, 0, 2, 1}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures) << Joined(result.log);
}

// The utility's workers poll the driver through the control device while the plan's faults
// come, on both adapters: the run stays clean, the model shows the line connected after the
// restore and the workers stop after the removal. A data lock held from the middle of the plan
// on, as by a worker stuck in a request, fails the run with the seed.
TEST(SoakRunTest, TheUtilitysWorkersPollThroughTheFaultsAndAStuckWorkerFails) {
  for (Adapter adapter : {Adapter::Wan, Adapter::Ethernet}) {
    Plan plan = QuietPlan(24);
    plan.adapter = adapter;
    plan.utility = true;
    plan.duration_ms = 8000;
    plan.events = {{1000, EventKind::ControlRequest, 6}, {2500, EventKind::LineDrop, 8},
                   {5000, EventKind::Replug, 0, 800}};
    RunResult result = RunPlan(plan);
    EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
    EXPECT_TRUE(Logged(result, "the utility's model shows the line connected")) << Joined(result.log);
    EXPECT_TRUE(Logged(result, "the utility's workers stopped")) << Joined(result.log);
  }
  Plan plan = QuietPlan(24);
  plan.utility = true;
  RunOptions options;
  options.sabotage = Sabotage::StuckWorker;
  RunResult result = RunPlan(plan, options);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(Joined(result.failures).find("seed 24: a worker of the utility was stuck after the restore"),
            std::string::npos)
      << Joined(result.failures);
}

// The fixed seed of the utility's workers: seed 1, on the WAN adapter in mode 0.
TEST(SoakRunTest, TheFixedSeedOfTheUtilityRunsClean) {
  const Plan plan = DrawPlan(1, 20000);
  ASSERT_TRUE(plan.utility);
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
}

// Found by seed 300 (the Ethernet adapter in mode 3, with the utility) and made into this: a
// stall put on the cell input while it ran on bulk in (the device restarted, its line training)
// waited for the pipe's next transfer, which came on the isochronous alternate setting the
// driver chose in showtime, at the same endpoint. The bus halted the isochronous pipe, and the
// driver, which resubmits its isochronous transfers whatever happens to them, resubmitted at one
// instant for ever.
TEST(SoakRunTest, AStallLeftForTheBulkInputDoesNotHaltTheIsochronousInputAfterIt) {
  Plan plan = QuietPlan(300);
  plan.adapter = Adapter::Ethernet;
  plan.mode = 3;
  plan.events = {{1000, EventKind::PnpStop, 0, 500}, {1600, EventKind::UsbFault, 1, 0, 3}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
}

// Found by seed 45 and shrunk to this: packets of the isochronous input failed on purpose while
// the line was down lost their cells only with the first transfer that carried cells, once the
// line was back, long after the plan asked; the modem counts them now.
TEST(SoakRunTest, IsochronousPacketsFailedWhileTheLineIsDownAreCountedWhenTheirCellsGo) {
  Plan plan = DrawPlan(45, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Ethernet);
  plan.events = {{1235, EventKind::LineDrop, 4}, {3284, EventKind::UsbFault, 1, 3, 3}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
}

// Found by seed 120 and shrunk to this: in mode 3, the interrupt pipe's two transfers (and the
// next) never completed. The DSP's replies had no way to the driver, the line fell to a hard
// reset and then waited for a boot message that could not come, until the modem was replugged.
TEST(SoakRunTest, InterruptTransfersThatNeverCompleteLeaveTheLineAbleToComeBack) {
  Plan plan = QuietPlan(120);
  plan.mode = 3;
  plan.events = {{1335, EventKind::UsbFault, 2, 2, 3}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
}

// Found by seeds 73 and 1927, shrunk to this: the modem was pulled out again a quarter of a
// second after a blank controller went in, while the controller was re-enumerating as the
// modem. The bus still brought the modem back, the plug-in after it put a second device on the
// bus beside it, and no call carried PPP again.
TEST(SoakRunTest, AModemPulledOutWhileItReenumeratesStaysOut) {
  Plan plan = QuietPlan(1927);
  plan.mode = 3;
  plan.events = {{6708, EventKind::Replug, 0, 2318}, {9279, EventKind::Replug, 0, 277}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
}

// Found by seed 175 and shrunk to this (and the same in eleven other seeds): control requests
// refused on the default pipe, then a Plug and Play stop. The restart read its descriptors into
// the faults that were left and failed, as a device's start does, and the restore left the
// failed device as it was, where a person would replug it.
TEST(SoakRunTest, ADeviceWhoseRestartFailedIsReplugged) {
  Plan plan = QuietPlan(175);
  plan.mode = 1;
  plan.events = {{2776, EventKind::UsbFault, 3, 3, 3}, {5482, EventKind::PnpStop, 0, 573}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
  EXPECT_NE(Joined(result.log).find("the device failed to start again"), std::string::npos) << Joined(result.log);
}

// Found by seed 1321: the isochronous input's transfers, held by a fault, came back as the
// device went, and each one sent again was answered at once that the device was gone, on the
// same thread, until the stack ran out.
TEST(SoakRunTest, IsochronousTransfersOfAGoneDeviceAreNotSentAgain) {
  RunResult result = RunPlan(OnTheWanAdapter(1321, 10000));
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
}

// Found by seed 834 (shrunk to its interrupt-pipe error alone) and three more: the error stopped
// the driver, the Ethernet adapter kept its link, and what the far end sent from then until the
// replug at the restore was lost with the failed device. The WAN adapter's call goes down there,
// which accounts for the loss; the Ethernet adapter's failure must account for it too, while a
// frame lost uncounted on a working adapter still fails the run.
TEST(SoakRunTest, WhatIsSentToAFailedEthernetAdapterIsLostWithTheDevice) {
  Plan plan = DrawPlan(834, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Ethernet);
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << Joined(result.failures);
  EXPECT_NE(Joined(result.log).find("the driver stopped on a device failure"), std::string::npos);
}

// Found by seed 1189 and shrunk to this: after a line drop left the input on the bulk pipe, the
// power-up's restart of the bulk-in pipe was refused. That stopped the driver on a device
// failure, and the set-power request then cleared the stopped flag again: the driver ran on a
// device that refused every request, the line went round its hard resets without a reply to any
// CMV, and nothing replugged the modem. The failure stands now, and the restore replugs it.
TEST(SoakRunTest, APipeRefusedAsThePowerUpRestartsItLeavesADeviceFailureThatIsReplugged) {
  Plan plan = DrawPlan(1189, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Ethernet);
  plan.events = {{3257, EventKind::LineDrop, 9},
                 {7994, EventKind::PowerCycle, 0, 1424},
                 {9423, EventKind::UsbFault, 1, 3, 1}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
  EXPECT_NE(Joined(result.log).find("the driver stopped on a device failure"), std::string::npos);
}

// Found by seed 878 and shrunk to this: a stall left for the cell input after a replug met the
// first transfers the power-up to D0 sent, and the failure it stopped the driver with was wiped
// when the power-up cleared the stopped flag after starting the pipes. The line state machine
// ran on, with a USB layer that refused every request, and never trained again; the failed
// device is now left stopped, and replugged at the restore.
TEST(SoakRunTest, AnErrorWhileThePipesStartAtD0StopsTheDriver) {
  Plan plan = DrawPlan(878, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Ethernet);
  ASSERT_TRUE(plan.loader);
  ASSERT_EQ(plan.mode, 3u);
  plan.events = {{3056, EventKind::Replug, 0, 1972}, {5674, EventKind::UsbFault, 1, 0, 1},
                 {7040, EventKind::PowerCycle, 0, 391}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
  EXPECT_NE(Joined(result.log).find("the driver stopped on a device failure"), std::string::npos)
      << Joined(result.log);
}

// Found by seed 4074 and shrunk to this: a restart that failed on refused control requests left
// the device's stack in place, so the next Plug and Play stop and start went to it and brought
// the adapter up on a driver that had never been loaded again. Its failed Initialize had deleted
// the control device, made only at load, and function 9 went unanswered for good. A failed restart
// removes the device now, as a failed first start does, and the restore replugs it.
TEST(SoakRunTest, ADeviceWhoseRestartFailedTakesNoLaterStopAndComesBackWithItsControlDevice) {
  Plan plan = DrawPlan(4074, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Ethernet);
  plan.events = {{2331, EventKind::UsbFault, 3, 3, 2},
                 {5315, EventKind::PnpStop, 0, 1522},
                 {9765, EventKind::PnpStop, 0, 2613}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
  EXPECT_NE(Joined(result.log).find("the device failed to start again"), std::string::npos);
}

// Found by seed 5217, whose run ended in a segmentation fault: a Plug and Play stop came while
// the blank controller put back by a replug left the bus to come back as the modem. The stop
// went to the controller's PDO, which its removal had deleted but not yet told the host of.
// The host's requests now wait for the bus's change in hand, as the Plug and Play manager's do.
// The seed's whole plan: without the events before the replug, the stop no longer meets the
// removal.
TEST(SoakRunTest, AStopWhileTheBlankControllerComesBackAsTheModemWaitsForItsRemoval) {
  Plan plan = DrawPlan(5217, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Wan);
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
}

// Found by seed 5821 and shrunk to this: on the WAN adapter, a frame whose end the far end lost
// while the line was down kept its cells until showtime, then joined the first good frame after
// the call came up, long after the loss the plan expected. The driver counts the joined frame as
// a CRC error, which the soak read only on the Ethernet adapter; it reads it on both now.
TEST(SoakRunTest, AFrameJoinedToALostEndAfterTheLineCameBackIsCountedOnTheWanAdapter) {
  Plan plan = DrawPlan(5821, 10000);
  ASSERT_EQ(plan.adapter, Adapter::Wan);
  plan.events = {{1779, EventKind::Replug, 0, 209},
                 {3098, EventKind::DspFault, 3, 3},  // three replies late
                 {5935, EventKind::BadFrame, 2}};
  RunResult result = RunPlan(plan);
  EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
}

// The seed's plan with only the events at the given moments: a shrunk plan, in its seed's world.
Plan WithEventsAt(Plan plan, const std::vector<std::uint32_t>& moments) {
  std::erase_if(plan.events, [&](const PlanEvent& event) {
    return std::find(moments.begin(), moments.end(), event.at_ms) == moments.end();
  });
  EXPECT_EQ(plan.events.size(), moments.size()) << DescribePlan(plan);
  return plan;
}

// Found by seeds 100905 and 102502 (a mean gap of 200 ms) and 200520 (on the concurrent schedule)
// and shrunk to these: the modem was replugged, and the blank controller's first start met
// transfers refused or never completed on the default pipe. The driver failed the start, as it
// must, and the controller stayed blank on the bus with no driver, but the restore replugged only
// a device whose own restart had failed or a controller the loader left blank. It replugs this
// one too, as a person would.
// Seeds 102502's and 200520's faults fall in the step in which the controller comes back. Put
// in after the plug, such a fault met whichever transfers the start had sent by the soak's next
// turn, which only the threads' order decided: the descriptor read (the start fails), or the
// download's CPUCS writes (the download ends at its first record, the start passes, and the
// controller stays blank with PPP down after the restore). Seed 102502 itself took the second way
// once the utility's identity read moved to its worker thread, and so did 5 of 10 other orders of
// the two cases. The plan's faults of that step are on the controller from its arrival now, so
// each case holds in any order of the threads: here its own and orders that had the download
// faulted.
TEST(SoakRunTest, ABlankControllerWhoseFirstStartFailedIsReplugged) {
  struct Case {
    std::uint64_t seed;
    std::uint32_t gap_ms;
    std::vector<std::uint32_t> moments;
    std::vector<std::uint64_t> orders;  // seeds of the threads' order besides the plan's own
  };
  const Case cases[] = {
      {102502, 200, {52743, 55696}, {118340, 126259}},
      {100905, 200, {53395, 53631, 53766, 55049, 55780, 56068}, {}},
      {200520, 2000, {42758, 44317}, {208439}},
  };
  for (const Case& c : cases) {
    Plan plan = WithEventsAt(DrawPlan(c.seed, 60000, c.gap_ms), c.moments);
    std::vector<std::uint64_t> orders = c.orders;
    orders.insert(orders.begin(), c.seed);
    for (std::uint64_t order : orders) {
      plan.seed = order;
      RunResult result = RunPlan(plan);
      EXPECT_TRUE(result.ok()) << DescribePlan(plan) << Joined(result.failures);
      EXPECT_NE(Joined(result.log).find("the blank controller failed to start on its arrival"), std::string::npos)
          << DescribePlan(plan) << Joined(result.log);
    }
  }
}

// Seed 100002 passed with a good frame swallowed on purpose ("16 down (15 arrived), 1 lost with a
// counter or event"): a loss was put down to any mark near it in time. Each mark has its way and
// its time now, and a counter explains only as many frames as it moved by, so the swallowed up
// frame is found, while the same plan without it runs clean.
TEST(SoakRunTest, AFrameSwallowedAmongTheFaultsIsNotPutDownToAFaultOfAnotherWayOrTime) {
  const Plan plan = DrawPlan(100002, 60000);
  RunResult clean = RunPlan(plan);
  EXPECT_TRUE(clean.ok()) << DescribePlan(plan) << Joined(clean.failures);
  RunOptions options;
  options.sabotage = Sabotage::UncountedDrop;
  RunResult result = RunPlan(plan, options);
  EXPECT_NE(Joined(result.failures).find("was lost and no counter or event shows it"), std::string::npos)
      << DescribePlan(plan) << Joined(result.failures);
}

}  // namespace
}  // namespace velarion::soak
