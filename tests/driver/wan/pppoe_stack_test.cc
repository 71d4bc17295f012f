// Modes 2 and 3 end to end: the real driver on the simulated modem, a call made through the TAPI
// line, and the far end's access concentrator as the peer of the PPPoE client, with the faults
// of the discovery and of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "sim/farend/pppoe.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::farend::PppoeAccessConcentrator;
using sim::farend::PppoeAccessConcentratorOptions;
using sim::farend::PppoeOffer;

PppoeOffer Offer(std::uint8_t last) {
  PppoeOffer offer;
  offer.mac = {0x02, 0x46, 0x45, 0x00, 0x00, last};
  return offer;
}

class PppoeStackTest : public WanStackTest, public ::testing::WithParamInterface<ULONG> {
 protected:
  void PlugWithConcentrator(PppoeAccessConcentratorOptions options) {
    SetDword("Rfc2364Mode", GetParam());
    Plug();
    ac_ = std::make_shared<PppoeAccessConcentrator>(
        far_end(), vc(),
        GetParam() == 2 ? sim::farend::BridgedEncapsulation::Llc : sim::farend::BridgedEncapsulation::VcMux,
        options);
    far_end().SetFrameHandler(vc(), ac_);
    ASSERT_TRUE(WaitForShowtime());
  }
  // The call passed through DISCONNECTED (TAPI may have taken it on to idle since).
  bool WasDisconnected() {
    auto states = tapi().call_states();
    return std::find(states.begin(), states.end(), LINECALLSTATE_DISCONNECTED) != states.end();
  }
  bool Disconnected(core::Duration limit) {
    return RunUntil([this] { return WasDisconnected(); }, limit);
  }
  std::size_t PadtsReceived() {
    std::size_t count = 0;
    for (const auto& frame : ac_->TakeReceivedFrames()) {
      if (frame.packet && frame.packet->code == sim::farend::kPadt) ++count;
    }
    return count;
  }
  std::shared_ptr<PppoeAccessConcentrator> ac_;
};

TEST_P(PppoeStackTest, ACallOverTheFirstOfSeveralOffersCarriesPppBothWays) {
  PppoeAccessConcentratorOptions options;
  options.offers = {Offer(1), Offer(2), Offer(3)};
  PlugWithConcentrator(options);
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(ac_->session().has_value());
  EXPECT_EQ(ac_->session()->access_concentrator, Offer(1).mac);

  // An LCP Echo-Request too short for the Ethernet minimum, so the padding is on the wire too.
  Bytes echo = {0xC0, 0x21, 0x09, 0x07, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78};
  ac_->ppp().TakeReceivedFrames();
  ASSERT_EQ(SendFrame(echo), NDIS_STATUS_SUCCESS);
  RunFor(200ms);
  auto frames = ac_->ppp().TakeReceivedFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, echo);
  for (const auto& frame : ac_->TakeReceivedFrames()) EXPECT_TRUE(frame.faults.empty());

  // And down: a frame of the concentrator's PPP reaches NDISWAN as it was sent.
  Bytes ipcp = {0x80, 0x21, 0x01, 0x01, 0x00, 0x04};
  ac_->ppp().SendRawFrame(ipcp);
  RunFor(200ms);
  auto link = tapi().CallLink();
  ASSERT_TRUE(link.has_value());
  auto received = wan().FindLink(link->context)->received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), std::vector<std::byte>(reinterpret_cast<const std::byte*>(ipcp.data()),
                                                    reinterpret_cast<const std::byte*>(ipcp.data()) + ipcp.size()));
}

// The largest PPP frame a session carries is 1494 bytes: RFC 2516's 1492 is the information field
// alone, behind the 2-byte protocol field, so a full 1492-byte IP packet goes out as exactly 1514
// bytes of Ethernet, which the concentrator takes (it refuses anything longer as oversize). Up to
// that size every frame arrives whole, and the next size is refused at the send, so nothing is
// reported sent that the peer has to drop.
TEST_P(PppoeStackTest, PppFramesUpToThePppoeMaximumArriveAndLongerOnesAreRefused) {
  PlugWithConcentrator({});
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  ac_->ppp().TakeReceivedFrames();
  ac_->TakeReceivedFrames();
  struct Case {
    std::size_t length;
    bool arrives;
  } cases[] = {{1491, true}, {1492, true}, {1493, true}, {1494, true}, {1495, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // An IP frame (protocol 0021): no FF 03 in front for TXFF03 to take away.
    Bytes ip(c.length);
    ip[0] = 0x00;
    ip[1] = 0x21;
    for (std::size_t i = 2; i < ip.size(); ++i) ip[i] = static_cast<std::uint8_t>(i * 7);
    auto before = ac_->counters();
    EXPECT_EQ(SendFrame(ip), c.arrives ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
    RunFor(200ms);
    auto frames = ac_->ppp().TakeReceivedFrames();
    auto taken = ac_->TakeReceivedFrames();
    for (const auto& frame : taken) EXPECT_TRUE(frame.faults.empty()) << frame.bytes.size();
    EXPECT_EQ(ac_->counters().faults, before.faults);
    if (c.arrives) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].bytes, ip);
      ASSERT_EQ(taken.size(), 1u);
      ASSERT_TRUE(taken[0].packet.has_value());
      // The Ethernet frame: its 14-byte header, PPPoE's 6 and the PPP frame.
      EXPECT_EQ(14 + 6 + taken[0].packet->payload.size(), 20 + c.length);
    } else {
      EXPECT_TRUE(frames.empty());
      EXPECT_TRUE(taken.empty());
    }
  }
}

TEST_P(PppoeStackTest, WithoutAnOfferTheCallIsDisconnected) {
  PppoeAccessConcentratorOptions options;
  options.offers = {};
  PlugWithConcentrator(options);
  EXPECT_EQ(MakeCall(), NDIS_STATUS_FAILURE);
  EXPECT_TRUE(WasDisconnected());
  EXPECT_FALSE(ac_->session().has_value());
}

TEST_P(PppoeStackTest, APadtMidSessionDisconnectsTheCallWithoutAnAnswer) {
  PlugWithConcentrator({});
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  PadtsReceived();
  ac_->SendPadt();
  EXPECT_TRUE(Disconnected(3s)) << ::testing::PrintToString(tapi().call_states());
  EXPECT_EQ(PadtsReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PppoeStackTest, ::testing::Values(2u, 3u),
                         [](const auto& info) { return info.param == 2 ? "LlcBridged" : "VcMuxBridged"; });

}  // namespace
}  // namespace velarion::testing
