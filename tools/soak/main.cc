// velarion-soak: the whole stack on a virtual clock under a plan of faults drawn from a seed,
// checked as it runs (tools/soak/run.h says what it checks).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/command_line.h"
#include "tools/soak/plan.h"
#include "tools/soak/run.h"

namespace soak = velarion::soak;

namespace {

// A run that makes no end in real time is a hang the virtual clock cannot see (a registered
// thread blocked outside the clock keeps a replayed run's turn; threads that keep polling at one
// instant): the watchdog looks at the run twice, a second apart, says what it saw with the seed
// and ends the process.
class Watchdog {
 public:
  // The thread sleeps on the condition variable and not on a plain timer, so a run that ends early
  // releases it at once. The watch is held by reference and must outlive this object.
  Watchdog(std::uint64_t seed, double seconds, soak::RunWatch& watch) : thread_([this, seed, seconds, &watch] {
    std::unique_lock lock(lock_);
    if (done_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) return;
    soak::RunWatch::Sample first = watch.Take();
    // This wait sets the second between the two samples and also gives the run a last chance to
    // end: if it does, the thread returns without a word.
    if (done_changed_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
    soak::RunWatch::Sample later = watch.Take();
    // Both samples get the seed here, before the report is made from them.
    later.seed = first.seed = seed;
    std::printf("soak: seed %llu failed, hung: no end after %.0f real seconds\n",
                static_cast<unsigned long long>(seed), seconds);
    std::printf("soak: failure: %s\n", soak::RunWatch::Report(first, later).c_str());
    // _exit does not flush stdio buffers, so the report would be lost without this. Returning
    // normally is no way out, because the main thread is still inside the hung run.
    std::fflush(stdout);
    _exit(1);
  }) {}
  // Setting the flag under the lock keeps the thread from missing it between its test and its
  // sleep. Once the second wait has timed out, the thread holds the lock until the process ends,
  // so a run that finishes just then blocks here and still exits with 1. The join keeps the
  // members alive until the thread is done with them.
  ~Watchdog() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  // Declared last, because members are built in this order and the thread uses the three above as
  // soon as it starts.
  std::thread thread_;
};

// Called back by ShrinkPlan with a plan it tried and whether that plan failed; the flush shows
// progress during a long search.
void ShrinkProgress(const soak::Plan& plan, bool failed) {
  std::printf("shrink: %zu event(s): %s\n", plan.events.size(), failed ? "still fails" : "passes");
  std::fflush(stdout);
}

}  // namespace

// Goes from arguments to world, plan, run and result, in that order. The plan is printed before
// the run starts, so a run that hangs or crashes still leaves its plan in the output.
int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  double seconds = 60;
  std::uint32_t gap_ms = 2000;
  std::filesystem::path plan_out;
  std::filesystem::path log_out;
  bool shrink = false;
  bool quiet = false;
  double watchdog_seconds = 300;
  std::string sabotage = "none";
  std::string schedule = "replay";
  std::string adapter, firmware, utility;
  velarion::tools::CommandLine line(
      "velarion-soak", "[--seed N] [--seconds S] [--shrink] [OPTION]...",
      "Builds the whole stack in virtual time in the seed's world (the WAN adapter or the Ethernet adapter in "
      "the seed's mode, the blank controller programmed by the network driver or the loader, the utility's "
      "workers polling or not): the blank controller to showtime, a call or the link, frames both ways; then "
      "runs the seed's plan of faults for S virtual seconds with traffic throughout, restores the line and "
      "checks the verifier, the clock, every frame, the counters, the control device's answers, the utility's "
      "workers and that traffic flows again. The plan is printed first (and written to a file with --plan-out); "
      "the same seed gives the same plan and run.",
      "Prints 'soak: seed N passed' or 'soak: seed N failed' with each failure, and the virtual time covered.\n"
      "Exit status: 0 when the run was clean, 1 when it failed, 2 for a bad argument.");
  line.Option("--seed", "N", "the run's seed (default 1)", velarion::tools::Seed(&seed));
  line.Option("--seconds", "S", "the plan's virtual time (default 60)", velarion::tools::Seconds(1, 86400, &seconds));
  line.Option("--gap", "MS", "the mean gap between the plan's events in ms (default 2000)",
              velarion::tools::WholeNumber(std::uint32_t{50}, std::uint32_t{600000}, &gap_ms));
  line.Option("--plan-out", "FILE", "writes the plan there too (printed only by default)",
              velarion::tools::Path(&plan_out));
  line.Option("--log", "FILE", "writes the run's event log there", velarion::tools::Path(&log_out));
  line.Option("--break", "KIND",
              "test only: breaks one invariant on purpose: none, double-completion, uncounted-drop, timer-at-halt, "
              "block-outside-clock (a hang for the watchdog), stuck-worker (with the utility)",
              velarion::tools::OneOf({"none", "double-completion", "uncounted-drop", "timer-at-halt",
                                                "block-outside-clock", "stuck-worker"},
                                               &sabotage));
  line.Option("--schedule", "KIND",
              "how the stack's threads take turns: replay (one at a time in the seed's order, the default) or "
              "concurrent (at once, as the host runs them)",
              velarion::tools::OneOf({"replay", "concurrent"}, &schedule));
  line.Option("--watchdog", "SECONDS", "real seconds a run may take before it counts as hung (default 300)",
              velarion::tools::Seconds(1, 86400, &watchdog_seconds));
  line.Flag("--shrink", "when the run fails, drops plan events while it still fails and prints the smallest plan",
            [&] { shrink = true; });
  line.Option("--adapter", "KIND", "wan or ethernet in place of the seed's choice (its events stay the seed's)",
              velarion::tools::OneOf({"wan", "ethernet"}, &adapter));
  line.Option("--firmware", "BY", "driver or loader in place of the seed's choice",
              velarion::tools::OneOf({"driver", "loader"}, &firmware));
  line.Option("--utility", "HOW", "polling or closed in place of the seed's choice",
              velarion::tools::OneOf({"polling", "closed"}, &utility));
  line.Flag("--quiet", "prints only the plan and the result, not each event", [&] { quiet = true; });
  // A status here means the program is to end now with it; an empty optional means go on.
  if (std::optional<int> status = line.Parse(argc, argv)) return *status;
  // Opened before anything runs or prints, so that a log that cannot be written is refused at once, not after it.
  std::ofstream log_file;
  if (!log_out.empty()) {
    log_file.open(log_out);
    if (!log_file) return line.Refuse("--log: cannot write " + log_out.string() + ": " + std::strerror(errno));
  }

  // Line buffering holds even when stdout is a pipe or a file, where it would otherwise be
  // buffered in blocks and a reader would see events late.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The final 0 keeps a level the user has already set in the environment.
  setenv("VELARION_LOG", "error", 0);

  soak::RunOptions options;
  options.echo = !quiet;
  // "none" matches no branch and leaves the default of RunOptions; other words were refused while
  // parsing.
  if (sabotage == "double-completion") options.sabotage = soak::Sabotage::DoubleCompletion;
  if (sabotage == "uncounted-drop") options.sabotage = soak::Sabotage::UncountedDrop;
  if (sabotage == "timer-at-halt") options.sabotage = soak::Sabotage::TimerAtHalt;
  if (sabotage == "block-outside-clock") options.sabotage = soak::Sabotage::BlockOutsideClock;
  if (sabotage == "stuck-worker") options.sabotage = soak::Sabotage::StuckWorker;
  if (schedule == "concurrent") options.schedule = velarion::core::ClockSchedule::Concurrent;
  // Declared outside the watchdog's block because both the run, through the options, and the
  // watchdog's thread use it. The shrinking runs further down get the same options.
  soak::RunWatch watch;
  options.watch = &watch;

  // The seed settles the whole world first, then an option that was given replaces its one part.
  // An empty string means the option was not given.
  soak::PlanWorld world = soak::WorldOf(seed);
  if (!adapter.empty()) world.adapter = adapter == "ethernet" ? soak::Adapter::Ethernet : soak::Adapter::Wan;
  if (!firmware.empty()) world.loader = firmware == "loader";
  if (!utility.empty()) world.utility = utility == "polling";
  // The plan takes milliseconds: 1.5 seconds become 1500, and the largest accepted value, 86400
  // seconds, becomes 86400000, which fits in 32 bits.
  const soak::Plan plan = soak::DrawPlanIn(world, seed, static_cast<std::uint32_t>(seconds * 1000), gap_ms);
  const std::string described = soak::DescribePlan(plan);
  // The plan is always printed; a file is written only where one is asked for, so a run in a
  // working folder leaves nothing behind in it.
  if (!plan_out.empty()) {
    std::ofstream file(plan_out);
    file << described;
    if (!file) return line.Refuse("cannot write the plan to " + plan_out.string());
  }
  std::printf("%s", described.c_str());
  std::fflush(stdout);

  // Declared outside the block so that it survives the watchdog, which is stopped and joined at
  // the closing brace. The time limit therefore covers this run alone, not writing the log or
  // shrinking.
  soak::RunResult result;
  {
    Watchdog watchdog(seed, watchdog_seconds, watch);
    result = soak::RunPlan(plan, options);
  }
  if (log_file.is_open()) {
    for (const std::string& entry : result.log) log_file << entry << '\n';
    // Closing before the test writes out what is still buffered, so a full disk shows up here. A
    // log that could not be written gives status 1 even after a clean run.
    log_file.close();
    if (!log_file) {
      std::fprintf(stderr, "velarion-soak: cannot write the log to %s\n", log_out.string().c_str());
      return 1;
    }
  }
  const bool concurrent = options.schedule == velarion::core::ClockSchedule::Concurrent;
  std::printf("soak: seed %llu %s, %.1f virtual seconds%s\n", static_cast<unsigned long long>(seed),
              result.ok() ? "passed" : "failed", result.virtual_seconds,
              concurrent ? ", on the concurrent schedule (which does not replay)" : "");
  // Two replayed runs of one seed with the same options can be compared by these two numbers. The
  // concurrent schedule follows the host's threads, so it has no such line.
  if (options.schedule == velarion::core::ClockSchedule::Replay) {
    std::printf("soak: seed %llu replayed: %llu hand-overs of the turn, digest %016llx\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(result.replay_steps),
                static_cast<unsigned long long>(result.replay_digest));
  }
  for (const std::string& failure : result.failures) {
    std::printf("soak: failure: %s%s\n", failure.c_str(), concurrent ? " (concurrent schedule)" : "");
  }
  if (!result.ok() && shrink) {
    std::fflush(stdout);
    // The search starts from the plan that just failed and keeps the same options, sabotage and
    // schedule included.
    soak::Plan smallest = soak::ShrinkPlan(plan, options, ShrinkProgress);
    std::printf("soak: the smallest plan that still fails:\n%s", soak::DescribePlan(smallest).c_str());
    std::printf("soak: its run:\n");
    // ShrinkPlan hands back a plan without its result, so the plan is run once more to show its
    // events.
    soak::RunResult again = soak::RunPlan(smallest, options);
    // With echo on, the events were already printed as they happened; just a quiet run needs its
    // log printed afterwards. The status is 1 on both paths, since shrinking starts only after a
    // failure.
    if (options.echo) return 1;
    for (const std::string& entry : again.log) std::printf("%s\n", entry.c_str());
  }
  // The first run decides the status, whatever the repeated run of the smallest plan gave.
  return result.ok() ? 0 : 1;
}
