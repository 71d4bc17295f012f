#pragma once

// One soak run: a machine on a virtual clock with the seed's numbers (replayed by default: one
// thread at a time in the order the seed chooses, so that a seed is one run), the WAN stack on it
// (the blank controller takes its firmware and trains, a call comes up, PPP frames go both ways),
// then the plan's faults at their moments with traffic throughout, then the line restored. The
// run checks, as it goes and at the end:
// - on the replayed clock, no thread that is not registered took part (the seed replays it);
// - the verifier stays clean (no leak, no double completion, nothing of a halted adapter run);
// - the clock finds no deadlock (its report names every thread's wait);
// - every frame sent (up through NDISWAN, down from the far end's PPP peer) arrives byte for
//   byte, at most once, or is lost at a moment when a counter of loss on one side moved or the
//   device went away (removal, stop, D3) or the call ended;
// - no counter goes backwards;
// - after the plan, PPP frames go both ways again within 60 virtual seconds and the control
//   device answers its line-state function with showtime;
// - every request of the control device's second client was answered;
// - with the utility's workers: within that minute a worker step ends and the window's tick
//   polls again, and the model shows the line connected; after the removal every worker step
//   that had begun ends.
// The plan's world (the adapter, the loader, the utility) is the plan's; soak/lan.h and
// soak/utility.h say how the Ethernet adapter's frames and the utility's workers go.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "tools/soak/plan.h"

namespace velarion::soak {

// Test-only ways to break one invariant on purpose, to show that the run reports it.
enum class Sabotage {
  None,
  DoubleCompletion,  // an IRP completed twice
  UncountedDrop,     // the far end swallows a good frame without counting it
  TimerAtHalt,       // a timer of the adapter left running when it halts
  BlockOutsideClock,  // a work item blocks on a host wait, which the clock cannot see
  StuckWorker,       // the utility's data lock held from the plan's middle on, as by a worker stuck in a request
};

// What a run is doing, for a watchdog on a thread of its own: any thread may ask while the run
// goes. A hang the clock cannot see (a registered thread blocked outside it keeps a replayed
// run's turn; threads that poll at one instant) is found in real time, and this says where.
class RunWatch {
 public:
  struct Sample {
    std::uint64_t seed = 0;
    std::string last_event;              // the event log's latest line
    std::optional<core::ReplayTurn> turn;  // a replayed run's turn, when the clock could be asked
    bool replays = false;
    // When it was taken, and the processor time the turn's holder had taken by then (from the
    // host's account of its thread), when known.
    std::chrono::steady_clock::time_point taken;
    std::optional<double> holder_seconds;
  };
  Sample Take();
  // The watchdog's report from two samples taken a while apart: which thread keeps the turn and
  // what it last did on the clock, or that the turn goes round at one instant, with the seed.
  static std::string Report(const Sample& first, const Sample& later);

  // BlockOutsideClock: the work item blocks in Block until Release (which a run left hung never
  // gets); WaitUntilBlocked returns once it is there.
  void Block();
  void WaitUntilBlocked();
  void Release();

  // The run's side: its clock while the machine is there (null after), and each event it logs.
  void Attach(core::Clock* clock, std::uint64_t seed);
  void Note(const std::string& event);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  core::Clock* clock_ = nullptr;  // while the run's machine is there
  std::uint64_t seed_ = 0;
  std::string last_event_;
  bool blocked_ = false;
  bool released_ = false;
};

struct RunOptions {
  Sabotage sabotage = Sabotage::None;
  // Echo each event line on standard output as it is logged.
  bool echo = false;
  // The clock's schedule: replayed, one thread at a time in the order the seed chooses, so that
  // a seed is one interleaving; or concurrent, the threads at once as the host runs them.
  core::ClockSchedule schedule = core::ClockSchedule::Replay;
  // Kept up to date as the run goes, when given.
  RunWatch* watch = nullptr;
};

struct RunResult {
  // What broke, one line each, in the order found; empty for a clean run.
  std::vector<std::string> failures;
  // The run's event log: what was done and seen at which virtual time.
  std::vector<std::string> log;
  // Virtual time the run covered, set-up and restoring included.
  double virtual_seconds = 0;
  // A replayed run's hand-overs of the turn: how many, their digest, and the lines of those the
  // clock kept (all of them up to its limit). Empty on the concurrent schedule.
  std::uint64_t replay_steps = 0;
  std::uint64_t replay_digest = 0;
  std::vector<std::string> replay_log;
  bool ok() const { return failures.empty(); }
};

RunResult RunPlan(const Plan& plan, const RunOptions& options = {});

// Drops events from a failing plan while it keeps failing (the first failure's kind of
// invariant kept), and returns the smallest plan found. `progress` is told each try.
Plan ShrinkPlan(const Plan& plan, const RunOptions& options, void (*progress)(const Plan&, bool failed) = nullptr);

}  // namespace velarion::soak
