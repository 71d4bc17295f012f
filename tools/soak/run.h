#pragma once

// One soak run: a machine on a virtual clock with the seed's numbers, the WAN stack on it (the
// blank controller takes its firmware and trains, a call comes up, PPP frames go both ways),
// then the plan's faults at their moments with traffic throughout, then the line restored. The
// run checks, as it goes and at the end:
// - the verifier stays clean (no leak, no double completion, nothing of a halted adapter run);
// - the clock finds no deadlock (its report names every thread's wait);
// - every frame sent (up through NDISWAN, down from the far end's PPP peer) arrives byte for
//   byte, at most once, or is lost at a moment when a counter of loss on one side moved or the
//   device went away (removal, stop, D3) or the call ended;
// - no counter goes backwards;
// - after the plan, PPP frames go both ways again within 60 virtual seconds and the control
//   device answers its line-state function with showtime;
// - every request of the control device's second client was answered.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/soak/plan.h"

namespace velarion::soak {

// Test-only ways to break one invariant on purpose, to show that the run reports it.
enum class Sabotage {
  None,
  DoubleCompletion,  // an IRP completed twice
  UncountedDrop,     // the far end swallows a good frame without counting it
  TimerAtHalt,       // a timer of the adapter left running when it halts
};

struct RunOptions {
  Sabotage sabotage = Sabotage::None;
  // Echo each event line on standard output as it is logged.
  bool echo = false;
};

struct RunResult {
  // What broke, one line each, in the order found; empty for a clean run.
  std::vector<std::string> failures;
  // The run's event log: what was done and seen at which virtual time.
  std::vector<std::string> log;
  // Virtual time the run covered, set-up and restoring included.
  double virtual_seconds = 0;
  bool ok() const { return failures.empty(); }
};

RunResult RunPlan(const Plan& plan, const RunOptions& options = {});

// Drops events from a failing plan while it keeps failing (the first failure's kind of
// invariant kept), and returns the smallest plan found. `progress` is told each try.
Plan ShrinkPlan(const Plan& plan, const RunOptions& options, void (*progress)(const Plan&, bool failed) = nullptr);

}  // namespace velarion::soak
