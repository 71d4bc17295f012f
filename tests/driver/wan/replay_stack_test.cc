// The whole WAN stack on a replayed clock: one registered thread at a time, the interleaving
// drawn from the run's seed. The stack still trains, calls and carries PPP both ways, and the
// same seed gives the same hand-overs and the same frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct StackRun {
  core::ReplayLog log;
  std::vector<Bytes> up;    // as the far end reassembled them
  std::vector<Bytes> down;  // as NDISWAN received them
  core::Instant showtime_at{};
};

// One run of the fixture, made and torn down by hand so that a test compares runs.
class ReplayedStack : public WanStackTest {
 public:
  explicit ReplayedStack(std::uint64_t seed) : seed_(seed) {}
  void TestBody() override {}

  StackRun RunOnce() {
    StackRun run;
    SetUp();
    if (!HasFatalFailure()) Scenario(run);
    run.log = clock().replay_log();
    TearDown();
    return run;
  }

 protected:
  core::MachineOptions Options() override {
    core::MachineOptions options = WanStackTest::Options();
    options.clock.schedule = core::ClockSchedule::Replay;
    options.seed = seed_;
    return options;
  }

 private:
  void Scenario(StackRun& run) {
    SetDword("Rfc2364Mode", 0);
    Plug();
    ASSERT_TRUE(WaitForShowtime());
    run.showtime_at = clock().Now();
    ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
    // Up: three LCP requests of different lengths, with the mode's LLC header in front.
    for (std::uint8_t id = 1; id <= 3; ++id) {
      Bytes lcp = {0xC0, 0x21, 0x01, id, 0x00, static_cast<std::uint8_t>(8 + id)};
      lcp.resize(lcp.size() + 2 + id, id);
      ASSERT_EQ(SendFrame(lcp), NDIS_STATUS_SUCCESS);
    }
    ASSERT_TRUE(RunUntil(
        [&] {
          for (auto& frame : FarEndFrames()) run.up.push_back(frame.data);
          return run.up.size() >= 3;
        },
        2s));
    // Down: two IP frames from the far end.
    for (int n = 0; n < 2; ++n) {
      Bytes down = {0xFE, 0xFE, 0x03, 0xCF, 0x00, 0x21};
      for (int i = 0; i < 600 + 300 * n; ++i) down.push_back(static_cast<std::uint8_t>(i * 7 + n));
      far_end().QueueFrame(vc(), sim::farend::Aal5Frame{down});
    }
    auto received = [&] {
      std::size_t count = 0;
      for (const auto& link : wan().links()) count += link.received.size();
      return count >= 2;
    };
    ASSERT_TRUE(RunUntil(received, 2s));
    for (const auto& link : wan().links()) {
      for (const auto& frame : link.received) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
        run.down.emplace_back(bytes, bytes + frame.size());
      }
    }
    EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
    Unplug();
  }

  const std::uint64_t seed_;
};

StackRun RunStack(std::uint64_t seed) { return ReplayedStack(seed).RunOnce(); }

TEST(ReplayedWanStack, ReachesShowtimeAndCarriesTrafficAndTheSameSeedReplaysIt) {
  StackRun first = RunStack(5);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(first.up.size(), 3u);
  for (std::size_t i = 0; i < first.up.size(); ++i) {
    // The LLC header, then the frame as it was sent.
    const std::uint8_t id = static_cast<std::uint8_t>(i + 1);
    Bytes expected = {0xFE, 0xFE, 0x03, 0xCF, 0xC0, 0x21, 0x01, id, 0x00, static_cast<std::uint8_t>(8 + id)};
    expected.resize(expected.size() + 2 + id, id);
    EXPECT_EQ(first.up[i], expected);
  }
  ASSERT_EQ(first.down.size(), 2u);
  EXPECT_EQ(first.down[0].size(), 602u);
  EXPECT_EQ(first.down[1].size(), 902u);
  EXPECT_GT(first.log.steps, 1000u);

  StackRun again = RunStack(5);
  EXPECT_EQ(again.log.steps, first.log.steps);
  EXPECT_EQ(again.log.digest, first.log.digest);
  EXPECT_EQ(again.log.Lines(), first.log.Lines());
  EXPECT_EQ(again.showtime_at, first.showtime_at);
  EXPECT_EQ(again.up, first.up);
  EXPECT_EQ(again.down, first.down);

  StackRun other = RunStack(6);
  EXPECT_NE(other.log.digest, first.log.digest);
  EXPECT_EQ(other.up, first.up);
  EXPECT_EQ(other.down, first.down);
}

}  // namespace
}  // namespace velarion::testing
