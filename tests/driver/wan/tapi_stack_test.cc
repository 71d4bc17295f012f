// The TAPI line in the whole driver: the real encapsulation, the real PPPoE client and the far
// end's access concentrator, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "driver/wan/tapi.h"
#include "sim/farend/pppoe.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::farend::BridgedEncapsulation;
using sim::farend::PppoeAccessConcentrator;
using sim::farend::PppoeAccessConcentratorOptions;
using ::testing::IsEmpty;

constexpr std::uint8_t kPadt = 0xA7;

// Builds on the whole-driver fixture. Start must come first in each test: it sets the mode, plugs
// the modem and waits for showtime, and ac_ stays null unless concentrator options were given.
class TapiStackTest : public WanStackTest {
 protected:
  // The modem in showtime in `mode`; in the PPPoE modes with an access concentrator on the VC.
  void Start(ULONG mode, std::optional<PppoeAccessConcentratorOptions> concentrator = std::nullopt) {
    SetDword("Rfc2364Mode", mode);
    Plug();
    ASSERT_TRUE(WaitForShowtime());
    if (concentrator) {
      // Attached after showtime and before a call is made, so it is there for the discovery. The
      // bridging has to match the mode: LLC for mode 2, VC multiplexing for mode 3.
      ac_ = std::make_shared<PppoeAccessConcentrator>(
          far_end(), vc(), mode == 2 ? BridgedEncapsulation::Llc : BridgedEncapsulation::VcMux, *concentrator);
      far_end().SetFrameHandler(vc(), ac_);
    }
  }
  std::size_t Count(NDIS_STATUS status) {
    std::size_t count = 0;
    for (const auto& indication : wan().indications()) count += indication.status == status ? 1 : 0;
    return count;
  }
  // The PADTs the concentrator received.
  std::size_t PadtsReceived() {
    // Taking the frames also empties the concentrator's list, so the count covers what came since
    // the previous call. Tests call this once and ignore the result to clear away the discovery.
    std::size_t count = 0;
    for (const auto& frame : ac_->TakeReceivedFrames()) {
      if (frame.packet.has_value() && frame.packet->code == kPadt) ++count;
    }
    return count;
  }

  std::shared_ptr<PppoeAccessConcentrator> ac_;
};

TEST_F(TapiStackTest, AModeOneCallCarriesFramesOnTheLinkItBroughtUp) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  // The line-up takes its speed from the rate the line state machine reads after showtime.
  ASSERT_TRUE(RunUntil([this] { return adapter()->DownstreamRate != 0; }, 10s));
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  std::optional<kernel::WanWrapper::Link> link = tapi().CallLink();
  ASSERT_TRUE(link.has_value());
  // NDIS gives link speeds in units of 100 bit/s, so a rate of 8000000 is reported as 80000.
  EXPECT_EQ(link->link_speed, adapter()->DownstreamRate / 100);
  EXPECT_NE(link->link_speed, 0u);
  EXPECT_EQ(TapiLinkContext(adapter()), link->context);
  // Discards what the far end has collected so far, so that the check below sees the frame sent
  // here.
  FarEndFrames();
  const std::vector<std::uint8_t> frame = {0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
  ASSERT_EQ(SendFrame(frame), NDIS_STATUS_SUCCESS);
  RunFor(100ms);
  EXPECT_FALSE(FarEndFrames().empty());
  ASSERT_EQ(tapi().Drop(), NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(wan().FindLink(link->context)->up);
  EXPECT_EQ(TapiLinkContext(adapter()), 0u);
}

TEST_F(TapiStackTest, WithoutAnAnsweringConcentratorTheCallProceedsTwoToThreeSecondsThenDisconnects) {
  PppoeAccessConcentratorOptions silent;
  // With no offers the concentrator leaves the discovery unanswered, and the client gives up by
  // itself.
  silent.offers = {};
  ASSERT_NO_FATAL_FAILURE(Start(2, silent));
  ASSERT_EQ(tapi().OpenLineAndCall("1"), NDIS_STATUS_SUCCESS);
  core::Instant start = clock().Now();
  ASSERT_EQ(tapi().call_state(), LINECALLSTATE_PROCEEDING);
  ASSERT_TRUE(RunUntil([this] { return tapi().call_state() != LINECALLSTATE_PROCEEDING; }, 5s));
  core::Duration proceeding = clock().Now() - start;
  // The client waits 2 s for an offer, and the supervision notices that it is idle at its next
  // round, up to 1 s later. The extra 10 ms is slack for the polling.
  EXPECT_GE(proceeding, 2s);
  EXPECT_LE(proceeding, 3s + 10ms);
  std::vector<ULONG> states = tapi().call_states();
  ASSERT_GE(states.size(), 2u);
  // IDLE follows DISCONNECTED at once, so the disconnect is the last state but one.
  EXPECT_EQ(states[states.size() - 2], LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(Count(NDIS_STATUS_WAN_LINE_UP), 0u);
}

TEST_F(TapiStackTest, APadtFromTheConcentratorDisconnectsTheCallAndIsNotAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start(3, PppoeAccessConcentratorOptions{}));
  ASSERT_EQ(MakeCall("1", 10s), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(ac_->session().has_value());
  ASSERT_EQ(Count(NDIS_STATUS_WAN_LINE_UP), 1u);
  PadtsReceived();
  ac_->SendPadt();
  // One supervision round of up to 1 s, with 100 ms to spare.
  ASSERT_TRUE(RunUntil([this] { return tapi().call_state() != LINECALLSTATE_CONNECTED; }, 1100ms));
  EXPECT_EQ(Count(NDIS_STATUS_WAN_LINE_DOWN), 1u);
  ASSERT_EQ(tapi().Drop(), NDIS_STATUS_SUCCESS);
  RunFor(100ms);
  // The session was already over when Drop ran, so the client has no PADT of its own to send.
  EXPECT_EQ(PadtsReceived(), 0u);
}

TEST_F(TapiStackTest, DroppingACallInSessionSendsOnePadt) {
  ASSERT_NO_FATAL_FAILURE(Start(2, PppoeAccessConcentratorOptions{}));
  ASSERT_EQ(MakeCall("1", 10s), NDIS_STATUS_SUCCESS);
  PadtsReceived();
  ASSERT_EQ(tapi().Drop(), NDIS_STATUS_SUCCESS);
  RunFor(100ms);
  EXPECT_EQ(PadtsReceived(), 1u);
  EXPECT_EQ(Count(NDIS_STATUS_WAN_LINE_DOWN), 1u);
  // A new call finds the client idle and discovers again.
  ASSERT_EQ(tapi().CloseCall(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(tapi().MakeCall("1"), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(RunUntil([this] { return tapi().call_state() == LINECALLSTATE_CONNECTED; }, 10s));
  EXPECT_EQ(Count(NDIS_STATUS_WAN_LINE_UP), 2u);
}

}  // namespace
}  // namespace velarion::testing
