// The demo's scenario, as `./run demo` runs it in real time, here in virtual time with the
// driver linked in: blank modem to showtime, a call, PPP both ways, the drop, in each mode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/miniport/atmusb.h"
#include "tests/platform/kernel/kernel_test.h"
#include "hosts/wan_demo.h"
#include "hosts/wan_host.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;

class DemoTest : public KernelTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DemoTest, RunsFromABlankModemToADroppedCall) {
  host::WanHostOptions options;
  options.mode = GetParam();
  options.line = host::DemoLine();
  std::vector<std::string> lines;
  host::DemoResult result;
  {
    host::WanHost world(kernel(), options);
    std::string error;
    ASSERT_TRUE(world.Load("cvlusbaw", DriverEntry, &error)) << error;
    host::DemoOptions demo;
    demo.connected = 2s;
    result = host::RunDemo(world, demo, [&](const std::string& line) { lines.push_back(line); });
    // The blank controller's adapter, then the loaded modem's after a fresh driver load.
    std::vector<host::WanHost::Arrival> arrivals = world.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_FALSE(arrivals[0].loaded);
    EXPECT_TRUE(arrivals[1].loaded);
    EXPECT_EQ(arrivals[1].start, STATUS_SUCCESS);
    EXPECT_GE(world.ndis().unloads(), 1);
  }
  std::string transcript;
  for (const std::string& line : lines) transcript += line + "\n";
  EXPECT_TRUE(result.ok()) << transcript;
  // One data frame each way every 250 ms for two seconds.
  EXPECT_GE(result.frames_up, 8u) << transcript;
  EXPECT_GE(result.frames_down, 8u) << transcript;
  // The progress comes in the line's order.
  // The demo's line runs at 240 and 32 units of 32 kbit/s.
  std::vector<std::string> steps = {"download:", "re-enumeration:", "boot:", "showtime:",
                                    "rates: 7680 kbit/s downstream, 1024 kbit/s upstream",
                                    "rates: the driver's 7864 kbit/s is the same 240 units counted as 32768 bit/s",
                                    "call: connected",
                                    "LCP: open", "data:", "drop:", "summary: every step passed"};
  std::size_t at = 0;
  for (const std::string& step : steps) {
    std::size_t found = transcript.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n" << transcript;
    at = found;
  }
}

// The demo in mode 1 with options of the test's own; `lines` gets what it prints.
class DemoRunTest : public KernelTest {
 protected:
  host::DemoResult Run(const host::DemoOptions& demo) {
    host::WanHostOptions options;
    options.line = host::DemoLine();
    host::WanHost world(kernel(), options);
    std::string error;
    if (!world.Load("cvlusbaw", DriverEntry, &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    return host::RunDemo(world, demo, [this](const std::string& line) { lines.push_back(line); });
  }
  std::vector<std::string> lines;
};

// No time connected is the shortest whole run: one frame each way, then the drop.
TEST_F(DemoRunTest, WithNoTimeConnectedSendsOneFrameEachWay) {
  host::DemoOptions demo;
  demo.connected = 0s;
  host::DemoResult result = Run(demo);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(result.ok()) << lines.back();
  EXPECT_EQ(result.frames_up, 1u);
  EXPECT_EQ(result.frames_down, 1u);
}

// A stop asked for during the bring-up ends the run there, and the summary says so.
TEST_F(DemoRunTest, StoppedEarlyNamesTheStop) {
  host::DemoOptions demo;
  demo.stop = [this] { return !lines.empty() && lines.back().find("line: training") != std::string::npos; };
  host::DemoResult result = Run(demo);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.showtime);
  EXPECT_STREQ(result.FailedStep(), "stopped before the end");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("summary: failed: stopped before the end"), std::string::npos) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoTest, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
}  // namespace velarion::testing
