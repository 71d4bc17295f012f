#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "sim/farend/far_end.h"

namespace velarion::sim::farend {

using Bytes = std::vector<std::uint8_t>;

// RFC 1661 protocol numbers the far end knows by name.
inline constexpr std::uint16_t kPppLcp = 0xC021;
inline constexpr std::uint16_t kPppIp = 0x0021;

// RFC 1662 HDLC-like framing: the address and control bytes that may stand in front of the
// protocol field.
inline constexpr std::uint8_t kPppAddress = 0xFF;
inline constexpr std::uint8_t kPppControl = 0x03;

// RFC 1661 default Maximum-Receive-Unit.
inline constexpr std::size_t kPppDefaultMru = 1500;

// A PPP frame without its HDLC flags and FCS, as it crosses ATM (RFC 2364) and PPPoE
// (RFC 2516): the address and control bytes FF 03 present or not, a two-byte protocol field
// and the information field.
struct PppFrame {
  bool address_control = false;
  std::uint16_t protocol = 0;
  Bytes information{};
  bool operator==(const PppFrame&) const = default;
};
Bytes BuildPppFrame(const PppFrame& frame);

// Everything the PPP endpoint refuses or finds wrong. Refused frames are still recorded.
enum class PppFault : std::size_t {
  Encapsulation,  // the RFC 2364 LLC header FE FE 03 CF is missing or wrong
  Frame,          // empty, FF without 03, or a protocol field RFC 1661 does not allow
  LcpLength,      // an LCP length below 4 or past the information field
  LcpOptions,     // a Configure option whose length is below 2 or runs past the packet
  LcpCode,        // an LCP code RFC 1661 does not define; answered with Code-Reject
  AckMismatch,    // a Configure-Ack whose identifier or options differ from our request
  EchoLength,     // an Echo-Request or Echo-Reply without its magic number
  EchoMagic,      // an echo magic number other than the one the peer negotiated (or 0)
};
inline constexpr std::size_t kPppFaultCount = 8;
using PppFaultCounts = std::array<std::uint64_t, kPppFaultCount>;
std::string_view PppFaultName(PppFault fault);

// Parses a PPP frame; the fault when it is not one.
struct PppParse {
  std::optional<PppFrame> frame;
  std::optional<PppFault> fault;
};
PppParse ParsePppFrame(std::span<const std::uint8_t> bytes);

// RFC 1661 LCP packet header.
struct LcpHeader {
  std::uint8_t code;
  std::uint8_t identifier;
  core::Be16 length;
};
static_assert(sizeof(LcpHeader) == 4);

inline constexpr std::uint8_t kLcpConfigureRequest = 1;
inline constexpr std::uint8_t kLcpConfigureAck = 2;
inline constexpr std::uint8_t kLcpConfigureNak = 3;
inline constexpr std::uint8_t kLcpConfigureReject = 4;
inline constexpr std::uint8_t kLcpTerminateRequest = 5;
inline constexpr std::uint8_t kLcpTerminateAck = 6;
inline constexpr std::uint8_t kLcpCodeReject = 7;
inline constexpr std::uint8_t kLcpProtocolReject = 8;
inline constexpr std::uint8_t kLcpEchoRequest = 9;
inline constexpr std::uint8_t kLcpEchoReply = 10;
inline constexpr std::uint8_t kLcpDiscardRequest = 11;
inline constexpr std::uint8_t kLcpMagicNumberOption = 5;

struct LcpPacket {
  std::uint8_t code = 0;
  std::uint8_t identifier = 0;
  Bytes data;  // what the length field covers after the header; padding behind it dropped
  bool operator==(const LcpPacket&) const = default;
};
Bytes BuildLcpPacket(const LcpPacket& packet);

struct ReceivedPppFrame {
  core::Instant when{0};
  Bytes bytes;                    // the PPP frame as it came, encapsulation removed
  std::optional<PppFrame> frame;  // when it parsed
  std::optional<PppFault> fault;  // why it was refused or found wrong
};

struct PppEndpointOptions {
  std::uint32_t magic_number = 0x46454E44;
  // Send FF 03 in front of the frames this end builds.
  bool address_control = false;
  // Send our own Configure-Request when the peer's first one arrives.
  bool open_on_request = true;
  std::size_t record_limit = 4096;
  // The largest information field the driver takes. Nothing here negotiates one, so it is
  // RFC 1661's default; a Code-Reject is cut to fit it.
  std::size_t mru = kPppDefaultMru;
};

struct PppCounters {
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t echo_replies = 0;  // answers to our Echo-Requests, identifier matched
  PppFaultCounts faults{};
};

// The PPP peer: a small RFC 1661 LCP that acknowledges a well-formed Configure-Request, has its
// own (a Magic-Number) acknowledged, answers Echo-Request once open and Terminate-Request
// always, and records every frame. It does not care how frames travel: its transport hands it
// each PPP frame and gives it a sender for the frames going back.
class PppEndpoint {
 public:
  using Sender = std::function<void(Bytes ppp_frame)>;
  PppEndpoint(core::Clock& clock, PppEndpointOptions options, Sender sender);
  PppEndpoint(const PppEndpoint&) = delete;
  PppEndpoint& operator=(const PppEndpoint&) = delete;

  // A PPP frame from the line; `fault` is the transport's, for a frame it refused.
  void Receive(std::span<const std::uint8_t> bytes, std::optional<PppFault> fault = std::nullopt)
      VEL_EXCLUDES(lock_);

  // Test control: frames toward the driver.
  void Open() VEL_EXCLUDES(lock_);                                    // our Configure-Request
  std::uint8_t SendEchoRequest(Bytes data = {}) VEL_EXCLUDES(lock_);  // its identifier
  void SendTerminateRequest() VEL_EXCLUDES(lock_);
  void SendFrame(const PppFrame& frame) VEL_EXCLUDES(lock_);
  void SendRawFrame(Bytes bytes) VEL_EXCLUDES(lock_);
  // A frame of the given protocol with FF 03 as the options say.
  void Send(std::uint16_t protocol, Bytes information) VEL_EXCLUDES(lock_);

  // What it saw.
  bool opened() VEL_EXCLUDES(lock_);
  bool terminated() VEL_EXCLUDES(lock_);
  PppCounters counters() VEL_EXCLUDES(lock_);
  std::vector<ReceivedPppFrame> TakeReceivedFrames() VEL_EXCLUDES(lock_);

 private:
  void CountLocked(PppFault fault) VEL_REQUIRES(lock_);
  // The fault the packet shows, if any.
  std::optional<PppFault> ReceiveLcpLocked(std::span<const std::uint8_t> information,
                                           std::vector<Bytes>& out) VEL_REQUIRES(lock_);
  // The link is closed, by either end: nothing negotiated is left.
  void TerminateLocked() VEL_REQUIRES(lock_);
  void QueueLcpLocked(const LcpPacket& packet, std::vector<Bytes>& out) VEL_REQUIRES(lock_);
  void QueueConfigureRequestLocked(std::vector<Bytes>& out) VEL_REQUIRES(lock_);
  void Flush(std::vector<Bytes> out);

  core::Clock& clock_;
  const PppEndpointOptions options_;
  const Sender sender_;
  core::Lock lock_;
  std::uint8_t next_identifier_ VEL_GUARDED_BY(lock_) = 1;
  std::optional<LcpPacket> our_request_ VEL_GUARDED_BY(lock_);  // outstanding until acked
  bool our_request_acked_ VEL_GUARDED_BY(lock_) = false;
  bool peer_request_acked_ VEL_GUARDED_BY(lock_) = false;
  std::uint32_t peer_magic_ VEL_GUARDED_BY(lock_) = 0;
  std::optional<std::uint8_t> our_terminate_ VEL_GUARDED_BY(lock_);
  bool terminated_ VEL_GUARDED_BY(lock_) = false;
  std::vector<std::uint8_t> outstanding_echoes_ VEL_GUARDED_BY(lock_);
  PppCounters counters_ VEL_GUARDED_BY(lock_);
  std::deque<ReceivedPppFrame> received_ VEL_GUARDED_BY(lock_);
};

// RFC 2364 PPP over AAL5: LLC encapsulated (FE FE 03 CF in front) or VC multiplexed (the PPP
// frame alone).
enum class PppEncapsulation { Llc, VcMux };
inline constexpr std::array<std::uint8_t, 4> kPppLlcHeader = {0xFE, 0xFE, 0x03, 0xCF};

// The PPP peer on one VC of the far end.
class PppOverAtm final : public FrameHandler {
 public:
  PppOverAtm(FarEnd& far_end, VcAddress vc, PppEncapsulation encapsulation,
             PppEndpointOptions options = {});
  void OnFrame(VcLink& link, const Aal5Frame& frame) override;
  PppEndpoint& endpoint() { return endpoint_; }

 private:
  const PppEncapsulation encapsulation_;
  PppEndpoint endpoint_;
};

}  // namespace velarion::sim::farend
