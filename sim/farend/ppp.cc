/*
 * Plays one end of a PPP link as far as LCP goes: it parses and records what arrives, answers LCP
 * packets and sends frames of its own. PppOverAtm strips the LLC header, where one is used, from
 * the frames of a VC and passes the rest to PppEndpoint::Receive; the endpoint's output returns
 * through a sender that wraps it and queues it on the far end. Negotiation state, counters and
 * records share one lock. Frames are built or counted under that lock but handed to the sender
 * after its release, so a sender may call back into the endpoint.
 */
#include "sim/farend/ppp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/core/record.h"

namespace velarion::sim::farend {

std::string_view PppFaultName(PppFault fault) {
  // Indexed by the enum's value, so the names must stay in the order of PppFault; at() throws for
  // a value past the end.
  static constexpr std::array<std::string_view, kPppFaultCount> kNames = {
      "encapsulation", "frame", "LCP length", "LCP options", "LCP code", "Configure-Ack mismatch",
      "echo length", "echo magic number"};
  return kNames.at(static_cast<std::size_t>(fault));
}

Bytes BuildPppFrame(const PppFrame& frame) {
  const std::size_t header = frame.address_control ? 4 : 2;
  Bytes bytes(header + frame.information.size());
  if (frame.address_control) {
    bytes[0] = kPppAddress;
    bytes[1] = kPppControl;
  }
  // The protocol is the last two bytes of the header: offset 2 behind address and control, offset
  // 0 without them.
  core::StoreBe16(bytes.data() + header - 2, frame.protocol);
  std::copy(frame.information.begin(), frame.information.end(), bytes.begin() + header);
  return bytes;
}

PppParse ParsePppFrame(std::span<const std::uint8_t> bytes) {
  PppFrame frame;
  // RFC 1662: FF is never the first byte of a protocol field (its low bit marks the last
  // byte), so a leading FF can only be the address, and it must be followed by the control.
  if (!bytes.empty() && bytes[0] == kPppAddress) {
    if (bytes.size() < 2 || bytes[1] != kPppControl) return {std::nullopt, PppFault::Frame};
    frame.address_control = true;
    bytes = bytes.subspan(2);
  }
  if (bytes.size() < 2) return {std::nullopt, PppFault::Frame};
  // RFC 1661: the most significant byte of a protocol is even, the least significant odd.
  // Nothing here negotiates protocol-field compression, so a one-byte field is refused too.
  if ((bytes[0] & 1) != 0 || (bytes[1] & 1) == 0) return {std::nullopt, PppFault::Frame};
  // LCP's 0xC021 passes the check above: 0xC0 is even and 0x21 is odd.
  frame.protocol = core::LoadBe16(bytes.data());
  frame.information.assign(bytes.begin() + 2, bytes.end());
  return {std::move(frame), std::nullopt};
}

Bytes BuildLcpPacket(const LcpPacket& packet) {
  Bytes bytes(sizeof(LcpHeader) + packet.data.size());
  LcpHeader header{packet.code, packet.identifier, {}};
  // The length counts the header too, so 6 bytes of data give 10. Data beyond 65531 bytes would
  // not fit the 16-bit field.
  header.length = static_cast<std::uint16_t>(bytes.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  std::copy(packet.data.begin(), packet.data.end(), bytes.begin() + sizeof header);
  return bytes;
}

namespace {

// RFC 1661 packet: the length covers the header; bytes behind it are padding.
std::optional<LcpPacket> ParseLcpPacket(std::span<const std::uint8_t> information) {
  if (information.size() < sizeof(LcpHeader)) return std::nullopt;
  LcpHeader header;
  std::memcpy(&header, information.data(), sizeof header);
  // The lower bound keeps the data range below from running backwards, the upper one keeps it
  // inside the received bytes. With 12 bytes and a length of 10, 6 are data and 2 are padding.
  if (header.length < sizeof header || header.length > information.size()) return std::nullopt;
  return LcpPacket{header.code, header.identifier,
                   Bytes(information.begin() + sizeof header, information.begin() + header.length)};
}

// RFC 1661 Configure options: type, a length of 2 or more that covers them, the value. The
// peer's magic number comes back in `magic` when it asks for one.
bool WalkLcpOptions(std::span<const std::uint8_t> options, std::uint32_t& magic) {
  magic = 0;
  while (!options.empty()) {
    // A length of at least 2 makes each pass move forward, so the loop ends; the check against the
    // remaining size keeps the subspan in range. Options of lengths 4 and 6 take a 10-byte list to
    // 6 and then to 0.
    if (options.size() < 2 || options[1] < 2 || options[1] > options.size()) return false;
    if (options[0] == kLcpMagicNumberOption) {
      if (options[1] != 6) return false;
      // If the option appears more than once, the last value stands.
      magic = core::LoadBe32(options.data() + 2);
    }
    options = options.subspan(options[1]);
  }
  return true;
}

}  // namespace

PppEndpoint::PppEndpoint(core::Clock& clock, PppEndpointOptions options, Sender sender)
    : clock_(clock), options_(options), sender_(std::move(sender)) {}

void PppEndpoint::CountLocked(PppFault fault) {
  ++counters_.faults[static_cast<std::size_t>(fault)];
}

void PppEndpoint::Receive(std::span<const std::uint8_t> bytes, std::optional<PppFault> fault) {
  std::vector<Bytes> out;
  {
    core::LockGuard guard(lock_);
    ++counters_.frames_received;
    // The bytes are copied before parsing, so a frame that turns out faulty is still recorded as
    // it came.
    ReceivedPppFrame record{clock_.Now(), Bytes(bytes.begin(), bytes.end()), std::nullopt, fault};
    // A caller that has already found a fault gets the frame counted and recorded, but neither
    // parsed nor answered.
    if (!fault) {
      PppParse parse = ParsePppFrame(bytes);
      record.fault = parse.fault;
      record.frame = std::move(parse.frame);
    }
    // Other protocols are only recorded; nothing here answers them.
    if (record.frame && record.frame->protocol == kPppLcp) {
      record.fault = ReceiveLcpLocked(record.frame->information, out);
    }
    if (record.fault) CountLocked(*record.fault);
    core::Record(received_, std::move(record), options_.record_limit);
  }
  Flush(std::move(out));
}

std::optional<PppFault> PppEndpoint::ReceiveLcpLocked(std::span<const std::uint8_t> information,
                                                      std::vector<Bytes>& out) {
  const std::optional<LcpPacket> packet = ParseLcpPacket(information);
  if (!packet) return PppFault::LcpLength;
  switch (packet->code) {
    case kLcpConfigureRequest: {
      std::uint32_t magic = 0;
      // Malformed options return before any state changes, so the negotiation stands as it was and
      // no Ack goes out.
      if (!WalkLcpOptions(packet->data, magic)) return PppFault::LcpOptions;
      peer_magic_ = magic;
      peer_request_acked_ = true;
      terminated_ = false;
      // Well-formed options are accepted whatever they ask, and go back unchanged because an Ack
      // must repeat the request's options. The Ack is queued ahead of any request of our own
      // below.
      QueueLcpLocked({kLcpConfigureAck, packet->identifier, packet->data}, out);
      // RFC 1661: a Configure-Request in the opened state starts the negotiation again.
      if (our_request_acked_ || (!our_request_ && options_.open_on_request)) {
        // opened() turns false here until the peer acknowledges the new request. A request still
        // waiting for its Ack is not repeated.
        our_request_acked_ = false;
        QueueConfigureRequestLocked(out);
      }
      return std::nullopt;
    }
    case kLcpConfigureAck:
      // RFC 1661: the identifier and the options must match the request exactly.
      if (!our_request_ || packet->identifier != our_request_->identifier ||
          packet->data != our_request_->data) {
        return PppFault::AckMismatch;
      }
      // With the request gone, a second copy of the same Ack is counted as a mismatch.
      our_request_.reset();
      our_request_acked_ = true;
      return std::nullopt;
    case kLcpTerminateRequest:
      QueueLcpLocked({kLcpTerminateAck, packet->identifier, {}}, out);
      TerminateLocked();
      return std::nullopt;
    case kLcpTerminateAck:
      // An empty our_terminate_ equals no identifier, so an Ack nobody asked for, or one for an
      // older request, is ignored without a fault.
      if (our_terminate_ == packet->identifier) TerminateLocked();
      return std::nullopt;
    case kLcpEchoRequest:
    case kLcpEchoReply: {
      // The first 4 bytes of echo data are the magic number, which is read next.
      if (packet->data.size() < 4) return PppFault::EchoLength;
      // RFC 1661: the sender's negotiated magic number, or 0 when it negotiated none.
      if (core::LoadBe32(packet->data.data()) != peer_magic_) return PppFault::EchoMagic;
      if (packet->code == kLcpEchoReply) {
        auto found = std::find(outstanding_echoes_.begin(), outstanding_echoes_.end(),
                               packet->identifier);
        // Only one matching entry is erased, so a repeated reply does not raise the count again; a
        // reply without a match is not a fault.
        if (found != outstanding_echoes_.end()) {
          outstanding_echoes_.erase(found);
          ++counters_.echo_replies;
        }
        return std::nullopt;
      }
      // RFC 1661: Echo-Requests outside the opened state are silently discarded.
      if (!our_request_acked_ || !peer_request_acked_) return std::nullopt;
      LcpPacket reply{kLcpEchoReply, packet->identifier, packet->data};
      // Only the magic number is replaced by our own; the rest of the request's data goes back as
      // it came.
      core::StoreBe32(reply.data.data(), options_.magic_number);
      QueueLcpLocked(reply, out);
      return std::nullopt;
    }
    case kLcpConfigureNak:
    case kLcpConfigureReject:
    case kLcpCodeReject:
    case kLcpProtocolReject:
    case kLcpDiscardRequest:
      return std::nullopt;  // recorded; this end asks for nothing it could change
    default: {
      // RFC 1661: the rejected packet goes back as far as its length reaches, cut so that the
      // Code-Reject fits the peer's MRU; whole, a long one would not fit the length field.
      Bytes rejected = BuildLcpPacket(*packet);
      // The Code-Reject's own header needs room as well: with an mru of 1500 at most 1496 bytes of
      // the rejected packet remain. The mru must be no smaller than that header.
      rejected.resize(std::min(rejected.size(), options_.mru - sizeof(LcpHeader)));
      QueueLcpLocked({kLcpCodeReject, next_identifier_++, std::move(rejected)}, out);
      return PppFault::LcpCode;
    }
  }
}

// Ends the link from either side's Terminate exchange. Both directions must be negotiated again,
// and a Configure-Ack that arrives late finds no request to match. terminated_ holds until Open or
// the peer's next valid Configure-Request.
void PppEndpoint::TerminateLocked() {
  our_terminate_.reset();
  our_request_.reset();
  our_request_acked_ = peer_request_acked_ = false;
  peer_magic_ = 0;
  terminated_ = true;
}

void PppEndpoint::QueueLcpLocked(const LcpPacket& packet, std::vector<Bytes>& out) {
  // Counted when queued, under the lock, so the count can run ahead of the sender.
  ++counters_.frames_sent;
  out.push_back(BuildPppFrame({options_.address_control, kPppLcp, BuildLcpPacket(packet)}));
}

void PppEndpoint::QueueConfigureRequestLocked(std::vector<Bytes>& out) {
  LcpPacket request{kLcpConfigureRequest, next_identifier_++, Bytes(6)};
  request.data[0] = kLcpMagicNumberOption;
  request.data[1] = 6;
  core::StoreBe32(request.data.data() + 2, options_.magic_number);
  // Kept whole because the Ack is compared with its identifier and data. It replaces an earlier
  // request, whose Ack then no longer matches.
  our_request_ = request;
  QueueLcpLocked(request, out);
}

// Must be called without lock_ held. Frames of one call leave in the order they were queued, such
// as an Ack before our own request.
void PppEndpoint::Flush(std::vector<Bytes> out) {
  for (Bytes& frame : out) sender_(std::move(frame));
}

// Only starts our half of the negotiation; the link is open once the peer has acknowledged this
// request and had its own acknowledged.
void PppEndpoint::Open() {
  std::vector<Bytes> out;
  {
    core::LockGuard guard(lock_);
    terminated_ = false;
    QueueConfigureRequestLocked(out);
  }
  Flush(std::move(out));
}

std::uint8_t PppEndpoint::SendEchoRequest(Bytes data) {
  std::vector<Bytes> out;
  std::uint8_t identifier;
  {
    core::LockGuard guard(lock_);
    identifier = next_identifier_++;
    LcpPacket request{kLcpEchoRequest, identifier, Bytes(4)};
    // Until the peer has acknowledged our magic number it can only expect 0 here.
    core::StoreBe32(request.data.data(), our_request_acked_ ? options_.magic_number : 0);
    request.data.insert(request.data.end(), data.begin(), data.end());
    // Noted before the frame is sent, so that a reply arriving from within the sender's call
    // already finds it.
    outstanding_echoes_.push_back(identifier);
    QueueLcpLocked(request, out);
  }
  Flush(std::move(out));
  return identifier;
}

void PppEndpoint::SendTerminateRequest() {
  std::vector<Bytes> out;
  {
    core::LockGuard guard(lock_);
    // The link state stays as it is until a Terminate-Ack with this identifier arrives. A second
    // call overwrites the identifier, so only the latest request can be confirmed.
    our_terminate_ = next_identifier_++;
    QueueLcpLocked({kLcpTerminateRequest, *our_terminate_, {}}, out);
  }
  Flush(std::move(out));
}

void PppEndpoint::SendFrame(const PppFrame& frame) { SendRawFrame(BuildPppFrame(frame)); }

void PppEndpoint::Send(std::uint16_t protocol, Bytes information) {
  SendFrame({options_.address_control, protocol, std::move(information)});
}

// Sends the bytes as given, without touching the negotiation state: a Configure-Request sent this
// way is not remembered, so its Ack is not matched to it.
void PppEndpoint::SendRawFrame(Bytes bytes) {
  {
    core::LockGuard guard(lock_);
    ++counters_.frames_sent;
  }
  sender_(std::move(bytes));
}

bool PppEndpoint::opened() {
  core::LockGuard guard(lock_);
  return our_request_acked_ && peer_request_acked_;
}

bool PppEndpoint::terminated() {
  core::LockGuard guard(lock_);
  return terminated_;
}

PppCounters PppEndpoint::counters() {
  core::LockGuard guard(lock_);
  return counters_;
}

std::vector<ReceivedPppFrame> PppEndpoint::TakeReceivedFrames() {
  core::LockGuard guard(lock_);
  return core::TakeRecords(received_);
}

PppOverAtm::PppOverAtm(FarEnd& far_end, VcAddress vc, PppEncapsulation encapsulation,
                       PppEndpointOptions options)
    : encapsulation_(encapsulation),
      endpoint_(far_end.clock(), options, [&far_end, vc, encapsulation](Bytes ppp) {
        Aal5Frame frame;
        if (encapsulation == PppEncapsulation::Llc) {
          frame.data.assign(kPppLlcHeader.begin(), kPppLlcHeader.end());
        }
        frame.data.insert(frame.data.end(), ppp.begin(), ppp.end());
        far_end.QueueFrame(vc, frame);
      }) {}

// The link argument is not used: replies go through the sender built in the constructor, on the VC
// given there.
void PppOverAtm::OnFrame(VcLink&, const Aal5Frame& frame) {
  std::span<const std::uint8_t> bytes(frame.data);
  if (encapsulation_ == PppEncapsulation::Llc) {
    if (bytes.size() < kPppLlcHeader.size() ||
        !std::equal(kPppLlcHeader.begin(), kPppLlcHeader.end(), bytes.begin())) {
      // The record keeps the whole frame here, while for a good one it starts behind the LLC
      // header.
      return endpoint_.Receive(bytes, PppFault::Encapsulation);
    }
    bytes = bytes.subspan(kPppLlcHeader.size());
  }
  endpoint_.Receive(bytes);
}

}  // namespace velarion::sim::farend
