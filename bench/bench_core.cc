// How much a wait on the virtual clock costs, since every simulated step goes through one.
#include <benchmark/benchmark.h>

#include "platform/core/clock.h"
#include "platform/core/handle_table.h"

namespace velarion::core {
namespace {

void BM_VirtualSleep(benchmark::State& state) {
  Clock clock;
  auto registration = clock.RegisterThread("bench");
  for (auto _ : state) clock.Sleep(std::chrono::milliseconds(1));
}
BENCHMARK(BM_VirtualSleep);

void BM_PingPong(benchmark::State& state) {
  Clock clock;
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
BENCHMARK(BM_PingPong);

void BM_HandleLookup(benchmark::State& state) {
  HandleTable table;
  std::uint32_t value = table.Insert(std::make_shared<int>(1));
  for (auto _ : state) benchmark::DoNotOptimize(table.Lookup<int>(value));
}
BENCHMARK(BM_HandleLookup);

}  // namespace
}  // namespace velarion::core
