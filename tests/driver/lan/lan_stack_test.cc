// The Ethernet adapter through its real LanDriverEntry, Initialize and Halt, on the whole
// stack: the USB bus, the simulated modem that trains, and the far end on the line. Every byte
// expected on the wire is built here by hand from the encapsulation's definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <string>

#include "driver/adapter/adapter.h"
#include "driver/miniport/atmusb.h"
#include "driver/atm/atmuni.h"
#include "driver/lan/rfc1483.h"
#include "driver/line/line_state.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/verifier.h"
#include "records/control_records.h"
#include "sim/farend/pppoe.h"
#include "sim/farend/rfc2684.h"
#include "sim/ip/host_stack.h"
#include "tests/driver/ioctl/control_device_test.h"
#include "tests/driver/ioctl/utility_client.h"
#include "tests/support/user_cmv.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// These headers are spelled out byte by byte so that a wrong constant in the driver cannot cancel
// itself out in a comparison. The bridged LLC header is 10 bytes long, which is where the 10 in
// the length checks below comes from.
const Bytes kLlcBridged = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00};
// Differs from kLlcBridged in the PID alone, 00 01 in place of 00 07. Frames under this PID end in
// four further bytes of LAN FCS, which the receive path has to take off.
const Bytes kLlcBridgedFcs = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x01, 0x00, 0x00};
// VC multiplexing names no protocol, so two zero bytes stand ahead of the Ethernet frame and
// nothing else. The cell count of a short frame can therefore differ between modes 0 and 1.
const Bytes kVcMuxBridged = {0x00, 0x00};
const Bytes kLlcRouted = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Joins the parts in the order given into a new vector. An empty part adds nothing, which lets the
// routed VC-mux case pass an empty header through the same expression as the LLC one.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Builds 14 header bytes plus `payload_length`, with no FCS and no padding, so a payload of 46
// gives a 60-byte frame. The payload counts up from `fill` and wraps at 256: from 0x41, payload
// byte 191 is 0. A lost, doubled or shifted byte thus shows in a comparison, and another `fill`
// gives a frame that can be told apart.
Bytes Ethernet(const Bytes& destination, const Bytes& source, std::uint16_t type, std::size_t payload_length,
               std::uint8_t fill = 0x41) {
  Bytes frame = Cat({destination, source, {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)}});
  for (std::size_t i = 0; i < payload_length; ++i) frame.push_back(static_cast<std::uint8_t>(fill + i));
  return frame;
}

// RFC 826 over Ethernet: a request from `sender` (hardware, protocol) for `target`.
Bytes ArpRequest(const Bytes& sender_mac, const Bytes& sender_ip, const Bytes& target_ip) {
  // Adds up to 42 bytes: 14 of Ethernet header, 8 of fixed ARP fields, then 6 + 4 for the sender
  // and 6 + 4 for the target. The target's hardware address is zero because it is what the request
  // asks for. The frame is left shorter than an Ethernet minimum on purpose, so that the padding
  // test can use it.
  return Cat({kBroadcast, sender_mac, {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01}, sender_mac,
              sender_ip, Bytes(6, 0), target_ip});
}

// A view, not a copy: `bytes` has to outlive the use of the span. A temporary passed within one
// call expression lives long enough.
std::span<const std::byte> AsBytes(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }
Bytes FromBytes(const std::vector<std::byte>& bytes) {
  Bytes out(bytes.size());
  // An empty vector may give a null data pointer, and memcpy must not be handed one even for a
  // length of zero.
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// Fixture for the adapter on the whole stack. A test sets parameters first, then starts the modem
// with StartInMode or Plug, since Initialize runs during the plug. After that Send and Wire follow
// the way out, Receive and IndicatedSince the way in. AttachEnds replaces hand-made frames with
// two IP stacks that talk through the adapter, and it needs a running adapter because it reads the
// adapter's address.
class LanStackTest : public WanStackTest {
 protected:
  void LoadDriver() override {
    // The 802.3 medium stands second, so Initialize has to search the array and cannot settle for
    // its first entry. The refusal test replaces this array by one without 802.3.
    host().SetMediumArray({NdisMediumWan, NdisMedium802_3});
    ASSERT_EQ(host().LoadDriver("cvlusbae", LanDriverEntry), STATUS_SUCCESS);
  }

  // Looks the adapter up again through g_Driver at each call, so the helpers follow it over an
  // Unplug and a new Plug. A pointer that a test keeps does not, and must not be followed after
  // the Unplug.
  ATMUSB_LAN_INSTANCE* lan() { return LanAdapterOf(static_cast<ATMUSB_ADAPTER*>(g_Driver.Adapter)); }

  // Plugs the modem in mode `mode` and waits for showtime and the link.
  void StartInMode(std::uint32_t mode) {
    // The mode has to be stored before Plug, which runs Initialize. The assertions below leave
    // this helper but not the test that called it, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    SetDword("Rfc1483Mode", mode);
    Plug();
    ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(WaitForShowtime());
    // Showtime belongs to the line, LinkUp to the adapter above it. Sends fail while the link is
    // down, so a test that went on at showtime alone could lose its first frame.
    ASSERT_TRUE(RunUntil([&] { return lan()->LinkUp != 0; }, 5s));
    SetFilter(kRfc1483FilterDirected | kRfc1483FilterBroadcast);
  }

  // `length` is the size of the request buffer, so a test can hand in a wrong one. The copy is
  // bounded by it: with 3, three bytes of the filter are copied and the adapter sees a request of
  // 3 bytes. Beyond 4 the rest stays zero.
  NDIS_STATUS SetFilter(ULONG filter, ULONG length = 4) {
    std::vector<std::byte> buffer(length);
    std::memcpy(buffer.data(), &filter, std::min<ULONG>(length, 4));
    ULONG read = 0;
    ULONG needed = 0;
    return host().Set(OID_GEN_CURRENT_PACKET_FILTER, buffer, &read, &needed);
  }

  // `extra` appends zero bytes after the addresses to make a list that is no whole number of
  // 6-byte entries: no addresses with an `extra` of 7 gives a 7-byte request.
  NDIS_STATUS SetMulticast(const std::vector<Bytes>& addresses, std::size_t extra = 0) {
    Bytes list;
    for (const Bytes& address : addresses) list.insert(list.end(), address.begin(), address.end());
    list.resize(list.size() + extra);
    ULONG read = 0;
    ULONG needed = 0;
    return host().Set(OID_802_3_MULTICAST_LIST, std::as_writable_bytes(std::span(list)), &read, &needed);
  }

  NDIS_STATUS Send(const Bytes& frame) { return host().Send(AsBytes(frame)); }

  // The frames the far end reassembled, waiting a little for those in flight.
  std::vector<Bytes> Wire(std::size_t expected) {
    // Frames are gathered over repeated polls, since they may arrive a few at a time. The wait's
    // result is dropped: on a timeout the caller gets what came, and one poll can also bring more
    // than `expected`, so callers check the size. To show that nothing was sent, a test asks for
    // one frame and finds the list empty after the full 2 seconds.
    std::vector<Bytes> frames;
    RunUntil(
        [&] {
          for (auto& frame : FarEndFrames()) frames.push_back(frame.data);
          return frames.size() >= expected;
        },
        2s);
    return frames;
  }

  // The 802.3 indications (header and lookahead) that came since `from`.
  std::vector<Bytes> IndicatedSince(std::size_t from) {
    // `from` is an index into the host's whole record, which also holds the receive-complete
    // entries skipped below. Take it from receives().size(); the size of an earlier result of this
    // function would be too small as soon as one such entry exists.
    std::vector<Bytes> frames;
    auto receives = host().receives();
    for (std::size_t i = from; i < receives.size(); ++i) {
      if (!receives[i].complete) {
        frames.push_back(Cat({FromBytes(receives[i].header), FromBytes(receives[i].data)}));
      }
    }
    return frames;
  }

  // The far end sends `frame`; returns what was indicated for it (empty when nothing was).
  std::vector<Bytes> Receive(const Bytes& frame) {
    // Both baselines are read before the frame is queued; read afterwards, they might already
    // include it. The wait goes by the received counter, which is expected to rise for a discarded
    // frame too, so the helper serves the malformed cases as well.
    const std::size_t before = host().receives().size();
    const ULONG frames = lan()->AtmUniHandle->Stats.Counter[kAtmUniFramesReceived];
    far_end().QueueFrame(vc(), sim::farend::Aal5Frame{frame});
    EXPECT_TRUE(RunUntil([&] { return lan()->AtmUniHandle->Stats.Counter[kAtmUniFramesReceived] > frames; }, 2s));
    // The condition is never true, so this simply runs the full 50 ms. The counter can rise before
    // the frame is indicated, because received frames wait for the adapter's callback timer.
    // Without this pause a result of no indications would prove nothing.
    RunUntil([] { return false; }, 50ms);
    return IndicatedSince(before);
  }

  ULONG Counter(AtmUniCounter counter) { return lan()->AtmUniHandle->Stats.Counter[counter]; }

  // Counts over the host's whole record, so the result is a running total. A test that waits for
  // the second connect compares with 2, not with 1.
  std::size_t Indications(NDIS_STATUS status) {
    std::size_t count = 0;
    for (const auto& indication : host().status_indications()) count += indication.status == status ? 1 : 0;
    return count;
  }

  // Copies the address out of the running adapter, so the result stays usable after an Unplug
  // while the call itself does not.
  Bytes Own() { return Bytes(lan()->CurrentAddress, lan()->CurrentAddress + 6); }

  // The host's own stack above the adapter and the RFC 2684 peer behind the far end, each
  // with its MAC and IPv4 address.
  static constexpr sim::ip::Ipv4Address kHostIp = {10, 0, 0, 1};
  static constexpr sim::ip::Ipv4Address kPeerIp = {10, 0, 0, 2};
  // Call this once the adapter runs, since the stack is given the adapter's current address.
  // `options` comes by value because the peer's address is filled in here whatever the caller set.
  // The cast relies on Rfc2684Mode having the same numbers as the Rfc1483Mode parameter, 0 to 3.
  void AttachEnds(std::uint32_t mode, sim::farend::Rfc2684PeerOptions options = {}) {
    options.address = kPeerIp;
    peer_ = std::make_shared<sim::farend::Rfc2684Peer>(far_end(), vc(), static_cast<sim::farend::Rfc2684Mode>(mode),
                                                       options);
    far_end().SetFrameHandler(vc(), peer_);
    sim::ip::MacAddress own{};
    std::copy_n(lan()->CurrentAddress, 6, own.begin());
    // The host is given a plain pointer to this stack. Before a second AttachEnds replaces the
    // stack, the old one has to be detached with SetEthernetProtocol(nullptr).
    stack_ = std::make_unique<sim::ip::HostIpStack>(host(), own, kHostIp);
    host().SetEthernetProtocol(stack_.get());
  }
  // `count` pings from the host to the peer, then as many back; false when a reply is missing.
  bool PingBothWays(int count) {
    // The pings go out back to back, and one wait then covers all the replies. The reply counters
    // are compared for equality with `count` and start with the ends that AttachEnds builds, so
    // call this once per AttachEnds.
    for (int i = 0; i < count; ++i) stack_->Ping(kPeerIp, 56);
    if (!RunUntil([&] { return stack_->counters().ip.echo_replies == static_cast<std::uint64_t>(count); }, 5s)) {
      return false;
    }
    // The way back starts only after the host's replies are in. In the bridged modes the peer has
    // by then seen the host's ARP request and knows its address, so it need not ask for it.
    for (int i = 0; i < count; ++i) peer_->Ping(kHostIp, 1400);
    return RunUntil([&] { return peer_->counters().ip.echo_replies == static_cast<std::uint64_t>(count); }, 5s);
  }
  void TearDown() override {
    // The stack is a member and is destroyed only after TearDown. Detaching it first keeps the
    // unplugging and unloading below from indicating anything to it.
    host().SetEthernetProtocol(nullptr);
    WanStackTest::TearDown();
  }
  // Shared, because the far end is given the same peer as its frame handler.
  std::shared_ptr<sim::farend::Rfc2684Peer> peer_;
  std::unique_ptr<sim::ip::HostIpStack> stack_;
};

// Two refusals in a row, with different statuses. After each one g_Driver.Adapter has to be null
// again, or the next Plug would start on the remains of a failed adapter.
TEST_F(LanStackTest, InitializeRefusesTheWanMediumAndAModeOutOfRangeAndLeavesNothing) {
  host().SetMediumArray({NdisMediumWan});
  Plug();
  EXPECT_EQ(host().initialize_status(), static_cast<NDIS_STATUS>(0xC0010019));
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  Unplug();

  // Both media are offered again, so that the second refusal can come only from the mode. The
  // third line of the file is the mode, and 9 lies outside the 0 to 3 that the other tests start
  // with.
  host().SetMediumArray({NdisMediumWan, NdisMedium802_3});
  WriteDriverFile("cvldsl.cfg", "0\n35\n9\n");
  Plug();
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_FAILURE);
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  EXPECT_FALSE(host().adapter_running());
}

TEST_F(LanStackTest, ABlankControllerTakesItsFirmwareAndTheModemItBecomesTrainsAndCarriesPings) {
  // Has to be set before Plug. StartInMode is not used here, because the adapter that Plug brings
  // up is not the one that reaches showtime.
  options_.blank = true;
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  // lan() is checked for null on each poll because one adapter goes away and another takes its
  // place during this test.
  ASSERT_TRUE(RunUntil([&] { return lan() != nullptr && lan()->LinkUp != 0; }, 5s));
  // The blank controller's adapter wrote the firmware and went with the controller; the modem
  // it came back as got a fresh driver.
  EXPECT_GT(modem().seen().firmware_bytes, 0u);
  EXPECT_GE(host().unloads(), 1);
  SetFilter(kRfc1483FilterDirected | kRfc1483FilterBroadcast);
  // No mode was stored, and an absent mode means bridged LLC, so the peer has to speak mode 0.
  AttachEnds(0);
  EXPECT_TRUE(PingBothWays(2));
}

// The division truncates: 4 * 32768 is 131072 bit/s, which is 1310.72 units of 100 bit/s and is
// answered as 1310.
TEST_F(LanStackTest, TheLinkSpeedFollowsTheLinesRateWord) {
  // Rate word 0x00040020: 4 units of 32768 bit/s downstream, answered in 100 bit/s.
  options_.script.rate_word = 0x00040020;
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  ULONG written = 0;
  ULONG needed = 0;
  std::vector<std::byte> buffer(4);
  // Polled, because the link can be up before the rate has been read from the modem; until then
  // the query succeeds with another speed. The status is tested first so that a buffer from a
  // failed query is not compared.
  EXPECT_TRUE(RunUntil(
      [&] {
        return host().Query(OID_GEN_LINK_SPEED, buffer, &written, &needed) == NDIS_STATUS_SUCCESS &&
               core::LoadLe32(reinterpret_cast<const std::uint8_t*>(buffer.data())) == 1310;
      },
      5s));
}

// Rfc2364Vpi is set to a different value as a decoy: an adapter that read the WAN parameter would
// send on VPI 5. The frame has to come out on 8/35.
TEST_F(LanStackTest, TheEthernetParametersChooseTheCircuitAndTheWanOnesDoNot) {
  const sim::farend::VcAddress own{8, 35};
  // The far end has to know the second circuit before the modem starts, in addition to the default
  // one, so that a frame sent on either would be seen.
  far_end().AddVc(own);
  SetDword("Rfc2364Vpi", 5);
  SetDword("Rfc1483Vpi", 8);
  SetString("Rfc1483Vci", "35");
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_TRUE(RunUntil([&] { return lan()->LinkUp != 0; }, 5s));
  EXPECT_EQ(lan()->Rfc1483Mode, 0u);  // absent: LLC bridged
  EXPECT_EQ(lan()->MTUSize, 1500);
  EXPECT_EQ(lan()->Version, 0x02010907u);
  const Bytes frame = Ethernet(kPeer, Own(), 0x0800, 46);
  ASSERT_EQ(Send(frame), NDIS_STATUS_SUCCESS);
  std::vector<sim::farend::Aal5Frame> frames;
  // Reads the chosen circuit directly, since Wire looks at the fixture's default circuit. The last
  // check then shows that nothing went out there.
  ASSERT_TRUE(RunUntil([&] { frames = far_end().TakeReceivedFrames(own); return !frames.empty(); }, 2s));
  EXPECT_EQ(frames[0].data, Cat({kLlcBridged, frame}));
  EXPECT_TRUE(FarEndFrames().empty());
}

// Padding depends on the type and the length together: the 42-byte ARP request gets 26 zero bytes
// to reach 68, the 60-byte IPv4 frame is left alone, and so is a 24-byte frame of another type.
TEST_F(LanStackTest, BridgedLlcSendsPadsShortFramesAndKeepsTheSduLimit) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  const Bytes arp = ArpRequest(Own(), {10, 0, 0, 1}, {10, 0, 0, 2});
  ASSERT_EQ(arp.size(), 42u);
  const Bytes sixty = Ethernet(kPeer, Own(), 0x0800, 46);
  // With the 14-byte header this is a frame of 1518 bytes and the next one is 1519. The limit lies
  // exactly between the two, so a change to the driver's size check by one byte fails here.
  const Bytes longest = Ethernet(kPeer, Own(), 0x0800, 1504);
  const Bytes too_long = Ethernet(kPeer, Own(), 0x0800, 1505);
  // A short frame of a type that is not padded goes as it is.
  const Bytes short_other = Ethernet(kPeer, Own(), 0x88B5, 10);
  ASSERT_EQ(Send(arp), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Send(sixty), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Send(longest), NDIS_STATUS_SUCCESS);
  // Read after the good sends and just before the refused one, so the difference of 1 belongs to
  // the frame that is too long.
  const ULONG errors = Counter(kAtmUniSendErrors);
  EXPECT_EQ(Send(too_long), NDIS_STATUS_FAILURE);
  EXPECT_EQ(Counter(kAtmUniSendErrors), errors + 1);
  ASSERT_EQ(Send(short_other), NDIS_STATUS_SUCCESS);
  // Five frames were handed in but four are expected. The order shows that the refused one left no
  // gap behind: the short frame comes directly after the longest.
  std::vector<Bytes> wire = Wire(4);
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[0], Cat({kLlcBridged, arp, Bytes(26, 0)}));
  EXPECT_EQ(wire[0].size(), 10u + 68u);
  EXPECT_EQ(wire[1], Cat({kLlcBridged, sixty}));
  EXPECT_EQ(wire[2], Cat({kLlcBridged, longest}));
  EXPECT_EQ(wire[3], Cat({kLlcBridged, short_other}));
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
}

// Mode 2 is chosen because the driver must drop the 14-byte Ethernet header there. Where a buffer
// ends inside that header, the payload starts in the middle of a later buffer, which is the case
// most easily got wrong.
TEST_F(LanStackTest, ChainsOfOddBuffersCarryTheSameBytes) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(2));
  using Piece = kernel::NdisHost::BufferPiece;
  // Copies the bytes from `from` up to but not including `to`, so neighbouring pieces that share a
  // bound join without a gap or an overlap.
  auto piece = [](const Bytes& bytes, std::size_t from, std::size_t to) {
    Piece p;
    p.bytes.resize(to - from);
    std::memcpy(p.bytes.data(), bytes.data() + from, to - from);
    return p;
  };
  const Bytes ip = Ethernet(kPeer, Own(), 0x0800, 100);
  const Bytes payload(ip.begin() + 14, ip.end());
  // Has a length of 8 but no address, so its bytes cannot be read.
  Piece unaddressed;
  unaddressed.bytes.resize(8);
  unaddressed.addressed = false;
  struct Case {
    const char* name;
    std::vector<Piece> chain;
    NDIS_STATUS status;
  };
  // An unaddressed buffer is accepted behind the last data and refused ahead of it, where skipping
  // it would join bytes that do not belong together. The pieces under 14 bytes hold 6 + 7 = 13,
  // one short of an Ethernet header. The accepted chains must all give the same bytes on the wire,
  // however they were cut.
  const Case cases[] = {
      {"a 10-byte first buffer", {piece(ip, 0, 10), piece(ip, 10, 30), piece(ip, 30, ip.size())}, NDIS_STATUS_SUCCESS},
      {"the header alone first", {piece(ip, 0, 14), piece(ip, 14, ip.size())}, NDIS_STATUS_SUCCESS},
      {"an empty last buffer", {piece(ip, 0, 50), piece(ip, 50, ip.size()), Piece{}}, NDIS_STATUS_SUCCESS},
      {"an unaddressed last buffer", {piece(ip, 0, ip.size()), unaddressed}, NDIS_STATUS_SUCCESS},
      {"an unaddressed buffer before data", {piece(ip, 0, 20), unaddressed, piece(ip, 20, ip.size())},
       NDIS_STATUS_FAILURE},
      {"under 14 bytes", {piece(ip, 0, 6), piece(ip, 6, 13)}, NDIS_STATUS_FAILURE},
      {"no buffers", {}, NDIS_STATUS_FAILURE},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host().SendChain(c.chain), c.status);
    if (c.status != NDIS_STATUS_SUCCESS) continue;
    ++sent;
    std::vector<Bytes> wire = Wire(1);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0], Cat({kLlcRouted, payload}));
  }
  // Guards the table itself: were the expected statuses changed to failures, the loop would pass
  // without comparing a single frame on the wire.
  EXPECT_EQ(sent, 4u);
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
}

// The wire carries bare IP packets here, so Ethernet has to be taken off on the way out and made
// up on the way in. ARP cannot cross such a circuit, and the adapter answers it itself.
TEST_F(LanStackTest, RoutedModesCarryIpv4AloneAndAnswerArpThemselves) {
  for (std::uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(StartInMode(mode));
    // The two branches differ in kind, so the result is a temporary copy, and binding it to the
    // reference keeps it alive to the end of this round of the loop.
    const Bytes& header = mode == 2 ? kLlcRouted : Bytes{};
    const Bytes ipv4 = Ethernet(kPeer, Own(), 0x0800, 60);
    ASSERT_EQ(Send(ipv4), NDIS_STATUS_SUCCESS);
    std::vector<Bytes> wire = Wire(1);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0], Cat({header, Bytes(ipv4.begin() + 14, ipv4.end())}));
    // An IPv6 frame is reported as sent but does not leave. Wire(1) waits out its full time to
    // show that; a failure status here would be a change in behaviour for the protocol above.
    EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x86DD, 60)), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Wire(1).empty());

    // The answer names as its hardware address our first two bytes and the asked-for address.
    const std::size_t before = host().receives().size();
    const Bytes asked = {192, 168, 1, 1};
    const Bytes ours = {192, 168, 1, 20};
    ASSERT_EQ(Send(ArpRequest(Own(), ours, asked)), NDIS_STATUS_SUCCESS);
    const Bytes made_up = {Own()[0], Own()[1], 192, 168, 1, 1};
    const Bytes reply = Cat({Own(), made_up, {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02}, made_up,
                             asked, Own(), ours});
    // There is no wait between the Send and this look at the record, so the answer has to have
    // been indicated by the time Send returns.
    std::vector<Bytes> indicated = IndicatedSince(before);
    ASSERT_EQ(indicated.size(), 1u);
    EXPECT_EQ(indicated[0], reply);
    // A host asks for its own address to find out whether another station holds it. An answer
    // would look like a conflict, so the count has to stay at the one reply from before.
    ASSERT_EQ(Send(ArpRequest(Own(), ours, ours)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(IndicatedSince(before).size(), 1u);

    // A received packet gets the made-up header: our address twice and IPv4.
    const Bytes packet = Bytes(ipv4.begin() + 14, ipv4.end());
    indicated = Receive(Cat({header, packet}));
    ASSERT_EQ(indicated.size(), 1u);
    EXPECT_EQ(indicated[0], Cat({Own(), Own(), {0x08, 0x00}, packet}));
    // The mode is taken up at Initialize, so the modem has to be unplugged before the next round
    // plugs it in with the other mode.
    Unplug();
  }
}

// First the filter, then the FCS variant, then malformed frames. The filter is set anew for each
// row, so the rows do not depend on their order.
TEST_F(LanStackTest, ReceivedFramesAreCheckedStrippedAndFiltered) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  const Bytes multicast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x05};
  const Bytes other_multicast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x06};
  const Bytes foreign = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
  ASSERT_EQ(SetMulticast({multicast}), NDIS_STATUS_SUCCESS);
  struct Case {
    ULONG filter;
    Bytes destination;
    bool indicated;
  };
  // Each row is a filter, a destination and whether the frame must be indicated. 0x02 passes the
  // listed multicast address alone, 0x04 an unlisted one too, and 0x20 even a foreign unicast
  // address. FF FF 00 00 00 01 passes as broadcast under 0x08, so the test pins that the adapter
  // does not ask for six FF bytes. The last row shows that the broadcast bit does not let our own
  // address through.
  const Case cases[] = {
      {0x20, foreign, true},          {0x01, Own(), true},           {0x01, foreign, false},
      {0x01, kBroadcast, false},      {0x09, kBroadcast, true},      {0x08, {0xFF, 0xFF, 0, 0, 0, 1}, true},
      {0x02, multicast, true},        {0x02, other_multicast, false}, {0x04, other_multicast, true},
      {0x08, Own(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " to " << int(c.destination[0]));
    ASSERT_EQ(SetFilter(c.filter), NDIS_STATUS_SUCCESS);
    const Bytes frame = Ethernet(c.destination, kPeer, 0x0800, 50);
    std::vector<Bytes> indicated = Receive(Cat({kLlcBridged, frame}));
    ASSERT_EQ(indicated.size(), c.indicated ? 1u : 0u);
    if (c.indicated) {
      EXPECT_EQ(indicated[0], frame);
    }
  }

  ASSERT_EQ(SetFilter(0x01), NDIS_STATUS_SUCCESS);
  const Bytes frame = Ethernet(Own(), kPeer, 0x0800, 50);
  // The four FCS bytes are made up, not computed from the frame. The frame must still be
  // indicated, so the adapter is expected to strip the FCS without checking it.
  std::vector<Bytes> indicated = Receive(Cat({kLlcBridgedFcs, frame, {0xDE, 0xAD, 0xBE, 0xEF}}));
  ASSERT_EQ(indicated.size(), 1u);
  EXPECT_EQ(indicated[0], frame);

  // A wrong header or a frame too short to hold its Ethernet header is counted, not indicated.
  const Bytes wrong = Cat({kVcMuxBridged, frame});
  // 13 bytes are left after the encapsulation, one fewer than an Ethernet header needs.
  const Bytes short_frame = Cat({kLlcBridged, Bytes(frame.begin(), frame.begin() + 13)});
  // 16 bytes look like enough, but 4 of them count as the FCS, which leaves 12. The length has to
  // be judged after the FCS is taken off.
  const Bytes short_fcs = Cat({kLlcBridgedFcs, Bytes(frame.begin(), frame.begin() + 16)});
  // The last case is cut off inside the encapsulation header itself. The destination in `frame` is
  // our own address and the filter is still 0x01, so the filter is not what keeps these frames
  // from being indicated.
  for (const Bytes& bad : {wrong, short_frame, short_fcs, Bytes(kLlcBridged.begin(), kLlcBridged.begin() + 5)}) {
    const ULONG discards = Counter(kAtmUniDiscards);
    EXPECT_TRUE(Receive(bad).empty());
    EXPECT_EQ(Counter(kAtmUniDiscards), discards + 1);
  }
}

// A refused request must leave the earlier setting as it was. The test fills the list to its
// limit, has one more refused and then looks at both the count and the effect.
TEST_F(LanStackTest, FilterAndListRequestsRefuseWhatTheAdapterCannotTake) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  EXPECT_EQ(SetFilter(0x10), NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(SetFilter(0x01, 3), NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(static_cast<ULONG>(NDIS_STATUS_INVALID_LENGTH), 0xC0010014u);
  EXPECT_EQ(SetMulticast({}, 7), NDIS_STATUS_INVALID_LENGTH);
  std::vector<Bytes> list;
  // 33 addresses, one above the limit of 32 that the query test reads back. They differ in the
  // last byte alone, so list[31] ends in 31.
  for (std::uint8_t i = 0; i < 33; ++i) list.push_back({0x01, 0x00, 0x5E, 0x00, 0x01, i});
  EXPECT_EQ(SetMulticast(list), NDIS_STATUS_MULTICAST_FULL);
  list.pop_back();
  EXPECT_EQ(SetMulticast(list), NDIS_STATUS_SUCCESS);
  list.push_back({0x01, 0x00, 0x5E, 0x00, 0x01, 32});
  EXPECT_EQ(SetMulticast(list), NDIS_STATUS_MULTICAST_FULL);
  ATMUSB_LAN_INSTANCE* adapter = lan();
  // The receive path uses the list too, so the count is read under the lock that guards it.
  NdisAcquireSpinLock(&adapter->MulticastLock);
  const USHORT kept = adapter->MulticastCount;
  NdisReleaseSpinLock(&adapter->MulticastLock);
  EXPECT_EQ(kept, 32u);
  // The kept 32: the last of them still passes the multicast filter, the refused 33rd does not.
  ASSERT_EQ(SetFilter(0x02), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Receive(Cat({kVcMuxBridged, Ethernet(list[31], kPeer, 0x0800, 50)})).size(), 1u);
  EXPECT_TRUE(Receive(Cat({kVcMuxBridged, Ethernet(list[32], kPeer, 0x0800, 50)})).empty());
}

// `written`, `needed` and `list` are reused by the queries below, so each answer has to be checked
// before the next query overwrites it.
TEST_F(LanStackTest, QueriesAnswerTheTable) {
  SetDword("TxBufferCount", 7);
  SetDword("MTUSize", 1400);
  // The high half is 250: 250 * 32768 / 100 = 81920, the speed expected below.
  options_.script.rate_word = 250u << 16 | 8;
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  auto query = [&](NDIS_OID oid, ULONG length, ULONG* written, ULONG* needed) {
    std::vector<std::byte> buffer(length);
    NDIS_STATUS status = host().Query(oid, buffer, written, needed);
    return std::make_pair(status, FromBytes(buffer));
  };
  // For OIDs whose answer is four bytes, least significant first. Failures are reported with the
  // OID in hexadecimal, so a wrong row can be found.
  auto ulong = [&](NDIS_OID oid) {
    ULONG written = 0;
    ULONG needed = 0;
    auto [status, bytes] = query(oid, 4, &written, &needed);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS) << std::hex << oid;
    return static_cast<ULONG>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
  };
  ULONG written = 0;
  ULONG needed = 0;
  // A buffer of 4 bytes is too small for 36 OIDs of 4 bytes each. The request fails and `needed`
  // tells the size to ask again with, 144.
  auto [status, list] = query(OID_GEN_SUPPORTED_LIST, 4, &written, &needed);
  EXPECT_EQ(status, static_cast<NDIS_STATUS>(0xC0010016));
  EXPECT_EQ(needed, 144u);
  // The buffer is larger than the answer. `written` has to be 144 and not 200, and the loop below
  // reads just those 36 entries.
  std::tie(status, list) = query(OID_GEN_SUPPORTED_LIST, 200, &written, &needed);
  ASSERT_EQ(written, 144u);
  const ULONG expected_list[] = {0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106,
                                 0x00010111, 0x00010113, 0x00010112, 0x00010107, 0x00010108, 0x00010109,
                                 0x0001010A, 0x0001010B, 0x0001010C, 0x0001010D, 0x00010110, 0x0001010E,
                                 0x0001010F, 0x00020101, 0x00020102, 0x00020103, 0x00020104, 0x00020105,
                                 0x0002020D, 0x00010114, 0x00010115, 0x00010116, 0x01010101, 0x01010102,
                                 0x01010103, 0x01010104, 0x01020101, 0x01020102, 0x01020103, 0x00010202};
  for (std::size_t i = 0; i < 36; ++i) {
    ULONG oid = list[4 * i] | list[4 * i + 1] << 8 | list[4 * i + 2] << 16 | static_cast<ULONG>(list[4 * i + 3]) << 24;
    EXPECT_EQ(oid, expected_list[i]) << i;
  }
  EXPECT_EQ(ulong(OID_GEN_MAC_OPTIONS), 13u);
  EXPECT_EQ(ulong(OID_GEN_PHYSICAL_MEDIUM), 5u);
  EXPECT_EQ(ulong(OID_GEN_MEDIA_IN_USE), static_cast<ULONG>(NdisMedium802_3));
  // The two sizes come from different sources: the buffer space counts 7 buffers of 1514 bytes
  // although MTUSize is 1400, while the total size below follows MTUSize, 1400 + 14 = 1414.
  EXPECT_EQ(ulong(OID_GEN_TRANSMIT_BUFFER_SPACE), 7u * 1514);
  EXPECT_EQ(ulong(OID_GEN_MAXIMUM_TOTAL_SIZE), 1414u);
  EXPECT_EQ(ulong(OID_GEN_MAXIMUM_FRAME_SIZE), 1400u);
  EXPECT_EQ(ulong(OID_GEN_VENDOR_DRIVER_VERSION), 0x02010907u);
  EXPECT_EQ(ulong(OID_GEN_MEDIA_CONNECT_STATUS), 0u);
  EXPECT_EQ(ulong(OID_GEN_HARDWARE_STATUS), 0u);
  EXPECT_EQ(ulong(OID_802_3_MAXIMUM_LIST_SIZE), 32u);
  // The rate word's high half counts 32768 bit/s; the answer is in 100 bit/s.
  EXPECT_TRUE(RunUntil([&] { return ulong(OID_GEN_LINK_SPEED) == 250u * 32768 / 100; }, 5s));
  // This answer is two bytes and not four: 00 05 is 0x0500 with the low byte first, major version
  // 5 and minor 0.
  std::tie(status, list) = query(OID_GEN_DRIVER_VERSION, 2, &written, &needed);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(list, (Bytes{0x00, 0x05}));
  const std::string text = "Corvelle ADSL USB Modem for Test purpose should not be displayed at customer end";
  std::tie(status, list) = query(OID_GEN_VENDOR_DESCRIPTION, 100, &written, &needed);
  // 80 characters and the terminating zero, which counts as part of the answer.
  ASSERT_EQ(written, 81u);
  EXPECT_EQ(std::string(list.begin(), list.begin() + 80), text);
  EXPECT_EQ(list[80], 0);
  std::tie(status, list) = query(OID_PNP_CAPABILITIES, 16, &written, &needed);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list, Bytes(16, 0));
  EXPECT_EQ(query(OID_802_3_MULTICAST_LIST, 64, &written, &needed).first, NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(query(OID_GEN_PROTOCOL_OPTIONS, 4, &written, &needed).first, NDIS_STATUS_NOT_SUPPORTED);
  // Power: fewer than 4 bytes is too short; D1 is refused, D3 accepted.
  EXPECT_EQ(query(OID_PNP_QUERY_POWER, 3, &written, &needed).first, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(needed, 4u);
  // The states are numbered from D0 = 1, so 2 asks for D1 and 4 for D3. The other three bytes stay
  // zero.
  std::vector<std::byte> state(4);
  state[0] = std::byte{2};
  EXPECT_EQ(host().Query(OID_PNP_QUERY_POWER, state, &written, &needed), NDIS_STATUS_NOT_SUPPORTED);
  state[0] = std::byte{4};
  EXPECT_EQ(host().Query(OID_PNP_QUERY_POWER, state, &written, &needed), NDIS_STATUS_SUCCESS);
  ULONG read = 0;
  EXPECT_EQ(host().Set(OID_PNP_SET_POWER, std::span(state).first(3), &read, &needed), NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(LanStackTest, WithoutTransmitBuffersPacketsWaitAndEachLeavesAndIsCompletedOnce) {
  SetDword("TxBufferCount", 1);
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  std::vector<Bytes> frames;
  // The host's record may hold earlier sends, so the checks at the end start from here.
  std::size_t first_id = host().sends().size();
  // The fills run 0, 16, up to 176, so the 12 payloads differ. That is what allows the comparison
  // below to tell a frame sent twice from two different frames.
  for (std::uint8_t i = 0; i < 12; ++i) frames.push_back(Ethernet(kPeer, Own(), 0x0800, 200, i * 16));
  std::vector<NDIS_STATUS> returned;
  for (const Bytes& frame : frames) returned.push_back(Send(frame));
  // How many pend depends on when the USB completions come back; none fails.
  EXPECT_EQ(returned[0], NDIS_STATUS_SUCCESS);
  for (NDIS_STATUS status : returned) EXPECT_TRUE(status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING);
  std::vector<Bytes> wire = Wire(frames.size());
  ASSERT_EQ(wire.size(), frames.size());
  // The first took the one buffer. A packet that finds none again goes to the end of the queue,
  // and a new send that finds one goes at once, so the rest may come in another order, but each
  // comes once.
  EXPECT_EQ(wire[0], Cat({kVcMuxBridged, frames[0]}));
  std::vector<Bytes> expected;
  for (const Bytes& frame : frames) expected.push_back(Cat({kVcMuxBridged, frame}));
  // Sorting both sides takes the order out of the comparison but keeps the number of copies: a
  // doubled frame together with a lost one would still fail.
  std::sort(wire.begin(), wire.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(wire, expected);
  // A frame can be at the far end before its packet has been completed to the host, so the
  // completions need a wait of their own.
  ASSERT_TRUE(RunUntil(
      [&] {
        auto sends = host().sends();
        for (std::size_t i = first_id; i < sends.size(); ++i) {
          if (sends[i].returned == NDIS_STATUS_PENDING && !sends[i].completed) return false;
        }
        return true;
      },
      2s));
  for (std::size_t i = first_id; i < host().sends().size(); ++i) {
    const auto record = host().sends()[i];
    if (record.returned == NDIS_STATUS_PENDING) {
      EXPECT_EQ(record.completion, NDIS_STATUS_SUCCESS);
    }
  }
}

// Offsets count from behind the 14-byte Ethernet header, and the frame has 50 bytes there.
TEST_F(LanStackTest, TransferDataCopiesOnlyDuringTheIndicationAndWithinTheFrame) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  ASSERT_EQ(SetFilter(0x01), NDIS_STATUS_SUCCESS);
  struct Protocol : kernel::NdisEthernetProtocol {
    kernel::NdisHost* host = nullptr;
    NDIS_HANDLE context = nullptr;
    std::vector<std::pair<NDIS_STATUS, Bytes>> copies;
    void IndicateStatus(NDIS_STATUS, std::span<const std::byte>) override {}
    void IndicateReceive(NDIS_HANDLE receive_context, std::span<const std::byte>, std::span<const std::byte>,
                         UINT) override {
      context = receive_context;
      // On 50 bytes of data: 5 bytes at 10 are copied whole, 100 at 40 are cut to the 10 that are
      // left, an offset of 51 lies past the end and fails, and a length of zero succeeds with
      // nothing copied.
      for (auto [offset, length] : {std::pair<UINT, UINT>{10, 5}, {40, 100}, {51, 1}, {0, 0}}) {
        std::vector<std::byte> out;
        NDIS_STATUS status = host->TransferData(receive_context, offset, length, &out);
        copies.emplace_back(status, FromBytes(out));
      }
    }
    void IndicateReceiveComplete() override {}
  } protocol;
  protocol.host = &host();
  host().SetEthernetProtocol(&protocol);
  const Bytes frame = Ethernet(Own(), kPeer, 0x0800, 50);
  ASSERT_EQ(Receive(Cat({kLlcBridged, frame})).size(), 1u);
  // `protocol` is local to this test, so the host must let go of it before the test returns.
  host().SetEthernetProtocol(nullptr);
  ASSERT_EQ(protocol.copies.size(), 4u);
  const Bytes data(frame.begin() + 14, frame.end());
  EXPECT_EQ(protocol.copies[0], std::make_pair(NDIS_STATUS_SUCCESS, Bytes(data.begin() + 10, data.begin() + 15)));
  EXPECT_EQ(protocol.copies[1], std::make_pair(NDIS_STATUS_SUCCESS, Bytes(data.begin() + 40, data.end())));
  EXPECT_EQ(protocol.copies[2].first, NDIS_STATUS_FAILURE);
  EXPECT_EQ(protocol.copies[3], std::make_pair(NDIS_STATUS_SUCCESS, Bytes{}));
  std::vector<std::byte> late;
  // The context was kept from the indication that is now over. Its receive buffer may have gone
  // back to the ATM layer, so the copy has to be refused.
  EXPECT_EQ(host().TransferData(protocol.context, 0, 10, &late), NDIS_STATUS_FAILURE);
}

TEST_F(LanStackTest, EverySendFailsWhileTheLinkIsDown) {
  // This script has no showtime phase, so the line does not train. StartInMode would wait for it
  // and fail, which is why the mode is set and the modem plugged in by hand.
  options_.script.phases = {{sim::usbmodem::LineDsp::kUntrained, 0}};
  SetDword("Rfc1483Mode", 1);
  Plug();
  ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x0800, 46)), NDIS_STATUS_FAILURE);
  ULONG written = 0;
  ULONG needed = 0;
  std::vector<std::byte> buffer(4);
  ASSERT_EQ(host().Query(OID_GEN_MEDIA_CONNECT_STATUS, buffer, &written, &needed), NDIS_STATUS_SUCCESS);
  // 1 while the link is down; the query test expects 0 once it is up.
  EXPECT_EQ(buffer[0], std::byte{1});
  // Before the first rate reply the speed is the default; the line is not ready.
  ASSERT_EQ(host().Query(OID_GEN_LINK_SPEED, buffer, &written, &needed), NDIS_STATUS_SUCCESS);
  ULONG speed = 0;
  std::memcpy(&speed, buffer.data(), 4);
  EXPECT_EQ(speed, 100000u);
  ASSERT_EQ(host().Query(OID_GEN_HARDWARE_STATUS, buffer, &written, &needed), NDIS_STATUS_SUCCESS);
  EXPECT_NE(buffer[0], std::byte{0});
}

TEST_F(LanStackTest, TheControlDeviceGivesTheVersionWordTheModeAndLoopsOamOnTheCircuit) {
  LocalPath path(kernel());
  UtilityClient client(path);
  ASSERT_NO_FATAL_FAILURE(StartInMode(3));
  ControlReply info = client.Function(control_records::IOCTL_USBADSL_GET_DRIVER_INFO, UtilityClient::Record(0));
  ASSERT_EQ(info.status, STATUS_SUCCESS);
  EXPECT_EQ(info.U32(8), 0x02010907u);
  // The circuit travels as one word with the VPI in the upper 16 bits and the VCI in the lower:
  // 8/35 would be 0x00080023.
  const std::uint32_t key = static_cast<std::uint32_t>(vc().vpi) << 16 | vc().vci;
  std::vector<std::uint8_t> record = UtilityClient::Record(control_records::kVcStatisticsSubfunction);
  core::StoreLe32(record.data() + 8, key);
  ControlReply statistics = client.Function(control_records::IOCTL_USBADSL_GET_VC_INFO, record);
  ASSERT_EQ(statistics.status, STATUS_SUCCESS);
  EXPECT_EQ(statistics.U32(8), key);
  // The words count from byte 8 of the reply, where the key stands as word 0, so word 9 lies at
  // byte 44.
  EXPECT_EQ(statistics.U32(8 + 4 * 9), 3u) << "word 9 is Rfc1483Mode";
  // A loopback for 0/0 goes to the adapter's own circuit.
  std::vector<std::uint8_t> form = UtilityClient::Form(control_records::kUserF5EndToEndLoopback);
  core::StoreLe32(form.data() + 83, 0);
  core::StoreLe32(form.data() + 87, 0);
  EXPECT_EQ(client.User(form).UserStatus(), 0u);
  std::vector<sim::farend::ReceivedOamCell> cells;
  // The cells are taken inside the condition and kept in `cells`, since a second take afterwards
  // need not return them again.
  ASSERT_TRUE(RunUntil([&] { cells = far_end().TakeReceivedOam(); return !cells.empty(); }, 2s));
  EXPECT_EQ(cells[0].header.vpi, vc().vpi);
  EXPECT_EQ(cells[0].header.vci, vc().vci);
}

TEST_F(LanStackTest, ALineDropIsIndicatedFailsSendsAndTrafficResumesAtTheNextShowtime) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  // The first connect has to be on record before the line is dropped, so that the later count of 2
  // means the retraining.
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 5s));
  const Bytes frame = Ethernet(kPeer, Own(), 0x0800, 46);
  dsp().SetPhases({{sim::usbmodem::LineDsp::kInitializing, 5}, {sim::usbmodem::LineDsp::kShowtime, 0}});
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_DISCONNECT) == 1; }, 10s));
  EXPECT_EQ(Send(frame), NDIS_STATUS_FAILURE);
  // Both conditions are needed: the indication tells the host, while LinkUp is what lets the send
  // below through.
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2 && lan()->LinkUp != 0; }, 30s));
  // Still one after the link has returned, so the single drop was not reported a second time
  // during the retraining.
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  ASSERT_EQ(Send(frame), NDIS_STATUS_SUCCESS);
  std::vector<Bytes> wire = Wire(1);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0], Cat({kVcMuxBridged, frame}));
}

TEST_F(LanStackTest, D3ThenD0RestartsFromAHardResetAndTrafficResumes) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  ASSERT_EQ(host().SetPower(PowerDeviceD3), STATUS_SUCCESS);
  RunFor(2s);
  ASSERT_EQ(host().SetPower(PowerDeviceD0), STATUS_SUCCESS);
  // Read straight after the power-up and before time runs on, because the line state machine
  // leaves this state once it starts to work.
  EXPECT_EQ(lan()->Line.State, STATE_HARD_RESET_INITIATE);
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_TRUE(RunUntil([&] { return lan()->LinkUp != 0; }, 5s));
  const Bytes frame = Ethernet(kPeer, Own(), 0x0800, 46);
  ASSERT_EQ(Send(frame), NDIS_STATUS_SUCCESS);
  std::vector<Bytes> wire = Wire(1);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0], Cat({kLlcBridged, frame}));
}

// A pipe that fails its restart at the power-up stops the driver as any device failure does, and
// the failure stands: a driver that ran on would send every request to a device that refuses
// them, and the line would go round its hard resets for ever instead of the device being replugged.
TEST_F(LanStackTest, APipeThatFailsItsRestartAtD0LeavesTheDriverStopped) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  ASSERT_EQ(host().SetPower(PowerDeviceD3), STATUS_SUCCESS);
  // The interrupt pipe is the first one the power-up starts.
  ASSERT_TRUE(modem().InjectFault(sim::usbmodem::kInterruptEndpoint,
                                  {kernel::UsbFault::Kind::RefuseSubmit, USBD_STATUS_DEV_NOT_RESPONDING}));
  // The power request itself succeeds. The pipe's failure shows in g_Driver.Stopped, so the status
  // returned here does not tell whether the adapter runs.
  ASSERT_EQ(host().SetPower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.Stopped, 1);
  // The line poll that the power-up set takes no step on the stopped driver.
  const std::size_t commands = modem().seen().commands.size();
  // The state and the command count are compared after 15 seconds of running time. If the poll
  // still acted, the state would have moved on or a command would have reached the modem.
  RunFor(15s);
  EXPECT_EQ(lan()->Line.State, STATE_HARD_RESET_INITIATE);
  EXPECT_EQ(modem().seen().commands.size(), commands);
  // Replugged, the modem trains and carries traffic again.
  Unplug();
  ASSERT_NO_FATAL_FAILURE(StartInMode(1));
  const Bytes frame = Ethernet(kPeer, Own(), 0x0800, 46);
  ASSERT_EQ(Send(frame), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Wire(1).size(), 1u);
}

TEST_F(LanStackTest, HaltWithPacketsQueuedCompletesEachOnceAndLeavesNothing) {
  SetDword("TxBufferCount", 1);
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  // The one transmit buffer goes out and never comes back until Halt aborts the pipe, so the
  // rest wait in the adapter's queue.
  ASSERT_TRUE(modem().InjectFault(sim::usbmodem::kBulkOutEndpoint, {kernel::UsbFault::Kind::NeverComplete, 0, 0, 0}));
  const std::size_t first = host().sends().size();
  // Reported as sent because it got the one buffer, although its transfer does not complete. The
  // checks at the end therefore start one record after it.
  EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x0800, 200, 0)), NDIS_STATUS_SUCCESS);
  for (std::uint8_t i = 1; i < 5; ++i) EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x0800, 200, i)), NDIS_STATUS_PENDING) << +i;
  RunFor(1s);
  Unplug();
  const auto sends = host().sends();
  // Exactly five new records: the Halt completes the waiting packets and adds no sends of its own.
  ASSERT_EQ(sends.size(), first + 5);
  for (std::size_t i = first + 1; i < sends.size(); ++i) {
    EXPECT_TRUE(sends[i].completed) << i;
    EXPECT_EQ(sends[i].completion, NDIS_STATUS_FAILURE) << i;
  }
}

TEST_F(LanStackTest, HaltWithPacketsQueuedAndAUserCmvPendingCompletesEachOnceAndLeavesNothing) {
  SetDword("TxBufferCount", 1);
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  // The one transmit buffer goes out and never comes back until Halt aborts the pipe, so the
  // rest wait in the adapter's queue; the DSP answers no CMV, so the user's stays pending.
  ASSERT_TRUE(modem().InjectFault(sim::usbmodem::kBulkOutEndpoint, {kernel::UsbFault::Kind::NeverComplete, 0, 0, 0}));
  dsp().InjectFault(sim::usbmodem::LineDsp::Fault::kNoReply, 0);
  const std::size_t first = host().sends().size();
  EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x0800, 200, 0)), NDIS_STATUS_SUCCESS);
  for (std::uint8_t i = 1; i < 5; ++i) EXPECT_EQ(Send(Ethernet(kPeer, Own(), 0x0800, 200, i)), NDIS_STATUS_PENDING) << +i;

  std::uint32_t handle = 0;
  ASSERT_EQ(kernel().io().Open(kControlDevicePath, &handle), STATUS_SUCCESS);
  std::vector<std::uint8_t> form = UtilityClient::Form(control_records::kUserCmv);
  const CMV_MESSAGE read = UserCmvRead("DIAG", 3);
  // The CMV sits at byte 15 of the user form.
  std::memcpy(form.data() + 15, read.Bytes, sizeof read.Bytes);
  // The completion runs from the driver's side while the closer thread polls the count, hence the
  // atomics. The callback stores the status before it raises the count, so whoever sees a count of
  // 1 can read the final status.
  std::atomic<int> completions{0};
  std::atomic<NTSTATUS> completed_with{STATUS_PENDING};
  kernel().io().SubmitDeviceControl(handle, control_records::IOCTL_USBADSL_USER_REQUEST_UTILITY,
                                    std::as_bytes(std::span(form)), control_records::kUserBufferSize,
                                    [&](NTSTATUS status, std::span<const std::byte>) {
                                      completed_with = status;
                                      ++completions;
                                    });
  // Waits until the request has reached the line state machine. Without this the Unplug could come
  // too early and test a request that was never pending.
  ASSERT_TRUE(RunUntil([&] { return lan()->Line.PendingUserRequest != nullptr; }, 1s));
  RunFor(1s);
  EXPECT_EQ(completions, 0) << "the CMV is still pending before the Halt";
  // The handle closes once the Halt has answered the CMV, so the Halt need not wait for it.
  core::Clock::Thread closer = clock().StartThread("closer", [&] {
    while (completions == 0) clock().Sleep(1ms);
    kernel().io().Close(handle);
  });
  Unplug();
  closer.Join();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completed_with, STATUS_UNSUCCESSFUL) << "the Halt fails the CMV";
  const auto sends = host().sends();
  ASSERT_EQ(sends.size(), first + 5);
  for (std::size_t i = first + 1; i < sends.size(); ++i) {
    EXPECT_TRUE(sends[i].completed) << i;
    EXPECT_EQ(sends[i].completion, NDIS_STATUS_FAILURE) << i;
  }
  // The pool verifier at the end finds no copy of the form left behind.
}

// Frames the ATM layer has handed up wait, each in a callback entry with its receive buffer,
// for the adapter's callback timer; here the timer is held, so the Halt finds them all queued.
TEST_F(LanStackTest, HaltWithReceivesStillDeferredGivesTheirBuffersBackAndRunsNone) {
  ASSERT_NO_FATAL_FAILURE(StartInMode(0));
  kernel::Executor& executor = kernel().executor();
  // Kept as a bare address that identifies the timer to the executor. It is still needed after the
  // Unplug, when lan() can no longer be asked for it.
  const void* timer = &lan()->CallbackTimer;
  executor.HoldTimer(timer);
  const std::size_t indicated = IndicatedSince(0).size();
  const ULONG frames = Counter(kAtmUniFramesReceived);
  for (std::uint8_t i = 0; i < 3; ++i) {
    far_end().QueueFrame(vc(), sim::farend::Aal5Frame{Cat({kLlcBridged, Ethernet(Own(), kPeer, 0x0800, 100, i)})});
  }
  // The ATM layer has counted the three frames, so they are past it; with the timer held they
  // cannot have been indicated.
  ASSERT_TRUE(RunUntil([&] { return Counter(kAtmUniFramesReceived) == frames + 3; }, 2s));
  RunFor(100ms);
  std::size_t entries = 0;
  // The list is circular, so the walk ends on coming back to the head. The lock keeps the links
  // from changing meanwhile.
  NdisAcquireSpinLock(&lan()->CallbackLock);
  for (PLIST_ENTRY entry = lan()->CallbackList.Flink; entry != &lan()->CallbackList; entry = entry->Flink) ++entries;
  NdisReleaseSpinLock(&lan()->CallbackLock);
  EXPECT_EQ(entries, 3u);
  EXPECT_TRUE(executor.TimerQueued(timer));
  EXPECT_EQ(IndicatedSince(0).size(), indicated);

  Unplug();
  // Had the Halt left the timer set, released now it would run for a halted adapter; had it
  // dropped an entry without its buffer, the buffer would be left at the unload.
  executor.ReleaseTimer(timer);
  // Gives the released timer time to run if it were still set, so that the check below can catch
  // it.
  RunFor(100ms);
  EXPECT_EQ(IndicatedSince(0).size(), indicated) << "a deferred receive ran at or after the Halt";
  // Takes the verifier's findings of these three kinds and reports each as a failure of this test,
  // with its text.
  for (std::string_view kind : {kernel::violation::kLeak, kernel::violation::kCallbackAfterHalt,
                                kernel::violation::kQueuedAtHalt}) {
    for (const kernel::Violation& violation : TakeViolations(kind)) ADD_FAILURE() << violation.kind << ": " << violation.text;
  }
}

// Pings between the host's stack and the far end's peer in every mode.
struct PingCase {
  std::uint32_t mode;
  bool peer_sends_fcs;  // mode 0: the peer's frames carry PID 00 01 and the LAN FCS
};

class LanPingTest : public LanStackTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(LanPingTest, PingsCrossTheAdapterBothWays) {
  const auto [mode, fcs] = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartInMode(mode));
  sim::farend::Rfc2684PeerOptions options;
  options.send_fcs = fcs;
  AttachEnds(mode, options);
  // Baselines for the comparison at the end, read before the first ping so that the differences
  // cover exactly the traffic between the two ends.
  const ULONG sent = Counter(kAtmUniFramesSent);
  const ULONG received = Counter(kAtmUniFramesReceived);
  ASSERT_TRUE(PingBothWays(3));
  EXPECT_EQ(stack_->echo_replies(), (std::vector<std::uint16_t>{1, 2, 3}));

  // Bridged, the host asked for the peer's address once and the peer learnt the host's from
  // that request; routed, the adapter answered the host's request itself and the peer never
  // needs one.
  const bool bridged = mode <= 1;
  const sim::farend::Rfc2684Counters far = peer_->counters();
  EXPECT_EQ(far.bad_header, 0u);
  EXPECT_EQ(far.bad_fcs, 0u);
  EXPECT_EQ(far.short_frames, 0u);
  EXPECT_EQ(far.not_ipv4, 0u);
  EXPECT_EQ(far.runts, 0u) << "the adapter pads short frames";
  EXPECT_EQ(far.ip.echo_answered, 3u);
  EXPECT_EQ(far.ip.arp_answered, bridged ? 1u : 0u);
  // Towards the peer go 3 echo requests and 3 answers to the peer's own pings, which makes 6;
  // bridged, the host's one ARP request makes 7. The other direction mirrors this with the ARP
  // reply.
  EXPECT_EQ(far.frames_received, bridged ? 7u : 6u);
  EXPECT_EQ(far.frames_sent, bridged ? 7u : 6u);
  const sim::ip::HostIpCounters near = stack_->counters();
  EXPECT_EQ(near.ip.echo_answered, 3u);
  EXPECT_EQ(near.ip.arp_answered, 0u);
  EXPECT_EQ(near.sends_failed, 0u);
  EXPECT_EQ(near.transfers_failed, 0u);
  // The adapter's own counts: what went out and came in over the circuit.
  EXPECT_EQ(Counter(kAtmUniFramesSent) - sent, far.frames_received);
  // The peer's sent frames must equal the adapter's received ones, and the other way about, so a
  // frame lost or counted twice on either side shows even though the pings succeeded.
  EXPECT_EQ(Counter(kAtmUniFramesReceived) - received, far.frames_sent);
  EXPECT_EQ(Counter(kAtmUniDiscards), 0u);
  EXPECT_EQ(Counter(kAtmUniSendErrors), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, LanPingTest,
                         ::testing::Values(PingCase{0, false}, PingCase{0, true}, PingCase{1, false},
                                           PingCase{2, false}, PingCase{3, false}),
                         [](const ::testing::TestParamInfo<PingCase>& info) {
                           // Two cases share mode 0, and test names must be unique, so the suffix
                           // tells them apart: Mode0 and Mode0Fcs.
                           return "Mode" + std::to_string(info.param.mode) + (info.param.peer_sends_fcs ? "Fcs" : "");
                         });

// Configuration flag 0x01: only PPPoE frames and their cells are counted, both ways.
TEST_F(LanStackTest, PppoeOnlyStatisticsCountDiscoveryAndLeaveIpv4Out) {
  namespace farend = sim::farend;
  for (std::uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    // The mode comes from the third line of the file here, which is why StartInMode, with its
    // registry parameter, is not used.
    WriteDriverFile("cvldsl.cfg", "0\n32\n" + std::to_string(mode) + "\n2\n8000\n1\n");
    Plug();
    ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(WaitForShowtime());
    ASSERT_TRUE(RunUntil([&] { return lan()->LinkUp != 0; }, 5s));
    ASSERT_EQ(SetFilter(kRfc1483FilterDirected | kRfc1483FilterBroadcast), NDIS_STATUS_SUCCESS);
    // The concentrator wraps its own answers, so its encapsulation has to match the adapter's
    // mode; otherwise the PADO would be discarded.
    auto concentrator = std::make_shared<farend::PppoeAccessConcentrator>(
        far_end(), vc(), mode == 0 ? farend::BridgedEncapsulation::Llc : farend::BridgedEncapsulation::VcMux);
    farend::Rfc2684PeerOptions options;
    options.pppoe = concentrator;
    AttachEnds(mode, options);
    const AtmUniCounter counted[] = {kAtmUniFramesSent, kAtmUniFramesReceived, kAtmUniCellsReceived,
                                     kAtmUniCellsSent};
    std::map<AtmUniCounter, ULONG> before;
    // Read after the link is up and before the pings, so both the unchanged counters and the later
    // increments are measured from the same point.
    for (AtmUniCounter counter : counted) before[counter] = Counter(counter);

    // The pings have to succeed first. Unchanged counters would mean nothing if no IPv4 traffic
    // had crossed.
    ASSERT_TRUE(PingBothWays(3));
    for (AtmUniCounter counter : counted) EXPECT_EQ(Counter(counter), before[counter]) << "counter " << counter;

    // A PADI out and the PADO back: each frame and each of its cells counted.
    farend::MacAddress own{};
    std::copy_n(lan()->CurrentAddress, 6, own.begin());
    const Bytes padi = farend::BuildPppoeFrame(farend::kBroadcastMac, own, farend::kEtherTypePppoeDiscovery,
                                               farend::kPadi, 0,
                                               farend::BuildPppoeTags({farend::TextTag(farend::kTagServiceName, "")}));
    const std::size_t indications = host().receives().size();
    ASSERT_EQ(Send(padi), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Counter(kAtmUniFramesReceived) == before[kAtmUniFramesReceived] + 1; }, 2s));
    std::vector<Bytes> pado = IndicatedSince(indications);
    ASSERT_EQ(pado.size(), 1u);
    // Bytes 12 and 13 are the EtherType. The PPPoE header starts at 14, and its second byte, 15,
    // is the code that tells a PADO from other discovery frames.
    EXPECT_EQ(pado[0][12], 0x88);
    EXPECT_EQ(pado[0][15], farend::kPado);
    EXPECT_EQ(concentrator->counters().frames_received, 1u);
    const std::size_t header = mode == 0 ? kLlcBridged.size() : kVcMuxBridged.size();
    EXPECT_EQ(Counter(kAtmUniFramesSent), before[kAtmUniFramesSent] + 1);
    // A cell carries 48 bytes and the AAL5 trailer takes 8, so the encapsulation header counts
    // too: a 60-byte frame needs 2 cells with the 10-byte header, since 78 bytes do not fit in 48.
    EXPECT_EQ(Counter(kAtmUniCellsSent), before[kAtmUniCellsSent] + farend::Aal5CellCount(header + padi.size()));
    EXPECT_EQ(Counter(kAtmUniCellsReceived),
              before[kAtmUniCellsReceived] + farend::Aal5CellCount(header + pado[0].size()));
    EXPECT_EQ(peer_->counters().pppoe_frames, 1u);
    // The next round's AttachEnds replaces the stack, so the host has to drop its pointer to this
    // one first.
    host().SetEthernetProtocol(nullptr);
    Unplug();
  }
}

}  // namespace
}  // namespace velarion::testing
