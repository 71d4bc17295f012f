#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/line/line_state.h"
#include "driver/wan/rfc2364.h"
#include "tests/driver/wan/encap_test.h"

namespace velarion::testing {
namespace {

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// An LCP Configure-Request as PPP hands it down, with its protocol field and no address and
// control bytes.
const Bytes kLcp = {0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
const Bytes kLlcPpp = {0xFE, 0xFE, 0x03, 0xCF};

// ---- Binding ----

struct HeaderCase {
  ULONG mode;
  Bytes header;
};

class HeaderByMode : public EncapTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderByMode, GoesInFrontOfEveryFrameOnTheWire) {
  config_.mode = GetParam().mode;
  ASSERT_TRUE(Start());
  EXPECT_EQ(Bytes(adapter()->EncapsulationHeader, adapter()->EncapsulationHeader + adapter()->EncapsulationHeaderLength),
            GetParam().header);
  ASSERT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Send(Pattern(1500, 3)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(WireFrames(), (std::vector<Bytes>{Cat(GetParam().header, kLcp), Cat(GetParam().header, Pattern(1500, 3))}));
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
}

INSTANTIATE_TEST_SUITE_P(Rfc2364, HeaderByMode,
                         ::testing::Values(HeaderCase{0, kLlcPpp}, HeaderCase{1, {}}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST_F(EncapTest, ModeAboveThreeFailsTheBindAndLeavesNothing) {
  config_.mode = 4;
  EXPECT_FALSE(Start());
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_FAILURE);
}

// ---- Sending ----

TEST_F(EncapTest, SendsOnlyWhileTheLineIsUpOrUnderUserControl) {
  ASSERT_TRUE(Start());
  struct Case {
    USHORT state;
    bool sent;
  } cases[] = {
      {STATE_HARD_RESET_INITIATE, false}, {STATE_UNTRAIN, false},      {STATE_INITIALIZING, false},
      {STATE_INITIALIZING_RX, false},     {STATE_OPERATIONAL, true},   {STATE_OPERATIONAL_TX, true},
      {STATE_OPERATIONAL_RX, true},       {STATE_FAST_RETRAIN, false}, {STATE_USER_CONTROL, true},
      {STATE_USER_CONTROL_RX, true},      {STATE_TEST, false},
  };
  for (const Case& c : cases) {
    adapter()->Line.State = c.state;
    // NDISWAN sees success either way: a frame sent while the line trains is dropped quietly.
    EXPECT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS) << std::hex << c.state;
    EXPECT_EQ(WireFrames().size(), c.sent ? 1u : 0u) << std::hex << c.state;
  }
  EXPECT_EQ(PhySends(), 5u);
}

TEST_F(EncapTest, EmptyFrameFailsAndNothingGoesOut) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Send(Bytes{}), NDIS_STATUS_FAILURE);
  EXPECT_EQ(PhySends(), 0u);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

// ---- Receiving ----

struct ReceiveCase {
  const char* name;
  ULONG mode;
  USHORT rxff03;
  Bytes frame;
  Bytes indicated;  // empty: discarded and counted
};

class ReceiveByMode : public EncapTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveByMode, StripsWhatTheModeAndRxff03SayOrDiscards) {
  const ReceiveCase& c = GetParam();
  config_.mode = c.mode;
  config_.rxff03 = c.rxff03;
  ASSERT_TRUE(Start());
  SetCallUp(true);
  ReceiveFromFarEnd(c.frame);
  // Nothing reaches NDISWAN from the USB completion: the frame waits for the miniport timer.
  EXPECT_TRUE(Indicated().empty());
  EXPECT_EQ(QueuedCallbacks(), 1u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers - 1u);
  RunCallbacks();
  if (c.indicated.empty()) {
    EXPECT_TRUE(Indicated().empty());
    EXPECT_EQ(Stat(kAtmUniDiscards), 1u);
  } else {
    EXPECT_EQ(Indicated(), std::vector<Bytes>{c.indicated});
    EXPECT_EQ(IndicationsCompleted(), 1u);
    EXPECT_EQ(Stat(kAtmUniDiscards), 0u);
  }
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc2364, ReceiveByMode,
    ::testing::Values(
        ReceiveCase{"LlcHeaderStripped", 0, 0, {0xFE, 0xFE, 0x03, 0xCF, 0x00, 0x21, 0x45, 0x00}, {0x00, 0x21, 0x45, 0x00}},
        ReceiveCase{"LlcHeaderWrong", 0, 0, {0xFE, 0xFE, 0x03, 0x00, 0x21, 0x45}, {}},
        ReceiveCase{"LlcShorterThanItsHeader", 0, 0, {0xFE, 0xFE, 0x03}, {}},
        ReceiveCase{"LlcHeaderAlone", 0, 0, {0xFE, 0xFE, 0x03, 0xCF}, {}},
        ReceiveCase{"VcMuxTakenWhole", 1, 0, {0xFF, 0x03, 0xC0, 0x21, 0x09}, {0xFF, 0x03, 0xC0, 0x21, 0x09}},
        ReceiveCase{"Rxff03RemovesAddressAndControl", 1, 1, {0xFF, 0x03, 0xC0, 0x21, 0x09}, {0xC0, 0x21, 0x09}},
        ReceiveCase{"Rxff03LeavesOtherFrames", 1, 1, {0xFF, 0x21, 0x45}, {0xFF, 0x21, 0x45}},
        // In LLC mode the frame begins FE FE, so there is nothing for RXFF03 to remove.
        ReceiveCase{"Rxff03BeforeTheLlcHeader", 0, 1, {0xFE, 0xFE, 0x03, 0xCF, 0xFF, 0x03, 0xC0, 0x21},
                    {0xFF, 0x03, 0xC0, 0x21}},
        ReceiveCase{"Rxff03TwoPutsThemInFront", 1, 2, {0xC0, 0x21, 0x09}, {0xFF, 0x03, 0xC0, 0x21, 0x09}},
        ReceiveCase{"Rxff03TwoKeepsExactlyOne", 1, 2, {0xFF, 0x03, 0xC0, 0x21}, {0xFF, 0x03, 0xC0, 0x21}},
        // RXFF03 2 runs before the header check, so outside VC-mux mode the header is not found.
        ReceiveCase{"Rxff03TwoHidesTheLlcHeader", 0, 2, {0xFE, 0xFE, 0x03, 0xCF, 0x00, 0x21}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncapTest, LongestFrameGetsAddressAndControlInFrontWithinItsBuffer) {
  config_.rxff03 = 2;
  ASSERT_TRUE(Start());
  SetCallUp(true);
  Bytes frame = Pattern(1526, 1);
  frame[0] = 0xC0;
  ReceiveFromFarEnd(frame);
  RunCallbacks();
  EXPECT_EQ(Indicated(), std::vector<Bytes>{Cat({0xFF, 0x03}, frame)});
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

TEST_F(EncapTest, GoodFrameWithoutACallGoesBackUnindicated) {
  config_.mode = 0;
  ASSERT_TRUE(Start());
  ReceiveFromFarEnd(Cat(kLlcPpp, kLcp));
  EXPECT_EQ(RunCallbacks(), 1u);
  EXPECT_TRUE(Indicated().empty());
  EXPECT_EQ(Stat(kAtmUniDiscards), 0u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
  // The same frame once the call is up is indicated.
  SetCallUp(true);
  ReceiveFromFarEnd(Cat(kLlcPpp, kLcp));
  RunCallbacks();
  EXPECT_EQ(Indicated(), std::vector<Bytes>{kLcp});
}

TEST_F(EncapTest, FrameComesBackAtOnceWhenTheCallbackCannotBeQueued) {
  ASSERT_TRUE(Start());
  SetCallUp(true);
  SetCallbackQueueRefuses(true);
  ReceiveFromFarEnd(kLcp);
  EXPECT_EQ(QueuedCallbacks(), 0u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
  EXPECT_TRUE(Indicated().empty());
}

// ---- The send queue of the ATM layer ----

class SendQueueTest : public EncapTest {
 protected:
  void SetUp() override {
    EncapTest::SetUp();
    config_.tx_buffers = 1;
  }
  // Sends a frame that takes the one transmit buffer and keeps it at the PHY.
  void HoldTheBuffer() {
    SetPhyAnswer(EncapPhyAnswer::Pending);
    ASSERT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(FreeTxBuffers(), 0u);
  }
  // A send completion with the buffer free, as when an OAM cell has gone out.
  void CompleteAnotherSend() {
    AtmUniCellDescription cell{};
    cell.Vpi = static_cast<UCHAR>(kVc.vpi);
    cell.Vci = 4;
    cell.Pti = 0;
    ASSERT_EQ(AtmUniSendOamCell(adapter(), &cell, nullptr), ATM_UNI_SUCCESS);
  }
};

// TXFF03 1 takes FF 03 off a frame; had the first attempt moved the packet's own data start,
// the second would take off the next FF 03 as well.
TEST_F(SendQueueTest, PacketSentAgainFromTheQueueIsEncapsulatedOnce) {
  config_.mode = 0;
  config_.txff03 = 1;
  ASSERT_TRUE(Start());
  HoldTheBuffer();
  const Bytes frame = {0xFF, 0x03, 0xFF, 0x03, 0xC0, 0x21, 0x05, 0x07};
  std::size_t queued = 0;
  ASSERT_EQ(Send(frame, &queued), NDIS_STATUS_PENDING);
  // The retry from the completion gets the buffer but the PHY refuses it: back to the queue.
  SetPhyAnswer(EncapPhyAnswer::RefuseUntaken);
  CompletePending();
  ASSERT_EQ(QueuedPackets(), 1);
  EXPECT_FALSE(host().sends()[queued].completed);
  SetPhyAnswer(EncapPhyAnswer::CompleteAtOnce);
  CompleteAnotherSend();
  EXPECT_EQ(QueuedPackets(), 0);
  std::vector<Bytes> wire = WireFrames();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[1], Cat(kLlcPpp, {0xFF, 0x03, 0xC0, 0x21, 0x05, 0x07}));
  ASSERT_TRUE(host().sends()[queued].completed);
  EXPECT_EQ(host().sends()[queued].completion, NDIS_STATUS_SUCCESS);
}

TEST_F(SendQueueTest, PacketsStillQueuedAtUnbindCompleteWithFailure) {
  ASSERT_TRUE(Start());
  HoldTheBuffer();
  std::size_t queued = 0;
  ASSERT_EQ(Send(Pattern(40, 9), &queued), NDIS_STATUS_PENDING);
  // A PHY going away takes nothing more; its unbind completes the held buffer.
  SetPhyAnswer(EncapPhyAnswer::RefuseUntaken);
  ASSERT_EQ(host().RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  std::vector<kernel::NdisHost::SendRecord> sends = host().sends();
  ASSERT_TRUE(sends[queued].completed);
  EXPECT_EQ(sends[queued].completion, NDIS_STATUS_FAILURE);
  EXPECT_EQ(WireFrames().size(), 1u);
}

// A discovery frame of the PPPoE client is sent with no_pppoe set: neither TXFF03 nor the
// session header touch it, and once it has waited in the queue it is not completed to NDIS,
// which never saw it (the host reports a completion of a packet it did not send).
TEST_F(SendQueueTest, QueuedDiscoveryPacketGoesOutUnchangedAndIsNotCompleted) {
  config_.txff03 = 2;
  ASSERT_TRUE(Start());
  HoldTheBuffer();
  Bytes ethernet = Pattern(60, 0x21);
  NDIS_WAN_PACKET packet{};
  packet.StartBuffer = ethernet.data();
  packet.CurrentBuffer = ethernet.data();
  packet.CurrentLength = static_cast<ULONG>(ethernet.size());
  packet.EndBuffer = ethernet.data() + ethernet.size();
  packet.MacReserved4 = adapter();
  ASSERT_EQ(AtmUniSendPacket(adapter()->Vc, &packet, TRUE, 0, 0, 0), ATM_UNI_PENDING);
  // An NDISWAN frame behind it still gets FF 03.
  std::size_t ppp = 0;
  ASSERT_EQ(Send(kLcp, &ppp), NDIS_STATUS_PENDING);
  CompletePending();
  CompletePending();
  EXPECT_EQ(QueuedPackets(), 0);
  EXPECT_EQ(WireFrames(), (std::vector<Bytes>{Cat({0xFF, 0x03}, kLcp), ethernet, Cat({0xFF, 0x03}, kLcp)}));
  EXPECT_TRUE(host().sends()[ppp].completed);
}

TEST_F(SendQueueTest, DiscoveryPacketQueuedAtUnbindIsDroppedQuietly) {
  ASSERT_TRUE(Start());
  HoldTheBuffer();
  Bytes ethernet = Pattern(60, 0x33);
  NDIS_WAN_PACKET packet{};
  packet.StartBuffer = ethernet.data();
  packet.CurrentBuffer = ethernet.data();
  packet.CurrentLength = static_cast<ULONG>(ethernet.size());
  packet.MacReserved4 = adapter();
  ASSERT_EQ(AtmUniSendPacket(adapter()->Vc, &packet, TRUE, 0, 0, 0), ATM_UNI_PENDING);
  SetPhyAnswer(EncapPhyAnswer::RefuseUntaken);
  ASSERT_EQ(host().RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  EXPECT_EQ(WireFrames().size(), 1u);
}

}  // namespace
}  // namespace velarion::testing
