#pragma once

// The far end of an Ethernet adapter's circuit: an RFC 2684 (formerly RFC 1483) peer on one
// VC, in one of the four encapsulations. Every header byte of what arrives is checked against
// the mode's own:
//
//   0 bridged, LLC/SNAP      AA AA 03 00 80 C2 00 07 00 00 (or 00 01 ... with the LAN FCS)
//   1 bridged, VC-muxed      00 00
//   2 routed IPv4, LLC/SNAP  AA AA 03 00 00 00 08 00
//   3 routed IPv4, VC-muxed  (none)
//
// Bridged, it is a host with its own MAC and IPv4 address (ARP, ICMP echo); runts are counted
// and still taken, and frames of the PPPoE EtherTypes go to the access concentrator given for
// the VC. Routed, it takes IPv4 alone. It sends echo requests of its own, and any payload or
// whole AAL5 frame a test builds (foreign or group addresses, short, mis-headed, oversized).

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <vector>

#include "platform/core/lock.h"
#include "sim/farend/far_end.h"
#include "sim/ip/ip_endpoint.h"

namespace velarion::sim::farend {

enum class Rfc2684Mode : std::uint32_t { LlcBridged = 0, VcMuxBridged = 1, LlcRouted = 2, VcMuxRouted = 3 };
bool IsBridged(Rfc2684Mode mode);
// The mode's header in front of what it carries (for mode 0 the one without the FCS).
std::vector<std::uint8_t> Rfc2684Header(Rfc2684Mode mode);

struct Rfc2684PeerOptions {
  ip::MacAddress mac = {0x02, 0x46, 0x45, 0x00, 0x00, 0x02};
  ip::Ipv4Address address = {10, 0, 0, 2};
  // Mode 0: frames go with PID 00 01 and the Ethernet FCS behind them.
  bool send_fcs = false;
  // Bridged: frames of EtherType 0x8863 and 0x8864 are handed to it, as they came.
  std::shared_ptr<FrameHandler> pppoe;
  std::uint16_t identifier = 0x4645;  // of our echo requests
  std::size_t record_limit = 4096;
};

struct Rfc2684Counters {
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t bad_header = 0;   // not the mode's header (nothing more is read)
  std::uint64_t bad_fcs = 0;      // mode 0 with 00 01: the FCS does not match
  std::uint64_t short_frames = 0;  // no whole Ethernet header behind a bridged header
  std::uint64_t runts = 0;        // bridged frames under 60 bytes (still taken)
  std::uint64_t not_ipv4 = 0;     // routed: not an IPv4 packet
  std::uint64_t pppoe_frames = 0;
  ip::EndpointCounters ip;
};

class Rfc2684Peer final : public FrameHandler {
 public:
  Rfc2684Peer(FarEnd& far_end, VcAddress vc, Rfc2684Mode mode, Rfc2684PeerOptions options = {});
  void OnFrame(VcLink& link, const Aal5Frame& frame) override VEL_EXCLUDES(lock_);

  // An echo request to `target`; bridged, after an ARP request when its MAC is not known yet.
  // Returns its sequence number.
  std::uint16_t Ping(const ip::Ipv4Address& target, std::size_t length = 32) VEL_EXCLUDES(lock_);
  // What the mode carries (an Ethernet frame, or an IPv4 packet), behind the mode's header.
  void SendPayload(std::span<const std::uint8_t> payload) VEL_EXCLUDES(lock_);

  Rfc2684Counters counters() VEL_EXCLUDES(lock_);
  // The payloads (behind the header, without an FCS) of the frames taken since the last call.
  std::vector<std::vector<std::uint8_t>> TakeReceived() VEL_EXCLUDES(lock_);

 private:
  // The payload behind the mode's header, or empty (counted) when the header is wrong.
  std::optional<std::span<const std::uint8_t>> PayloadLocked(std::span<const std::uint8_t> frame) VEL_REQUIRES(lock_);
  // What the mode carries, behind its header (and before the FCS), as an AAL5 frame.
  Aal5Frame Frame(std::span<const std::uint8_t> payload) const;
  void Send(const std::vector<ip::Bytes>& payloads) VEL_EXCLUDES(lock_);

  FarEnd& far_end_;
  const VcAddress vc_;
  const Rfc2684Mode mode_;
  const Rfc2684PeerOptions options_;
  core::Lock lock_;
  ip::IpEndpoint endpoint_ VEL_GUARDED_BY(lock_);
  Rfc2684Counters counters_ VEL_GUARDED_BY(lock_);
  std::deque<std::vector<std::uint8_t>> received_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::sim::farend
