/*
 * Builds marked ICMP echo replies, sends them down through the peer or returns them for the
 * adapter to send up, and gives the bytes that should arrive for comparison. The mode decides
 * whether the IPv4 packet travels inside an Ethernet frame or bare. Carrying learns the adapter's
 * address, which the frame builders then use, so it has to succeed before their frames mean
 * anything. Arrivals collect in the peer on one side and in a locked queue on the other, until the
 * two Take calls empty them.
 */
#include "tools/soak/lan.h"

#include <algorithm>
#include <cstring>

#include "sim/ip/ip_frames.h"

namespace velarion::soak {

namespace {

namespace farend = sim::farend;
namespace ip = sim::ip;

constexpr ip::Ipv4Address kHostAddress = {10, 0, 0, 1};
constexpr ip::Ipv4Address kPeerAddress = {10, 0, 0, 2};
// The identifier of the soak's echo replies: not the peer's own, so that its stack leaves them.
constexpr std::uint16_t kIdentifier = 0x50AC;
constexpr ULONG kFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;

}  // namespace

// Runs on the options before the world is built from them. The mode has to be the one later given
// to the constructor, which picks the peer's encapsulation and the framing by it.
void LanEnds::Configure(host::WanHostOptions& options, std::uint32_t mode) {
  options.ppp_peer = false;
  options.parameters.emplace_back("Rfc1483Mode", mode);
}

// The world must outlive this object, since the destructor still calls into it. With mode 0, seeds
// 2 and 3 shift to 1 and make the peer send the FCS; seeds 4 and 5 shift to 2 and do not.
LanEnds::LanEnds(host::WanHost& world, std::uint32_t mode, std::uint64_t seed) : world_(world), mode_(mode) {
  peer_options_.address = kPeerAddress;
  // Mode 0 takes frames with the LAN FCS kept as well; the seed says which the peer sends.
  peer_options_.send_fcs = mode == 0 && (seed >> 1) % 2 == 1;
  peer_ = std::make_shared<farend::Rfc2684Peer>(world.far_end(), world.vc(), static_cast<farend::Rfc2684Mode>(mode),
                                                peer_options_);
  world.far_end().SetFrameHandler(world.vc(), peer_);
  world.ndis().SetEthernetProtocol(this);
}

// Unbinds first, so that the NDIS host keeps no pointer to a destroyed protocol.
LanEnds::~LanEnds() { world_.ndis().SetEthernetProtocol(nullptr); }

// 42 bytes when bridged, 28 when routed.
std::size_t LanEnds::MarkAtFarEnd() const { return (Bridged() ? 14 : 0) + 20 + 8; }

// The filter is set only when the queried value differs, so repeated calls are cheap. A call that
// gets past the filter also refreshes the address; one that fails earlier leaves the previous
// address in place.
bool LanEnds::Carrying() {
  if (!world_.MediaConnected()) return false;
  if (world_.QueryUlong(OID_GEN_CURRENT_PACKET_FILTER) != kFilter &&
      world_.SetPacketFilter(kFilter) != NDIS_STATUS_SUCCESS) {
    return false;
  }
  address_ = world_.EthernetAddress();
  return address_.has_value();
}

std::vector<std::uint8_t> LanEnds::Packet(std::span<const std::uint8_t> information, bool up) const {
  ip::IcmpEcho echo;
  echo.source = up ? kHostAddress : kPeerAddress;
  echo.destination = up ? kPeerAddress : kHostAddress;
  echo.type = ip::kIcmpEchoReply;
  echo.identifier = kIdentifier;
  echo.data.assign(information.begin(), information.end());
  return ip::BuildIcmpEcho(echo);
}

// Ten bytes of information make a bridged frame of 14 + 20 + 8 + 10 = 52 bytes, so 78 are expected
// at the far end; eighteen bytes make 60 and get no padding. Until an address is known, zeros
// stand in for it.
LanEnds::Frame LanEnds::Up(std::span<const std::uint8_t> information) const {
  const std::array<std::uint8_t, 6> own = address_.value_or(std::array<std::uint8_t, 6>{});
  std::vector<std::uint8_t> packet = Packet(information, true);
  Frame frame;
  frame.sent = ip::BuildEthernetFrame(peer_options_.mac, own, ip::kEtherTypeIpv4, packet, false);
  if (Bridged()) {
    // The adapter chains its 26 zero bytes behind an IPv4 frame under 60 bytes.
    frame.expected = frame.sent;
    if (frame.expected.size() < ip::kEthernetMinimumFrame) frame.expected.resize(frame.expected.size() + 26, 0);
  } else {
    frame.expected = packet;
  }
  return frame;
}

std::vector<std::uint8_t> LanEnds::SendDown(std::span<const std::uint8_t> information) {
  const std::array<std::uint8_t, 6> own = address_.value_or(std::array<std::uint8_t, 6>{});
  std::vector<std::uint8_t> packet = Packet(information, false);
  if (Bridged()) {
    std::vector<std::uint8_t> frame = ip::BuildEthernetFrame(own, peer_options_.mac, ip::kEtherTypeIpv4, packet, false);
    peer_->SendPayload(frame);
    return frame;
  }
  peer_->SendPayload(packet);
  // Routed, the adapter makes the Ethernet header up: its own address both ways, IPv4.
  return ip::BuildEthernetFrame(own, own, ip::kEtherTypeIpv4, packet, false);
}

// Sends nothing and leaves the peer alone, unlike SendDown; the encapsulation header for the mode
// goes in front of the payload.
std::vector<std::uint8_t> LanEnds::CircuitFrame(std::span<const std::uint8_t> information) const {
  const std::array<std::uint8_t, 6> own = address_.value_or(std::array<std::uint8_t, 6>{});
  std::vector<std::uint8_t> payload = Packet(information, false);
  if (Bridged()) payload = ip::BuildEthernetFrame(own, peer_options_.mac, ip::kEtherTypeIpv4, payload, false);
  std::vector<std::uint8_t> frame = farend::Rfc2684Header(static_cast<farend::Rfc2684Mode>(mode_));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::vector<std::vector<std::uint8_t>> LanEnds::TakeFarEnd() { return peer_->TakeReceived(); }

// Copying and clearing under one hold of the lock keeps a frame indicated meanwhile from being
// lost or returned twice.
std::vector<std::vector<std::uint8_t>> LanEnds::TakeIndicated() {
  core::LockGuard guard(lock_);
  std::vector<std::vector<std::uint8_t>> out(indicated_.begin(), indicated_.end());
  indicated_.clear();
  return out;
}

// Runts are left out of this sum, though Counters reports them.
std::uint64_t LanEnds::Refused() {
  farend::Rfc2684Counters counters = peer_->counters();
  return counters.bad_header + counters.bad_fcs + counters.short_frames + counters.not_ipv4;
}

void LanEnds::Counters(const std::function<void(const std::string&, std::uint64_t)>& counter) {
  farend::Rfc2684Counters counters = peer_->counters();
  counter("peer frames received", counters.frames_received);
  counter("peer frames sent", counters.frames_sent);
  counter("peer bad headers", counters.bad_header);
  counter("peer bad FCS", counters.bad_fcs);
  counter("peer short frames", counters.short_frames);
  counter("peer runts", counters.runts);
  counter("peer not IPv4", counters.not_ipv4);
}

void LanEnds::IndicateStatus(NDIS_STATUS, std::span<const std::byte>) {}

// The spans are copied into an own buffer before the lock is taken, so the lock covers just the
// queueing. An empty span may have a null pointer, which memcpy must not be given even for zero
// bytes.
void LanEnds::IndicateReceive(NDIS_HANDLE, std::span<const std::byte> header, std::span<const std::byte> lookahead,
                              UINT) {
  std::vector<std::uint8_t> frame(header.size() + lookahead.size());
  if (!header.empty()) std::memcpy(frame.data(), header.data(), header.size());
  if (!lookahead.empty()) std::memcpy(frame.data() + header.size(), lookahead.data(), lookahead.size());
  core::LockGuard guard(lock_);
  indicated_.push_back(std::move(frame));
}

void LanEnds::IndicateReceiveComplete() {}

}  // namespace velarion::soak
