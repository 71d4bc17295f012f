// The demo's Ethernet-adapter part, as `./run demo` runs it in real time, here in virtual time
// with the driver linked in: each encapsulation in turn, pings both ways, both sides' counters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/miniport/atmusb.h"
#include "tests/platform/kernel/kernel_test.h"
#include "hosts/lan_demo.h"

namespace velarion::testing {
namespace {

using LanDemoTest = KernelTest;

std::string Transcript(const std::vector<std::string>& lines) {
  std::string transcript;
  for (const std::string& line : lines) transcript += line + "\n";
  return transcript;
}

TEST_F(LanDemoTest, EveryModeConnectsAndPingsCrossBothWays) {
  std::vector<std::string> lines;
  host::LanDemoOptions options;
  options.pings = 2;
  host::LanDemoResult result =
      host::RunLanDemo(kernel(), "cvlusbae", LanDriverEntry, options, [&](const std::string& line) { lines.push_back(line); });
  const std::string transcript = Transcript(lines);
  ASSERT_TRUE(result.ok()) << result.FailedStep() << "\n" << transcript;
  for (const host::LanDemoModeResult& mode : result.modes) {
    EXPECT_EQ(mode.replies_to_host, 2u);
    EXPECT_EQ(mode.replies_to_peer, 2u);
  }
  // The modes in order, each with its pings and both sides' counters; the host's two echo
  // requests and the peer's two each cross as one frame (routed) or after an ARP exchange
  // (bridged), so the driver has sent and received at least four frames.
  std::vector<std::string> steps = {"mode 0, VC 0/32, bridged Ethernet, LLC", "pings: 2 of 2", "driver: frames sent",
                                    "far end: cells in",  "mode 1, VC 0/32, bridged Ethernet, VC multiplexed",
                                    "pings: 2 of 2",      "mode 2, VC 0/32, routed IPv4, LLC",
                                    "pings: 2 of 2",      "mode 3, VC 0/32, routed IPv4, VC multiplexed",
                                    "pings: 2 of 2",      "far end: cells in",
                                    "Ethernet adapter summary: every mode passed; 16 echo replies"};
  std::size_t at = 0;
  for (const std::string& step : steps) {
    std::size_t found = transcript.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n" << transcript;
    at = found;
  }
  EXPECT_EQ(transcript.find("frames sent 0,"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("received 0,"), std::string::npos) << transcript;
}

TEST_F(LanDemoTest, AStopEndsTheRunAndIsReportedAsAFailure) {
  std::vector<std::string> lines;
  host::LanDemoOptions options;
  int polls = 0;
  // Stops during the first mode's wait for the link.
  options.stop = [&] { return ++polls > 3; };
  host::LanDemoResult result =
      host::RunLanDemo(kernel(), "cvlusbae", LanDriverEntry, options, [&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.modes[1].ran) << Transcript(lines);
  EXPECT_NE(Transcript(lines).find("failed: stopped before the end"), std::string::npos) << Transcript(lines);
}

}  // namespace
}  // namespace velarion::testing
