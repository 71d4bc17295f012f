// How much a wait on the virtual clock costs, since every simulated step goes through one.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_help.h"
#include "platform/core/clock.h"
#include "platform/core/handle_table.h"
#include "platform/core/regedit4.h"
#include "platform/core/registry_api.h"

namespace velarion::core {
namespace {

void BM_VirtualSleep(benchmark::State& state) {
  Clock clock;
  auto registration = clock.RegisterThread("bench");
  for (auto _ : state) clock.Sleep(std::chrono::milliseconds(1));
}
BENCHMARK(BM_VirtualSleep);

// Two registered threads wake each other: with replay:1 each wake also hands the turn over, so the
// ratio to replay:0 in the same run is what the replayed schedule costs a step.
void BM_PingPong(benchmark::State& state) {
  ClockOptions options;
  options.schedule = state.range(0) != 0 ? ClockSchedule::Replay : ClockSchedule::Concurrent;
  Clock clock(options);
  auto registration = clock.RegisterThread("bench");
  Event ping(clock, Event::Reset::Auto, false), pong(clock, Event::Reset::Auto, false);
  bool stop = false;
  Clock::Thread other = clock.StartThread("other", [&] {
    for (;;) {
      ping.Wait();
      if (stop) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  stop = true;
  ping.Set();
  other.Join();
}
BENCHMARK(BM_PingPong)->ArgName("replay")->Arg(0)->Arg(1);

void BM_HandleLookup(benchmark::State& state) {
  HandleTable table;
  std::uint32_t value = table.Insert(std::make_shared<int>(1));
  for (auto _ : state) benchmark::DoNotOptimize(table.Lookup<int>(value));
}
BENCHMARK(BM_HandleLookup);

// Every registry call re-reads the file after another process wrote it: a hive of 100 keys
// with 30 values each, of the three common kinds.
std::string SampleHive() {
  RegistryKey hive = EmptyHive();
  RegistryKey& software = hive.FindSubkey("HKEY_LOCAL_MACHINE")->AddSubkey("Software");
  for (int k = 0; k < 100; ++k) {
    RegistryKey& key = software.AddSubkey("Key" + std::to_string(k));
    for (int v = 0; v < 10; ++v) {
      std::string name = std::to_string(v);
      key.values.push_back({"Text" + name, REG_SZ, "C:\\Program Files\\Vendor\\" + name + '\0'});
      key.values.push_back({"Count" + name, REG_DWORD, std::string("\x01\x02\x03\x04", 4)});
      key.values.push_back({"Blob" + name, REG_BINARY, std::string(40, '\x5a')});
    }
  }
  return WriteRegedit4(hive);
}

void BM_ParseRegedit4(benchmark::State& state) {
  std::string text = SampleHive();
  for (auto _ : state) benchmark::DoNotOptimize(ParseRegedit4(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRegedit4);

}  // namespace
}  // namespace velarion::core

namespace {

void PrintHelp() {
  velarion::bench::PrintHelp("bench_core",
                             "What the platform's core costs where every simulated step goes through it: a sleep on the\n"
                             "virtual clock, two threads waking each other (concurrent and replayed), a handle look-up\n"
                             "and the parse of a registry file's REGEDIT4 text.",
                             "", "Exit status: 0 when the runs ended.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv, PrintHelp);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
