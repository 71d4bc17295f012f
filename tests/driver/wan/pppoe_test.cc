// The PPPoE client over the ATM layer on a test PHY, with the far end's access concentrator as
// its peer: every frame the client sends is checked there against RFC 2516, and everything the
// concentrator sends comes back up through the client's receive filter.
#include "driver/wan/pppoe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/byte_order.h"
#include "sim/farend/pppoe.h"
#include "tests/driver/atm/atm_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::farend::BridgedEncapsulation;
using sim::farend::MacAddress;
using sim::farend::PppoeAccessConcentrator;
using sim::farend::PppoeAccessConcentratorOptions;
using sim::farend::PppoeFault;
using sim::farend::PppoeFrameFault;
using sim::farend::PppoeOffer;
using sim::farend::PppoeTag;

constexpr MacAddress kOwnMac = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56};  // the test PHY's address
constexpr MacAddress kForeignMac = {0x02, 0x99, 0x99, 0x00, 0x00, 0x09};

PppoeOffer Offer(std::uint8_t last) {
  PppoeOffer offer;
  offer.mac = {0x02, 0x46, 0x45, 0x00, 0x00, last};
  return offer;
}

// What came up past the client's filter as the encapsulation would take it: the payload of a
// frame of the session, or a note that a passed frame was not one.
std::mutex g_mutex;
std::vector<Bytes> g_session_payloads;
std::size_t g_passed_not_session = 0;

void ClientReceive(PVOID, PVOID, RxBuffer* buffer, UCHAR, UCHAR) {
  ATMUSB_INSTANCE* adapter = WanAdapter();
  ULONG bridging = adapter->Pppoe != nullptr ? adapter->Pppoe->BridgingHeaderLength : 0;
  if (adapter->Pppoe != nullptr && PppoeReceiveFrame(adapter, buffer->Data, buffer->Length) != 0) {
    std::lock_guard guard(g_mutex);
    const UCHAR* frame = buffer->Data + bridging;
    ULONG length = buffer->Length - bridging;
    if (buffer->Length >= bridging + kPppoeFrameHeaderSize && PppoeIsSessionFrame(adapter, frame, length)) {
      ULONG payload = PppoeGetPayloadLength(adapter, frame, length - kPppoeFrameHeaderSize);
      g_session_payloads.emplace_back(frame + kPppoeFrameHeaderSize, frame + kPppoeFrameHeaderSize + payload);
    } else {
      ++g_passed_not_session;
    }
  }
  AtmUniReturnRxBuffer(adapter->Vc, buffer);
}

Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class PppoeTest : public AtmLayerTest {
 protected:
  void TearDown() override {
    if (g_Driver.Adapter != nullptr) PppoeDestroy(WanAdapter());
    AtmLayerTest::TearDown();
    g_session_payloads.clear();
    g_passed_not_session = 0;
  }

  void StartClient(PppoeAccessConcentratorOptions options = {}, ULONG mode = 2) {
    encapsulation_ = mode == 2 ? BridgedEncapsulation::Llc : BridgedEncapsulation::VcMux;
    config_.header = mode == 2 ? Bytes(sim::farend::kBridgedLlcHeader.begin(), sim::farend::kBridgedLlcHeader.end())
                               : Bytes(sim::farend::kBridgedVcMuxHeader.begin(), sim::farend::kBridgedVcMuxHeader.end());
    config_.receive = ClientReceive;
    ASSERT_NO_FATAL_FAILURE(Start());
    adapter()->Rfc2364Mode = mode;
    adapter()->Vc = vc();
    ASSERT_EQ(PppoeCreate(adapter()), STATUS_SUCCESS);
    options_ = options;
    ac_ = std::make_shared<PppoeAccessConcentrator>(far_end(), kVc, encapsulation_, options);
    far_end().SetFrameHandler(kVc, ac_);
  }

  // Start, then the two discovery periods.
  void Discover() {
    ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
    Advance(4100ms);
  }

  bool InState(UCHAR state) { return PppoeIsInState(adapter(), state) != FALSE; }

  // The frames the concentrator has taken since the last call, with what it found wrong.
  std::vector<sim::farend::ReceivedPppoeFrame> Upstream() { return ac_->TakeReceivedFrames(); }
  std::vector<sim::farend::ReceivedPppoeFrame> UpstreamWithCode(std::uint8_t code) {
    std::vector<sim::farend::ReceivedPppoeFrame> out;
    for (auto& frame : Upstream()) {
      if (frame.packet && frame.packet->code == code) out.push_back(std::move(frame));
    }
    return out;
  }

  // A PPP frame down as NDISWAN hands it over (22 bytes of header padding, 4 of tail padding),
  // with the session header put in front here, so that the bytes behind the data and in the
  // short-frame buffer can be other than zero. False when the client refused it.
  bool SendPpp(const Bytes& ppp) {
    Bytes storage(22 + ppp.size() + 4, 0xEE);
    std::copy(ppp.begin(), ppp.end(), storage.begin() + 22);
    PUCHAR data = storage.data() + 22;
    ULONG length = static_cast<ULONG>(ppp.size());
    UCHAR short_frame[kPppoeSessionFrameMinimum];
    std::memset(short_frame, 0xEE, sizeof(short_frame));
    if (!PppoeAddSessionHeader(adapter(), &data, &length, short_frame)) return false;
    NDIS_WAN_PACKET packet{};
    packet.StartBuffer = storage.data();
    packet.EndBuffer = storage.data() + storage.size();
    packet.CurrentBuffer = data;
    packet.CurrentLength = length;
    packet.MacReserved4 = adapter();
    return AtmUniSendPacket(vc(), &packet, TRUE, 0, 0, 0) == 0;
  }

  // A frame from the concentrator's side of the line, bridged header in front.
  void Inject(const MacAddress& source, std::uint16_t ether_type, std::uint8_t code, std::uint16_t session_id,
              const Bytes& payload) {
    Bytes frame = sim::farend::BuildPppoeFrame(kOwnMac, source, ether_type, code, session_id, payload);
    QueueRaw(Concat({Header(), frame}));
  }
  void QueueRaw(Bytes frame) { far_end().QueueFrame(kVc, sim::farend::Aal5Frame{std::move(frame)}); }
  std::span<const std::uint8_t> Header() const {
    if (encapsulation_ == BridgedEncapsulation::Llc) return sim::farend::kBridgedLlcHeader;
    return sim::farend::kBridgedVcMuxHeader;
  }

  std::vector<Bytes> TakePayloads() {
    std::lock_guard guard(g_mutex);
    return std::exchange(g_session_payloads, {});
  }
  std::size_t PassedNotSession() {
    std::lock_guard guard(g_mutex);
    return g_passed_not_session;
  }

  BridgedEncapsulation encapsulation_ = BridgedEncapsulation::Llc;
  PppoeAccessConcentratorOptions options_;
  std::shared_ptr<PppoeAccessConcentrator> ac_;
};

// ---- Discovery ----

TEST_F(PppoeTest, ThreeOffersTheFirstIsChosenAndTheSessionComesOnlyAfterFourSeconds) {
  PppoeAccessConcentratorOptions options;
  options.offers = {Offer(1), Offer(2), Offer(3)};
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);

  // The PADI as RFC 2516 and Ethernet's minimum make it, by hand: broadcast, our address, an
  // empty Service-Name and End-Of-List, PPPoE length 8, zeros up to 60 bytes.
  Bytes padi = Concat({sim::farend::kBridgedLlcHeader, sim::farend::kBroadcastMac, kOwnMac});
  Bytes rest = {0x88, 0x63, 0x11, 0x09, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  padi.insert(padi.end(), rest.begin(), rest.end());
  padi.resize(10 + 60, 0x00);
  auto sent = Upstream();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, padi);
  EXPECT_TRUE(sent[0].faults.empty());

  // The offers answer at once, but the choice waits for the end of the first period.
  Advance(1900ms);
  EXPECT_TRUE(InState(kPppoePadiSent));
  EXPECT_TRUE(Upstream().empty());
  Advance(200ms);
  EXPECT_TRUE(InState(kPppoePadrSent));
  auto padr = UpstreamWithCode(sim::farend::kPadr);
  ASSERT_EQ(padr.size(), 1u);
  EXPECT_EQ(padr[0].packet->destination, Offer(1).mac);
  EXPECT_EQ(padr[0].packet->source, kOwnMac);
  EXPECT_TRUE(padr[0].faults.empty());

  // The PADS is there at once too, and is looked at only at the end of the second period.
  Advance(1800ms);
  EXPECT_TRUE(InState(kPppoePadrSent));
  Advance(200ms);
  EXPECT_TRUE(InState(kPppoeSession));
  ASSERT_TRUE(ac_->session().has_value());
  EXPECT_EQ(ac_->session()->access_concentrator, Offer(1).mac);
  EXPECT_EQ(ac_->session()->host, kOwnMac);
}

struct PadrCase {
  const char* name;
  std::optional<std::string> service_name;
  std::optional<Bytes> cookie;
  std::optional<Bytes> relay;
  std::vector<PppoeTag> expected;  // the PADR's tags, End-Of-List left out
};
void PrintTo(const PadrCase& c, std::ostream* out) { *out << c.name; }

class PppoePadrTest : public PppoeTest, public ::testing::WithParamInterface<PadrCase> {};

TEST_P(PppoePadrTest, EchoesTheOffersServiceNameCookieAndRelayButNotItsName) {
  PppoeOffer offer = Offer(1);
  offer.service_name = GetParam().service_name;
  offer.ac_cookie = GetParam().cookie;
  offer.relay_session_id = GetParam().relay;
  PppoeAccessConcentratorOptions options;
  options.offers = {offer};
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  Discover();
  auto padr = UpstreamWithCode(sim::farend::kPadr);
  ASSERT_EQ(padr.size(), 1u);
  EXPECT_TRUE(padr[0].faults.empty());
  EXPECT_EQ(padr[0].packet->tags, GetParam().expected);
  EXPECT_GE(padr[0].bytes.size(), 10u + 60u);
  EXPECT_TRUE(InState(kPppoeSession));
}

const Bytes kCookie = {0xC0, 0x0C, 0x1E, 0x5A, 0x77};
const Bytes kRelay = {0x01, 0x02, 0x03, 0x04};
const PppoeTag kEmptyService = {sim::farend::kTagServiceName, {}};

INSTANTIATE_TEST_SUITE_P(
    Tags, PppoePadrTest,
    ::testing::Values(
        PadrCase{"NoTags", std::string(), std::nullopt, std::nullopt, {kEmptyService}},
        PadrCase{"NoServiceNameTag", std::nullopt, std::nullopt, std::nullopt, {kEmptyService}},
        PadrCase{"Cookie", std::string(), kCookie, std::nullopt,
                 {kEmptyService, {sim::farend::kTagAcCookie, kCookie}}},
        PadrCase{"CookieAndRelay", std::string(), kCookie, kRelay,
                 {kEmptyService, {sim::farend::kTagAcCookie, kCookie}, {sim::farend::kTagRelaySessionId, kRelay}}},
        PadrCase{"ServiceName", std::string("isp-a"), std::nullopt, std::nullopt,
                 {sim::farend::TextTag(sim::farend::kTagServiceName, "isp-a")}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedDiscoveryCase {
  const char* name;
  PppoeAccessConcentratorOptions options;
  core::Duration idle_after;  // from the start
};
void PrintTo(const FailedDiscoveryCase& c, std::ostream* out) { *out << c.name; }

class PppoeFailedDiscoveryTest : public PppoeTest, public ::testing::WithParamInterface<FailedDiscoveryCase> {};

TEST_P(PppoeFailedDiscoveryTest, ReturnsToIdleAtTheEndOfItsPeriod) {
  ASSERT_NO_FATAL_FAILURE(StartClient(GetParam().options));
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  Advance(GetParam().idle_after - 200ms);
  EXPECT_FALSE(InState(kPppoeIdle));
  Advance(300ms);
  EXPECT_TRUE(InState(kPppoeIdle));
  EXPECT_FALSE(ac_->session().has_value());
  // Nothing goes out with the session ID 0 once idle.
  std::size_t sends = PhySends();
  EXPECT_FALSE(SendPpp(Bytes(40, 0x21)));
  EXPECT_EQ(PhySends(), sends);
  // And the client can start again.
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
}

PppoeAccessConcentratorOptions NoOffers() {
  PppoeAccessConcentratorOptions options;
  options.offers = {};
  return options;
}
PppoeAccessConcentratorOptions NoPads() {
  PppoeAccessConcentratorOptions options;
  options.answer_padr = false;
  return options;
}
PppoeAccessConcentratorOptions SessionZero() {
  PppoeAccessConcentratorOptions options;
  options.session_id = 0;
  return options;
}
PppoeAccessConcentratorOptions OnlyBrokenOffers() {
  PppoeAccessConcentratorOptions options;
  PppoeOffer past_payload = Offer(1);
  past_payload.fault = PppoeFrameFault::TagPastPayload;
  PppoeOffer oversize = Offer(2);
  oversize.fault = PppoeFrameFault::Oversize;
  options.offers = {past_payload, oversize};
  options.oversize_length = 1514;
  return options;
}

INSTANTIATE_TEST_SUITE_P(Faults, PppoeFailedDiscoveryTest,
                         ::testing::Values(FailedDiscoveryCase{"NoOffer", NoOffers(), 2000ms},
                                           FailedDiscoveryCase{"NoPads", NoPads(), 4000ms},
                                           FailedDiscoveryCase{"PadsWithSessionZero", SessionZero(), 4000ms},
                                           FailedDiscoveryCase{"OnlyBrokenOffers", OnlyBrokenOffers(), 2000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PppoeTest, OffersWithBrokenTagsOrTooLongAreSkippedForAGoodOne) {
  PppoeAccessConcentratorOptions options = OnlyBrokenOffers();
  options.offers.push_back(Offer(3));
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  Discover();
  auto padr = UpstreamWithCode(sim::farend::kPadr);
  ASSERT_EQ(padr.size(), 1u);
  EXPECT_EQ(padr[0].packet->destination, Offer(3).mac);
  EXPECT_TRUE(padr[0].faults.empty());
  EXPECT_TRUE(InState(kPppoeSession));
}

TEST_F(PppoeTest, APadsFromAnotherConcentratorIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartClient(NoPads()));
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  Advance(2100ms);
  ASSERT_TRUE(InState(kPppoePadrSent));
  Inject(kForeignMac, sim::farend::kEtherTypePppoeDiscovery, sim::farend::kPads, 0x5555, {});
  Advance(2000ms);
  EXPECT_TRUE(InState(kPppoeIdle));
  // The same PADS from the concentrator chosen gives the session.
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  Advance(2100ms);
  Inject(Offer(1).mac, sim::farend::kEtherTypePppoeDiscovery, sim::farend::kPads, 0x5555, {});
  Advance(2000ms);
  EXPECT_TRUE(InState(kPppoeSession));
}

TEST_F(PppoeTest, EventsThatDoNotApplyFailWithoutAChange) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  for (ULONG event : {kPppoeEventStop, kPppoeEventPadoTimeout, kPppoeEventPadsTimeout, kPppoeEventTerminate}) {
    EXPECT_EQ(PppoeDiscoveryEvent(adapter(), event), STATUS_UNSUCCESSFUL) << event;
  }
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventPadsTimeout), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(InState(kPppoePadiSent));
  // A stop while collecting offers ends the attempt; no PADR follows at the timer.
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStop), STATUS_SUCCESS);
  Upstream();
  Advance(2500ms);
  EXPECT_TRUE(InState(kPppoeIdle));
  EXPECT_TRUE(Upstream().empty());
}

// ---- The session ----

class PppoeSessionTest : public PppoeTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(PppoeSessionTest, FramesCarryTheSessionBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartClient({}, GetParam()));
  Discover();
  ASSERT_TRUE(InState(kPppoeSession));
  Upstream();

  // 30 bytes of PPP: 20 header bytes in front, zeros up to 60 behind, whatever lay behind the
  // data in the packet (0xEE here).
  Bytes ppp(30);
  for (std::size_t i = 0; i < ppp.size(); ++i) ppp[i] = static_cast<std::uint8_t>(0xC0 + i);
  ASSERT_TRUE(SendPpp(ppp));
  Bytes expected = Concat({Header(), ac_->session()->access_concentrator, kOwnMac});
  Bytes pppoe = {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x00, 30};
  expected.insert(expected.end(), pppoe.begin(), pppoe.end());
  expected.insert(expected.end(), ppp.begin(), ppp.end());
  expected.resize(Header().size() + 60, 0x00);
  // A long one ends with its PPP frame: nothing of the packet's tail padding goes out.
  Bytes long_ppp(100, 0x5A);
  ASSERT_TRUE(SendPpp(long_ppp));
  auto sent = Upstream();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_TRUE(sent[0].faults.empty());
  ASSERT_EQ(sent[1].bytes.size(), Header().size() + 120);
  EXPECT_EQ(core::LoadBe16(sent[1].bytes.data() + Header().size() + 18), 100);
  EXPECT_EQ(Bytes(sent[1].bytes.end() - 100, sent[1].bytes.end()), long_ppp);
  EXPECT_TRUE(sent[1].faults.empty());
  // The same frame from NDISWAN through the ATM layer's own send path.
  ASSERT_EQ(SendFrame(ppp), NDIS_STATUS_SUCCESS);
  sent = Upstream();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, expected);

  // Whatever the concentrator's PPP answers to those is not looked at here.
  Advance(200ms);
  TakePayloads();
  std::size_t passed = PassedNotSession();

  // Down: only 12 34 from the concentrator chosen passes as the session's.
  Bytes lcp = {0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x11, 0x22, 0x33, 0x44};
  Inject(kForeignMac, sim::farend::kEtherTypePppoeSession, 0x00, 0x1234, lcp);
  Inject(ac_->session()->access_concentrator, sim::farend::kEtherTypePppoeSession, 0x00, 0x4321, lcp);
  Inject(ac_->session()->access_concentrator, sim::farend::kEtherTypePppoeSession, 0x00, 0x1234, lcp);
  Advance(200ms);
  auto payloads = TakePayloads();
  ASSERT_EQ(payloads.size(), 1u);
  // The frame was padded to 60 bytes; the PPPoE length gives the PPP frame back.
  EXPECT_EQ(payloads[0], lcp);
  EXPECT_EQ(PassedNotSession() - passed, 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PppoeSessionTest, ::testing::Values(2u, 3u),
                         [](const auto& info) { return info.param == 2 ? "LlcBridged" : "VcMuxBridged"; });

TEST_F(PppoeTest, SessionFramesOutsideTheSessionAreConsumed) {
  ASSERT_NO_FATAL_FAILURE(StartClient(NoPads()));
  Inject(Offer(1).mac, sim::farend::kEtherTypePppoeSession, 0x00, 0x1234, Bytes(10, 1));
  Advance(200ms);
  EXPECT_EQ(PassedNotSession(), 0u);
  EXPECT_TRUE(TakePayloads().empty());
}

TEST_F(PppoeTest, APadtReceivedEndsTheSessionWithoutAnAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  Discover();
  ASSERT_TRUE(InState(kPppoeSession));
  // One for another session, and one from another address, change nothing.
  ac_->SendPadt(0x7777);
  Inject(kForeignMac, sim::farend::kEtherTypePppoeDiscovery, sim::farend::kPadt, 0x1234, {});
  Advance(200ms);
  EXPECT_TRUE(InState(kPppoeSession));
  Upstream();
  ac_->SendPadt();
  Advance(200ms);
  EXPECT_TRUE(InState(kPppoeIdle));
  EXPECT_TRUE(Upstream().empty());
  EXPECT_FALSE(SendPpp(Bytes(40, 0x21)));
  EXPECT_TRUE(Upstream().empty());
}

class PppoeDropTest : public PppoeTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(PppoeDropTest, ADropInSessionSendsOnePadt) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  Discover();
  ASSERT_TRUE(InState(kPppoeSession));
  Upstream();
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), GetParam()), STATUS_SUCCESS);
  EXPECT_TRUE(InState(kPppoeIdle));
  auto sent = Upstream();
  ASSERT_EQ(sent.size(), 1u);
  Bytes padt = Concat({sim::farend::kBridgedLlcHeader, Offer(1).mac, kOwnMac});
  Bytes rest = {0x88, 0x63, 0x11, 0xA7, 0x12, 0x34, 0x00, 0x00};
  padt.insert(padt.end(), rest.begin(), rest.end());
  padt.resize(10 + 60, 0x00);
  EXPECT_EQ(sent[0].bytes, padt);
  EXPECT_TRUE(sent[0].faults.empty());
  EXPECT_FALSE(ac_->session().has_value());
  // No frame with session 0 follows.
  EXPECT_FALSE(SendPpp(Bytes(40, 0x21)));
  EXPECT_TRUE(Upstream().empty());
}

INSTANTIATE_TEST_SUITE_P(Events, PppoeDropTest, ::testing::Values(kPppoeEventTerminate, kPppoeEventStop),
                         [](const auto& info) { return info.param == kPppoeEventStop ? "Stop" : "Terminate"; });

// ---- Frames the filter must not read past ----

TEST_F(PppoeTest, ShortAndMalformedFramesAreNeitherReadPastNorCollected) {
  ASSERT_NO_FATAL_FAILURE(StartClient(NoOffers()));
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  const Bytes header(sim::farend::kBridgedLlcHeader.begin(), sim::farend::kBridgedLlcHeader.end());
  Bytes pado = Concat({header, sim::farend::BuildPppoeFrame(kOwnMac, Offer(1).mac,
                                                             sim::farend::kEtherTypePppoeDiscovery,
                                                             sim::farend::kPado, 0, {})});
  struct Case {
    std::size_t length;
    ULONG expected;  // pass (1) or consumed (0)
  };
  // Each frame is its exact length on the heap, so a read past it is caught by the sanitizer.
  for (Case c : {Case{0, 1}, Case{9, 1}, Case{10 + 13, 1}, Case{10 + 14, 0}, Case{10 + 19, 0}}) {
    std::vector<UCHAR> frame(pado.begin(), pado.begin() + static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(PppoeReceiveFrame(adapter(), frame.data(), static_cast<ULONG>(frame.size())), c.expected)
        << c.length;
  }
  // A PADO whose tag runs past its PPPoE length, and one whose length runs past the frame.
  Bytes broken = pado;
  broken.resize(10 + 20);
  Bytes tag = {0x01, 0x02, 0x00, 0x10, 'a', 'b'};
  broken.insert(broken.end(), tag.begin(), tag.end());
  core::StoreBe16(broken.data() + 10 + 18, static_cast<std::uint16_t>(tag.size()));
  EXPECT_EQ(PppoeReceiveFrame(adapter(), broken.data(), static_cast<ULONG>(broken.size())), 0u);
  core::StoreBe16(broken.data() + 10 + 18, 0xFFFF);
  EXPECT_EQ(PppoeReceiveFrame(adapter(), broken.data(), static_cast<ULONG>(broken.size())), 0u);
  Advance(2100ms);
  EXPECT_TRUE(InState(kPppoeIdle)) << "a broken offer was taken";
}

// ---- Lifetime ----

TEST_F(PppoeTest, ADiscoveryFrameStillQueuedKeepsItsRecordAndLeavesTheQueueAtDestroy) {
  config_.tx_buffers = 1;
  ASSERT_NO_FATAL_FAILURE(StartClient(NoOffers()));
  SetPhyAnswer(PhyAnswer::Pending);
  // The first PADI holds the only transmit buffer at the PHY; the second waits in the queue.
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStop), STATUS_SUCCESS);
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  ASSERT_EQ(QueuedPackets(), 1);
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStop), STATUS_SUCCESS);
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(InState(kPppoeIdle));

  PppoeDestroy(adapter());
  EXPECT_EQ(adapter()->Pppoe, nullptr);
  EXPECT_EQ(QueuedPackets(), 0);
  CompletePending();
  EXPECT_EQ(PhySends(), 1u);
}

TEST_F(PppoeTest, DestroyCancelsTheDiscoveryTimer) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_SUCCESS);
  const void* timer = &adapter()->Pppoe->DiscoveryTimer;
  ASSERT_TRUE(kernel().executor().TimerQueued(timer));
  PppoeDestroy(adapter());
  EXPECT_FALSE(kernel().executor().TimerQueued(timer));
  Advance(2500ms);
  EXPECT_TRUE(UpstreamWithCode(sim::farend::kPadr).empty());
}

TEST_F(PppoeTest, OnlyTheBridgedModesHaveAClient) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  PppoeDestroy(adapter());
  for (ULONG mode : {0u, 1u, 4u}) {
    adapter()->Rfc2364Mode = mode;
    EXPECT_EQ(PppoeCreate(adapter()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(adapter()->Pppoe, nullptr);
  }
  // Without a client every call passes or does nothing.
  Bytes frame(64, 0);
  PUCHAR data = frame.data() + 22;
  ULONG length = 10;
  UCHAR short_frame[kPppoeSessionFrameMinimum];
  EXPECT_TRUE(PppoeAddSessionHeader(adapter(), &data, &length, short_frame));
  EXPECT_EQ(data, frame.data() + 22);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(PppoeReceiveFrame(adapter(), frame.data(), 64), 1u);
  EXPECT_EQ(PppoeGetPayloadLength(adapter(), frame.data(), 44), 44u);
  EXPECT_FALSE(PppoeIsSessionFrame(adapter(), frame.data(), 64));
  EXPECT_EQ(PppoeDiscoveryEvent(adapter(), kPppoeEventStart), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace velarion::testing
