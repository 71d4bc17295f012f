#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "sim/farend/far_end.h"
#include "sim/farend/ppp.h"

namespace velarion::sim::farend {

using MacAddress = std::array<std::uint8_t, 6>;
inline constexpr MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// RFC 2684 bridged Ethernet without the LAN FCS: LLC/SNAP (AA AA 03, OUI 00 80 C2, PID 00 07)
// and the two pad bytes, or VC multiplexed with the pad bytes alone.
enum class BridgedEncapsulation { Llc, VcMux };
inline constexpr std::array<std::uint8_t, 10> kBridgedLlcHeader = {0xAA, 0xAA, 0x03, 0x00, 0x80,
                                                                   0xC2, 0x00, 0x07, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 2> kBridgedVcMuxHeader = {0x00, 0x00};

// IEEE 802.3 MAC header; frames are 60 to 1514 bytes without the FCS.
struct EthernetHeader {
  std::uint8_t destination[6];
  std::uint8_t source[6];
  core::Be16 ether_type;
};
static_assert(sizeof(EthernetHeader) == 14);
inline constexpr std::size_t kEthernetMinimumFrame = 60;
inline constexpr std::size_t kEthernetMaximumFrame = 1514;

// RFC 2516 PPPoE header and tags.
struct PppoeHeader {
  std::uint8_t version_type;  // version 1 in the high nibble, type 1 in the low
  std::uint8_t code;
  core::Be16 session_id;
  core::Be16 length;  // of the payload behind this header
};
static_assert(sizeof(PppoeHeader) == 6);
struct PppoeTagHeader {
  core::Be16 type;
  core::Be16 length;
};
static_assert(sizeof(PppoeTagHeader) == 4);
inline constexpr std::size_t kPppoeFrameHeaderSize = sizeof(EthernetHeader) + sizeof(PppoeHeader);
// RFC 2516: the PPP information field that fits a session frame behind its protocol field.
inline constexpr std::size_t kPppoeMaximumMru = kEthernetMaximumFrame - kPppoeFrameHeaderSize - 2;
static_assert(kPppoeMaximumMru == 1492);

inline constexpr std::uint16_t kEtherTypePppoeDiscovery = 0x8863;
inline constexpr std::uint16_t kEtherTypePppoeSession = 0x8864;
inline constexpr std::uint8_t kPppoeVersionType = 0x11;
inline constexpr std::uint8_t kPppoeSessionData = 0x00;
inline constexpr std::uint8_t kPado = 0x07;
inline constexpr std::uint8_t kPadi = 0x09;
inline constexpr std::uint8_t kPadr = 0x19;
inline constexpr std::uint8_t kPads = 0x65;
inline constexpr std::uint8_t kPadt = 0xA7;
inline constexpr std::uint16_t kTagEndOfList = 0x0000;
inline constexpr std::uint16_t kTagServiceName = 0x0101;
inline constexpr std::uint16_t kTagAcName = 0x0102;
inline constexpr std::uint16_t kTagHostUniq = 0x0103;
inline constexpr std::uint16_t kTagAcCookie = 0x0104;
inline constexpr std::uint16_t kTagVendorSpecific = 0x0105;
inline constexpr std::uint16_t kTagRelaySessionId = 0x0110;

struct PppoeTag {
  std::uint16_t type = 0;
  Bytes value;
  bool operator==(const PppoeTag&) const = default;
};

// An Ethernet frame that carries PPPoE, taken apart.
struct PppoePacket {
  MacAddress destination{};
  MacAddress source{};
  std::uint16_t ether_type = 0;
  std::uint8_t version_type = 0;
  std::uint8_t code = 0;
  std::uint16_t session_id = 0;
  Bytes payload;                // the bytes the PPPoE length covers
  std::vector<PppoeTag> tags;   // discovery frames: the tags up to End-Of-List
  Bytes trailer;                // the bytes behind the payload (padding)
};

// What the access concentrator refuses or finds wrong. All but Runt and Padding refuse the
// frame; those two are the sender's faults, but the frame is still taken.
enum class PppoeFault : std::size_t {
  Encapsulation,   // the bridged header is missing or wrong
  Short,           // too short for the Ethernet and PPPoE headers
  Runt,            // shorter than the 60 bytes of a minimum Ethernet frame
  Oversize,        // longer than 1514 bytes
  EtherType,       // neither PPPoE discovery nor session
  VersionType,     // not version 1, type 1
  Length,          // the PPPoE length runs past the frame
  TagLength,       // a tag runs past the payload, or End-Of-List has a length
  Padding,         // a byte behind the payload is not 0
  Code,            // a code a host does not send
  Destination,     // not broadcast for PADI, not the access concentrator's address otherwise
  Source,          // a multicast source, or not the host of the session
  SessionId,       // not 0 in PADI or PADR, not the session's in PADT or session data
  ServiceName,     // not exactly one Service-Name, or one not offered
  Cookie,          // the AC-Cookie offered missing or changed in the PADR, or one not offered
  RelaySessionId,  // the Relay-Session-Id offered missing or changed in the PADR
  NoSession,       // a PADT or session data while there is no session
};
inline constexpr std::size_t kPppoeFaultCount = 17;
using PppoeFaultCounts = std::array<std::uint64_t, kPppoeFaultCount>;
std::string_view PppoeFaultName(PppoeFault fault);

// Takes an Ethernet frame (bridged header removed) apart, checking its sizes and tag lengths.
// The packet is absent when a refusing fault was found; it is the last one listed.
struct PppoeParse {
  std::optional<PppoePacket> packet;
  std::vector<PppoeFault> faults;
};
PppoeParse ParsePppoeFrame(std::span<const std::uint8_t> ethernet);

// The Ethernet frame, padded with zeros to the 60-byte minimum.
Bytes BuildPppoeFrame(const MacAddress& destination, const MacAddress& source,
                      std::uint16_t ether_type, std::uint8_t code, std::uint16_t session_id,
                      std::span<const std::uint8_t> payload);
Bytes BuildPppoeTags(const std::vector<PppoeTag>& tags);
PppoeTag TextTag(std::uint16_t type, std::string_view text);

// Faults the access concentrator can put into a discovery frame it sends.
enum class PppoeFrameFault {
  None,
  TagPastPayload,    // the last tag's length runs 8 bytes past the payload
  PayloadPastFrame,  // the PPPoE length is one more than the bytes behind the header
  Oversize,          // a Vendor-Specific tag fills the frame up to `oversize_length`
};

// One access concentrator that answers a PADI, from its own MAC address.
struct PppoeOffer {
  MacAddress mac = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};
  std::string ac_name = "far end";
  std::optional<std::string> service_name = std::string();  // absent: no Service-Name tag
  std::optional<Bytes> ac_cookie{};
  std::optional<Bytes> relay_session_id{};
  PppoeFrameFault fault = PppoeFrameFault::None;
};

struct PppoeAccessConcentratorOptions {
  std::vector<PppoeOffer> offers = {PppoeOffer{}};  // one PADO each; none: no answer
  bool answer_padr = true;
  std::uint16_t session_id = 0x1234;  // 0 too: RFC 2516's refusal, then no session
  PppoeFrameFault pads_fault = PppoeFrameFault::None;
  std::size_t oversize_length = 1600;
  PppEndpointOptions ppp{};
  std::size_t record_limit = 4096;
};

struct PppoeSession {
  MacAddress host{};
  MacAddress access_concentrator{};
  std::uint16_t id = 0;
  bool operator==(const PppoeSession&) const = default;
};

struct ReceivedPppoeFrame {
  core::Instant when{0};
  Bytes bytes;  // the whole AAL5 frame, bridged header included
  std::optional<PppoePacket> packet;
  std::vector<PppoeFault> faults;
  bool taken = false;
};

struct PppoeCounters {
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t ppp_without_session = 0;  // PPP frames the endpoint sent with no session up
  PppoeFaultCounts faults{};
};

// The RFC 2516 access concentrator on one VC: answers a PADI with a PADO from every offer,
// a PADR with a PADS, carries the session's PPP to and from its PPP endpoint, and records
// every frame it receives with what it found wrong.
class PppoeAccessConcentrator final : public FrameHandler {
 public:
  PppoeAccessConcentrator(FarEnd& far_end, VcAddress vc, BridgedEncapsulation encapsulation,
                          PppoeAccessConcentratorOptions options = {});
  void OnFrame(VcLink& link, const Aal5Frame& frame) override;
  PppEndpoint& ppp() { return ppp_; }

  // A PADT for the session in use (or, given an ID, for that one: a foreign session), from
  // the session's access concentrator, or the first offer's. The session ends when it is
  // named. Throws std::logic_error before a host has been seen.
  void SendPadt(std::optional<std::uint16_t> session_id = std::nullopt) VEL_EXCLUDES(lock_);

  std::optional<PppoeSession> session() VEL_EXCLUDES(lock_);
  PppoeCounters counters() VEL_EXCLUDES(lock_);
  std::vector<ReceivedPppoeFrame> TakeReceivedFrames() VEL_EXCLUDES(lock_);

 private:
  std::span<const std::uint8_t> Header() const;
  std::optional<PppoeFault> DiscoveryLocked(const PppoePacket& packet, std::vector<Bytes>& out)
      VEL_REQUIRES(lock_);
  std::optional<PppoeFault> PadrLocked(const PppoePacket& packet, std::vector<Bytes>& out)
      VEL_REQUIRES(lock_);
  std::optional<PppoeFault> SessionPeersLocked(const PppoePacket& packet) VEL_REQUIRES(lock_);
  Bytes DiscoveryFrame(const MacAddress& destination, const MacAddress& source,
                       std::uint8_t code, std::uint16_t session_id, std::vector<PppoeTag> tags,
                       PppoeFrameFault fault) const;
  void SendSessionData(Bytes ppp) VEL_EXCLUDES(lock_);
  void Send(std::vector<Bytes> ethernet_frames);

  FarEnd& far_end_;
  const VcAddress vc_;
  const BridgedEncapsulation encapsulation_;
  const PppoeAccessConcentratorOptions options_;
  core::Lock lock_;
  std::optional<MacAddress> host_ VEL_GUARDED_BY(lock_);
  std::optional<PppoeSession> session_ VEL_GUARDED_BY(lock_);
  PppoeCounters counters_ VEL_GUARDED_BY(lock_);
  std::deque<ReceivedPppoeFrame> received_ VEL_GUARDED_BY(lock_);
  PppEndpoint ppp_;
};

}  // namespace velarion::sim::farend
