// The encapsulation inside the real driver on the whole stack: the modem trains, TAPI makes the
// call, and PPP frames cross the line both ways, checked byte for byte at each end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/atm/atmuni.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct ModeCase {
  std::uint32_t mode;
  Bytes header;
};

class WanEndToEnd : public WanStackTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WanEndToEnd, PppFramesCrossTheLineBothWaysOnTheCall) {
  const Bytes& header = GetParam().header;
  SetDword("Rfc2364Mode", GetParam().mode);
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);

  // Up: an LCP Configure-Request as NDISWAN hands it over, with the mode's header in front.
  const Bytes lcp = {0xC0, 0x21, 0x01, 0x07, 0x00, 0x0A, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(SendFrame(lcp), NDIS_STATUS_SUCCESS);
  std::vector<sim::farend::Aal5Frame> frames;
  ASSERT_TRUE(RunUntil([&] { frames = FarEndFrames(); return !frames.empty(); }, 1s));
  Bytes expected = header;
  expected.insert(expected.end(), lcp.begin(), lcp.end());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, expected);

  // Down: a long IP frame from the far end reaches the call's link without the header.
  Bytes ip(1400);
  for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = static_cast<std::uint8_t>(i * 11 + 3);
  ip[0] = 0x00;
  ip[1] = 0x21;
  Bytes down = header;
  down.insert(down.end(), ip.begin(), ip.end());
  far_end().QueueFrame(vc(), sim::farend::Aal5Frame{down});
  auto received = [&] {
    for (const auto& link : wan().links()) {
      if (link.up && !link.received.empty()) return true;
    }
    return false;
  };
  ASSERT_TRUE(RunUntil(received, 1s));
  std::vector<kernel::WanWrapper::Link> links = wan().links();
  ASSERT_FALSE(links.empty());
  ASSERT_EQ(links.back().received.size(), 1u);
  const auto& got = links.back().received[0];
  EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(got.data()),
                  reinterpret_cast<const std::uint8_t*>(got.data()) + got.size()),
            ip);
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
  Unplug();
}

INSTANTIATE_TEST_SUITE_P(Rfc2364, WanEndToEnd,
                         ::testing::Values(ModeCase{0, {0xFE, 0xFE, 0x03, 0xCF}}, ModeCase{1, {}}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

class WanRemoval : public WanStackTest {};

// A surprise removal with the call up: NDISWAN keeps the call's link until the Halt indicates
// the line down. A frame sent in between goes to a transfer that the bus fails at once; it was
// taken, so it counts as not sent, and from that failure on the driver is stopped and refuses
// sends. After the Halt the link is gone and a send on it fails.
TEST_F(WanRemoval, AFrameSentAsTheModemLeavesIsCountedAndTheLinkGoesWithTheHalt) {
  SetDword("Rfc2364Mode", 0);
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  const Bytes lcp = {0xC0, 0x21, 0x01, 0x07, 0x00, 0x04};
  ASSERT_EQ(SendFrame(lcp), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return !FarEndFrames().empty(); }, 1s));
  ASSERT_EQ(adapter()->AtmUniHandle->Stats.Counter[kAtmUniSendErrors], 0u);

  plug_and_play().HoldRemovals(true);
  for (kernel::UsbDeviceId device : bus().Devices()) bus().Detach(device);
  ASSERT_TRUE(wan().links().back().up);
  EXPECT_EQ(SendFrame(lcp), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->AtmUniHandle->Stats.Counter[kAtmUniSendErrors], 1u);
  EXPECT_EQ(adapter()->Vc->Counter[kAtmUniSendErrors], 1u);
  EXPECT_EQ(SendFrame(lcp), NDIS_STATUS_FAILURE);
  EXPECT_EQ(adapter()->AtmUniHandle->Stats.Counter[kAtmUniSendErrors], 2u);
  EXPECT_TRUE(FarEndFrames().empty());

  plug_and_play().HoldRemovals(false);
  ASSERT_TRUE(RunUntil([this] { return plug_and_play().idle(); }, 10s));
  EXPECT_FALSE(wan().links().back().up);
  EXPECT_EQ(SendFrame(lcp), NDIS_STATUS_FAILURE);
}

}  // namespace
}  // namespace velarion::testing
