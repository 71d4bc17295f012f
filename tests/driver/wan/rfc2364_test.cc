#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/line/line_state.h"
#include "driver/wan/pppoe.h"
#include "driver/wan/rfc2364.h"
#include "sim/farend/pppoe.h"
#include "tests/driver/wan/encap_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::farend::MacAddress;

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
    const ULONG not_sent = Stat(kAtmUniSendErrors);
    const ULONG vc_not_sent = adapter()->Vc->Counter[kAtmUniSendErrors];
    // NDISWAN sees success either way: a frame sent while the line trains is dropped, and counted
    // as a frame not sent on the adapter and on the VC, so that the loss shows.
    EXPECT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS) << std::hex << c.state;
    EXPECT_EQ(WireFrames().size(), c.sent ? 1u : 0u) << std::hex << c.state;
    EXPECT_EQ(Stat(kAtmUniSendErrors) - not_sent, c.sent ? 0u : 1u) << std::hex << c.state;
    EXPECT_EQ(adapter()->Vc->Counter[kAtmUniSendErrors] - vc_not_sent, c.sent ? 0u : 1u) << std::hex << c.state;
  }
  EXPECT_EQ(PhySends(), 5u);
  EXPECT_EQ(Stat(kAtmUniFramesSent), 5u);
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
    SetPhyAnswer(PhyAnswer::Pending);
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
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
  CompletePending();
  ASSERT_EQ(QueuedPackets(), 1);
  EXPECT_FALSE(host().sends()[queued].completed);
  SetPhyAnswer(PhyAnswer::CompleteAtOnce);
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
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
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
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
  ASSERT_EQ(host().RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  EXPECT_EQ(WireFrames().size(), 1u);
}

// ---- PPPoE, modes 2 and 3, against the far end's access concentrator ----

constexpr MacAddress kOwnMac = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56};  // the test PHY's address
constexpr MacAddress kConcentratorMac = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};
const Bytes kBridgedLlc(sim::farend::kBridgedLlcHeader.begin(), sim::farend::kBridgedLlcHeader.end());
const Bytes kBridgedVcMux(sim::farend::kBridgedVcMuxHeader.begin(), sim::farend::kBridgedVcMuxHeader.end());

// The Ethernet and PPPoE session headers of session 0x1234 as RFC 2516 lays them out.
Bytes SessionHeader(const MacAddress& destination, const MacAddress& source, std::uint16_t length,
                    std::uint16_t session = 0x1234) {
  Bytes header(destination.begin(), destination.end());
  header.insert(header.end(), source.begin(), source.end());
  Bytes rest = {0x88, 0x64, 0x11, 0x00, static_cast<std::uint8_t>(session >> 8), static_cast<std::uint8_t>(session),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  header.insert(header.end(), rest.begin(), rest.end());
  return header;
}

class PppoeModeTest : public EncapTest, public ::testing::WithParamInterface<ULONG> {
 protected:
  void SetUp() override {
    EncapTest::SetUp();
    config_.mode = GetParam();
  }
  const Bytes& Bridging() const { return GetParam() == 2 ? kBridgedLlc : kBridgedVcMux; }
  // Binds, then runs the discovery through to a session with the concentrator.
  void StartSession() {
    ASSERT_TRUE(Start());
    concentrator_ = std::make_shared<sim::farend::PppoeAccessConcentrator>(
        far_end(), kVc,
        GetParam() == 2 ? sim::farend::BridgedEncapsulation::Llc : sim::farend::BridgedEncapsulation::VcMux);
    far_end().SetFrameHandler(kVc, concentrator_);
    ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
    Advance(4100ms);
    ASSERT_TRUE(PppoeIsInState(adapter(), kPppoeSession));
  }
  // The frames the concentrator took, each checked by it.
  std::vector<Bytes> ConcentratorFrames() {
    std::vector<Bytes> frames;
    for (const auto& frame : concentrator_->TakeReceivedFrames()) {
      EXPECT_TRUE(frame.faults.empty());
      frames.push_back(frame.bytes);
    }
    return frames;
  }
  std::shared_ptr<sim::farend::PppoeAccessConcentrator> concentrator_;
};

TEST_P(PppoeModeTest, SessionFramesGoOutWithTheBridgingAndSessionHeaders) {
  config_.txff03 = 2;
  ASSERT_NO_FATAL_FAILURE(StartSession());
  // The discovery went out without FF 03 although TXFF03 is 2: the concentrator took it.
  ConcentratorFrames();
  // A short frame is padded with zeros to Ethernet's minimum of 60 bytes.
  ASSERT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS);
  Bytes ppp = Cat({0xFF, 0x03}, kLcp);
  Bytes short_frame = Cat(Cat(Bridging(), SessionHeader(kConcentratorMac, kOwnMac, 8)), ppp);
  short_frame.resize(Bridging().size() + 60, 0x00);
  // A long one is the headers and the PPP frame, nothing behind it.
  Bytes long_ppp = Pattern(1400, 5);
  long_ppp[0] = 0x00;
  ASSERT_EQ(Send(long_ppp), NDIS_STATUS_SUCCESS);
  Bytes long_frame =
      Cat(Cat(Bridging(), SessionHeader(kConcentratorMac, kOwnMac, 1402)), Cat({0xFF, 0x03}, long_ppp));
  EXPECT_EQ(ConcentratorFrames(), (std::vector<Bytes>{short_frame, long_frame}));
}

TEST_P(PppoeModeTest, PppFromTheConcentratorIsIndicatedWithoutTheHeaders) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetCallUp(true);
  // The concentrator's PPP end acknowledges our Configure-Request (and sends its own).
  ASSERT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS);
  Advance(200ms);
  std::vector<Bytes> indicated = Indicated();
  ASSERT_FALSE(indicated.empty());
  EXPECT_NE(std::find(indicated.begin(), indicated.end(), Bytes{0xC0, 0x21, 0x02, 0x01, 0x00, 0x04}), indicated.end());
  EXPECT_EQ(Stat(kAtmUniDiscards), 0u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

TEST_P(PppoeModeTest, ReceivedSessionFramesAreCheckedAndCutToTheirLength) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetCallUp(true);
  const Bytes payload = {0xC0, 0x21, 0x09, 0x07, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    Bytes frame;
    Bytes indicated;  // empty: discarded
  } cases[] = {
      {"WholeFrame", Cat(Cat(Bridging(), SessionHeader(kOwnMac, kConcentratorMac, 10)), payload), payload},
      // Ethernet padding behind the PPPoE payload is not PPP.
      {"PaddedFrame", Cat(Cat(Cat(Bridging(), SessionHeader(kOwnMac, kConcentratorMac, 6)), payload), Bytes(30, 0)),
       Bytes(payload.begin(), payload.begin() + 6)},
      // A length field past the bytes that came gives only those bytes.
      {"LengthPastTheFrame", Cat(Cat(Bridging(), SessionHeader(kOwnMac, kConcentratorMac, 500)), payload), payload},
      {"ForeignSession", Cat(Cat(Bridging(), SessionHeader(kOwnMac, kConcentratorMac, 10, 0x4321)), payload), {}},
      {"ForeignSender", Cat(Cat(Bridging(), SessionHeader(kOwnMac, {2, 9, 9, 9, 9, 9}, 10)), payload), {}},
      {"WrongBridging", Cat(Cat(Bytes(Bridging().size(), 0x55), SessionHeader(kOwnMac, kConcentratorMac, 10)), payload),
       {}},
      {"CutInsideTheHeaders", Cat(Bridging(), Bytes(19, 0x00)), {}},
  };
  ULONG discards = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = Indicated().size();
    ReceiveFromFarEnd(c.frame);
    RunCallbacks();
    std::vector<Bytes> indicated = Indicated();
    if (c.indicated.empty()) {
      EXPECT_EQ(indicated.size(), before);
      EXPECT_EQ(Stat(kAtmUniDiscards), ++discards);
    } else {
      ASSERT_EQ(indicated.size(), before + 1);
      EXPECT_EQ(indicated.back(), c.indicated);
    }
    EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
  }
}

TEST_P(PppoeModeTest, NothingGoesOutWithoutASession) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Send(kLcp), NDIS_STATUS_FAILURE);
  EXPECT_TRUE(WireFrames().empty());
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

// FF 03 of TXFF03 2 and the session header both go into the packet's padding: a packet sent
// again after a refusal must come out exactly as the first attempt built it.
TEST_P(PppoeModeTest, PacketSentAgainFromTheQueueGetsOneSessionHeader) {
  config_.tx_buffers = 1;
  config_.txff03 = 2;
  ASSERT_NO_FATAL_FAILURE(StartSession());
  ConcentratorFrames();
  SetPhyAnswer(PhyAnswer::Pending);
  ASSERT_EQ(Send(kLcp), NDIS_STATUS_SUCCESS);
  Bytes ppp = Pattern(100, 2);
  ppp[0] = 0x00;
  std::size_t queued = 0;
  ASSERT_EQ(Send(ppp, &queued), NDIS_STATUS_PENDING);
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
  CompletePending();
  ASSERT_EQ(QueuedPackets(), 1);
  SetPhyAnswer(PhyAnswer::CompleteAtOnce);
  AtmUniCellDescription cell{};
  cell.Vpi = static_cast<UCHAR>(kVc.vpi);
  cell.Vci = 4;
  ASSERT_EQ(AtmUniSendOamCell(adapter(), &cell, nullptr), ATM_UNI_SUCCESS);
  std::vector<Bytes> frames = ConcentratorFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], Cat(Cat(Bridging(), SessionHeader(kConcentratorMac, kOwnMac, 102)), Cat({0xFF, 0x03}, ppp)));
  EXPECT_TRUE(host().sends()[queued].completed);
}

INSTANTIATE_TEST_SUITE_P(Rfc2364, PppoeModeTest, ::testing::Values(2u, 3u),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

}  // namespace
}  // namespace velarion::testing
