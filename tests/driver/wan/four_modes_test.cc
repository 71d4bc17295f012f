// The WAN driver end to end in virtual time, in each encapsulation mode: a blank controller
// taken to showtime, a call made on the TAPI line, PPP frames through NDISWAN checked byte for
// byte where the far end reassembled them (against frames built here by hand) and PPP frames
// from the far end checked as NDISWAN got them, the call dropped; and for the PPPoE modes the
// discovery with an access concentrator that does not answer, several that do, and a PADT in
// the middle of the session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "sim/farend/ppp.h"
#include "sim/farend/pppoe.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

namespace farend = sim::farend;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// An LCP Configure-Request (identifier 7, Magic-Number 0x12345678) and an IP datagram's first
// bytes, as NDISWAN hands PPP frames to a WAN miniport: protocol field first.
const Bytes kLcpRequest = {0xC0, 0x21, 0x01, 0x07, 0x00, 0x0A, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78};
const Bytes kIpFrame = {0x00, 0x21, 0x45, 0x00, 0x00, 0x1C, 0xBE, 0xEF, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,
                        0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x35, 0x00, 0x08};

constexpr std::uint16_t kSessionId = 0x2A17;
const farend::MacAddress kFirstConcentrator = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class EndToEndTest : public WanStackTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  std::uint32_t mode() const { return GetParam(); }
  bool pppoe() const { return mode() >= 2; }

  // Blank controller to showtime, with the far end's peer for the mode on the VC.
  void Start(farend::PppoeAccessConcentratorOptions concentrator = Concentrator({kFirstConcentrator})) {
    options_.blank = true;
    SetDword("Rfc2364Mode", mode());
    Plug();
    if (pppoe()) {
      concentrator_ = std::make_shared<farend::PppoeAccessConcentrator>(
          far_end(), vc(), mode() == 2 ? farend::BridgedEncapsulation::Llc : farend::BridgedEncapsulation::VcMux,
          concentrator);
      far_end().SetFrameHandler(vc(), concentrator_);
    } else {
      ppp_ = std::make_shared<farend::PppOverAtm>(
          far_end(), vc(), mode() == 0 ? farend::PppEncapsulation::Llc : farend::PppEncapsulation::VcMux);
      far_end().SetFrameHandler(vc(), ppp_);
    }
    ASSERT_TRUE(WaitForShowtime());
    // The blank controller took its firmware and left; the modem it came back as got a fresh
    // driver.
    EXPECT_GT(modem().seen().firmware_bytes, 0u);
    EXPECT_GE(host().unloads(), 1);
  }

  static farend::PppoeAccessConcentratorOptions Concentrator(std::vector<farend::MacAddress> macs) {
    farend::PppoeAccessConcentratorOptions options;
    options.offers.clear();
    for (const farend::MacAddress& mac : macs) {
      farend::PppoeOffer offer;
      offer.mac = mac;
      options.offers.push_back(offer);
    }
    options.session_id = kSessionId;
    return options;
  }

  farend::PppEndpoint& peer() { return pppoe() ? concentrator_->ppp() : ppp_->endpoint(); }

  // The AAL5 frame the far end must reassemble for a PPP frame sent in this mode.
  Bytes OnTheWire(const Bytes& ppp) {
    switch (mode()) {
      case 0: return Concat({{0xFE, 0xFE, 0x03, 0xCF}, ppp});
      case 1: return ppp;
      default: {
        std::array<std::uint8_t, 7> address = modem().address();
        Bytes ethernet = Concat({Bytes(kFirstConcentrator.begin(), kFirstConcentrator.end()),
                                 Bytes(address.begin(), address.begin() + 6),
                                 {0x88, 0x64, 0x11, 0x00, kSessionId >> 8, kSessionId & 0xFF,
                                  static_cast<std::uint8_t>(ppp.size() >> 8), static_cast<std::uint8_t>(ppp.size())},
                                 ppp});
        // Nothing behind the PPP data; a short frame raised to Ethernet's 60 bytes with zeros.
        ethernet.resize(std::max<std::size_t>(ethernet.size(), 60), 0);
        Bytes bridged = mode() == 2 ? Bytes{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00} : Bytes{0x00, 0x00};
        return Concat({bridged, ethernet});
      }
    }
  }

  // The far end's frames on the VC that carry PPP: all of them in modes 0 and 1, the session
  // frames in the PPPoE modes.
  std::vector<Bytes> PppFramesAtFarEnd() {
    std::vector<Bytes> frames;
    std::size_t bridged = mode() == 2 ? 10 : 2;
    for (const farend::Aal5Frame& frame : FarEndFrames()) {
      if (pppoe() && (frame.data.size() < bridged + 14 || frame.data[bridged + 12] != 0x88 ||
                      frame.data[bridged + 13] != 0x64)) {
        continue;
      }
      frames.push_back(frame.data);
    }
    return frames;
  }

  std::vector<Bytes> ReceivedByNdiswan() {
    std::vector<Bytes> frames;
    std::optional<kernel::WanWrapper::Link> link = tapi().CallLink();
    if (!link) return frames;
    for (const std::vector<std::byte>& frame : wan().TakeReceived(link->context)) {
      Bytes bytes(frame.size());
      std::transform(frame.begin(), frame.end(), bytes.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
      frames.push_back(bytes);
    }
    return frames;
  }

  std::size_t LineDowns() {
    std::vector<kernel::WanWrapper::Indication> indications = wan().indications();
    return std::count_if(indications.begin(), indications.end(), [](const auto& indication) {
      return indication.status == NDIS_STATUS_WAN_LINE_DOWN;
    });
  }

  std::uint64_t FarEndFaults() {
    farend::FaultCounts faults = far_end().faults();
    std::uint64_t total = std::accumulate(faults.begin(), faults.end(), std::uint64_t{0});
    if (concentrator_ != nullptr) {
      farend::PppoeCounters counters = concentrator_->counters();
      // A frame shorter than a minimum Ethernet frame is still taken: the driver's PADI is one.
      counters.faults[static_cast<std::size_t>(farend::PppoeFault::Runt)] = 0;
      total += std::accumulate(counters.faults.begin(), counters.faults.end(), std::uint64_t{0});
    }
    farend::PppCounters ppp = peer().counters();
    return total + std::accumulate(ppp.faults.begin(), ppp.faults.end(), std::uint64_t{0});
  }

  // The driver's count of frames received (OID_GEN_RCV_OK).
  std::uint32_t FramesReceived() {
    std::array<std::byte, 4> buffer{};
    ULONG written = 0, needed = 0;
    EXPECT_EQ(host().Query(OID_GEN_RCV_OK, buffer, &written, &needed), NDIS_STATUS_SUCCESS);
    return core::LoadLe32(reinterpret_cast<const std::uint8_t*>(buffer.data()));
  }

  // The PADTs the host sent, as the access concentrator received them.
  std::size_t PadtsFromHost() {
    std::size_t padts = 0;
    for (const farend::ReceivedPppoeFrame& frame : concentrator_->TakeReceivedFrames()) {
      if (frame.packet && frame.packet->ether_type == farend::kEtherTypePppoeDiscovery &&
          frame.packet->code == farend::kPadt) {
        ++padts;
      }
    }
    return padts;
  }

  std::shared_ptr<farend::PppOverAtm> ppp_;
  std::shared_ptr<farend::PppoeAccessConcentrator> concentrator_;
};

TEST_P(EndToEndTest, ABlankModemCarriesPppBothWaysOnACallUntilItIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  std::optional<kernel::WanWrapper::Link> link = tapi().CallLink();
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->up);
  if (pppoe()) {
    std::optional<farend::PppoeSession> session = concentrator_->session();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->id, kSessionId);
  }
  FarEndFrames();

  // Up: each frame reassembled at the far end exactly as built here.
  ASSERT_EQ(SendFrame(kLcpRequest), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(SendFrame(kIpFrame), NDIS_STATUS_SUCCESS);
  std::vector<Bytes> up;
  ASSERT_TRUE(RunUntil([&] {
    for (Bytes& frame : PppFramesAtFarEnd()) up.push_back(std::move(frame));
    return up.size() >= 2;
  }, 1s));
  EXPECT_THAT(up, ::testing::ElementsAre(OnTheWire(kLcpRequest), OnTheWire(kIpFrame)));
  // The peer's LCP acknowledged ours and sent its own request: both came down to NDISWAN.
  std::vector<Bytes> down;
  ASSERT_TRUE(RunUntil([&] {
    for (Bytes& frame : ReceivedByNdiswan()) down.push_back(std::move(frame));
    return down.size() >= 2;
  }, 1s));
  EXPECT_EQ(down[0], Bytes({0xC0, 0x21, 0x02, 0x07, 0x00, 0x0A, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78}));
  ASSERT_GE(down[1].size(), 4u);
  EXPECT_EQ(Bytes(down[1].begin(), down[1].begin() + 3), Bytes({0xC0, 0x21, 0x01}));

  // Down: a frame from the far end's peer reaches NDISWAN as it was sent.
  peer().SendRawFrame(kIpFrame);
  down.clear();
  ASSERT_TRUE(RunUntil([&] {
    for (Bytes& frame : ReceivedByNdiswan()) down.push_back(std::move(frame));
    return !down.empty();
  }, 1s));
  EXPECT_THAT(down, ::testing::ElementsAre(kIpFrame));

  // The drop brings the link down; in the PPPoE modes the session ends with our PADT.
  std::size_t downs = LineDowns();
  if (pppoe()) PadtsFromHost();
  ASSERT_EQ(tapi().Drop(), NDIS_STATUS_SUCCESS);
  RunFor(100ms);
  EXPECT_EQ(LineDowns(), downs + 1);
  std::optional<kernel::WanWrapper::Link> after = tapi().CallLink();
  EXPECT_FALSE(after.has_value() && after->up);
  if (pppoe()) {
    EXPECT_EQ(PadtsFromHost(), 1u);
    EXPECT_FALSE(concentrator_->session().has_value());
  }
  EXPECT_EQ(tapi().CloseCall(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi().Close(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(FarEndFaults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEndTest, ::testing::Values(0u, 1u, 2u, 3u));

class PppoeDiscoveryTest : public EndToEndTest {};

TEST_P(PppoeDiscoveryTest, WithoutAPadoTheCallIsDisconnectedAfterTheTimeOut) {
  ASSERT_NO_FATAL_FAILURE(Start(Concentrator({})));
  core::Instant called = clock().Now();
  EXPECT_EQ(MakeCall(), NDIS_STATUS_FAILURE);
  core::Duration waited = clock().Now() - called;
  // The 2-second PADO time-out, then the next supervision round.
  EXPECT_GE(waited, 2s);
  EXPECT_LE(waited, 3100ms);
  // Disconnected, then idle with the line event CLOSE that follows it.
  EXPECT_THAT(tapi().call_states(), ::testing::IsSupersetOf({LINECALLSTATE_PROCEEDING, LINECALLSTATE_DISCONNECTED}));
  EXPECT_THAT(tapi().call_states(), ::testing::Not(::testing::Contains(LINECALLSTATE_CONNECTED)));
  EXPECT_FALSE(tapi().CallLink().has_value());
  EXPECT_EQ(concentrator_->counters().frames_received, 1u);  // the PADI alone
  EXPECT_EQ(FarEndFaults(), 0u);
}

TEST_P(PppoeDiscoveryTest, OfSeveralPadosTheFirstIsChosen) {
  const farend::MacAddress second = {0x02, 0x46, 0x45, 0x00, 0x00, 0x02};
  const farend::MacAddress third = {0x02, 0x46, 0x45, 0x00, 0x00, 0x03};
  ASSERT_NO_FATAL_FAILURE(Start(Concentrator({kFirstConcentrator, second, third})));
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  std::optional<farend::PppoeSession> session = concentrator_->session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->access_concentrator, kFirstConcentrator);
  // Session frames go to the chosen concentrator.
  FarEndFrames();
  ASSERT_EQ(SendFrame(kIpFrame), NDIS_STATUS_SUCCESS);
  std::vector<Bytes> up;
  ASSERT_TRUE(RunUntil([&] {
    up = PppFramesAtFarEnd();
    return !up.empty();
  }, 1s));
  EXPECT_THAT(up, ::testing::ElementsAre(OnTheWire(kIpFrame)));
  EXPECT_EQ(FarEndFaults(), 0u);
}

TEST_P(PppoeDiscoveryTest, APadtFromTheConcentratorDisconnectsTheCallWithoutAnAnswer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  PadtsFromHost();
  std::size_t downs = LineDowns();
  concentrator_->SendPadt();
  // The supervision sees the client leave the session within its period.
  ASSERT_TRUE(RunUntil([&] {
    std::vector<ULONG> states = tapi().call_states();
    return std::find(states.begin(), states.end(), LINECALLSTATE_DISCONNECTED) != states.end();
  }, 1100ms));
  RunFor(100ms);
  EXPECT_EQ(LineDowns(), downs + 1);
  EXPECT_EQ(PadtsFromHost(), 0u);
  // Session data for the old session after the PADT is not indicated (NDISWAN, whose link is
  // down, would report a receive on it).
  std::array<std::uint8_t, 7> address = modem().address();
  Bytes ethernet = Concat({Bytes(address.begin(), address.begin() + 6),
                           Bytes(kFirstConcentrator.begin(), kFirstConcentrator.end()),
                           {0x88, 0x64, 0x11, 0x00, kSessionId >> 8, kSessionId & 0xFF, 0x00,
                            static_cast<std::uint8_t>(kIpFrame.size())},
                           kIpFrame});
  ethernet.resize(std::max<std::size_t>(ethernet.size(), 60), 0);
  Bytes bridged = mode() == 2 ? Bytes{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00} : Bytes{0x00, 0x00};
  std::uint32_t received = FramesReceived();
  far_end().QueueFrame(vc(), farend::Aal5Frame{Concat({bridged, ethernet})});
  RunFor(100ms);
  EXPECT_EQ(FramesReceived(), received + 1);
  EXPECT_EQ(FarEndFaults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PppoeModes, PppoeDiscoveryTest, ::testing::Values(2u, 3u));

}  // namespace
}  // namespace velarion::testing
