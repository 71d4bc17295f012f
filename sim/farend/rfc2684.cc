/*
 * Plays the remote end of one ATM circuit that carries Ethernet or IPv4 behind an RFC 2684 header.
 * A received frame is stripped of its header, then goes either to the PPPoE handler or to the
 * endpoint, whose answers are wrapped again and queued on the far end. Pings and test payloads
 * leave by that same sending path. One lock guards the endpoint, the counters and the record of
 * payloads, and it is released before the handler or the far end is called.
 */
#include "sim/farend/rfc2684.h"

#include <algorithm>

namespace velarion::sim::farend {

namespace {

// Bridged LLC/SNAP carrying the LAN FCS: the PID 00 01 in place of 00 07.
const std::vector<std::uint8_t> kLlcBridgedFcs = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x01, 0x00, 0x00};
constexpr std::size_t kFcsSize = 4;

// The size test comes first because std::equal reads as many bytes as the prefix has. An empty
// prefix matches anything, so in mode 3 no frame fails on its header.
bool StartsWith(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

bool IsBridged(Rfc2684Mode mode) { return mode == Rfc2684Mode::LlcBridged || mode == Rfc2684Mode::VcMuxBridged; }

std::vector<std::uint8_t> Rfc2684Header(Rfc2684Mode mode) {
  switch (mode) {
    case Rfc2684Mode::LlcBridged: return {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00};
    case Rfc2684Mode::VcMuxBridged: return {0x00, 0x00};
    case Rfc2684Mode::LlcRouted: return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    case Rfc2684Mode::VcMuxRouted: return {};
  }
  return {};
}

// The endpoint is built from options_, not from the parameter, which has been moved from by then;
// this relies on options_ being declared before endpoint_. The final true makes the endpoint pad
// its Ethernet frames.
Rfc2684Peer::Rfc2684Peer(FarEnd& far_end, VcAddress vc, Rfc2684Mode mode, Rfc2684PeerOptions options)
    : far_end_(far_end),
      vc_(vc),
      mode_(mode),
      options_(std::move(options)),
      endpoint_(options_.mac, options_.address, options_.identifier, true) {}

// The result is a view into the given frame, so it lasts only as long as that frame's bytes.
std::optional<std::span<const std::uint8_t>> Rfc2684Peer::PayloadLocked(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> header = Rfc2684Header(mode_);
  if (mode_ == Rfc2684Mode::LlcBridged && StartsWith(frame, kLlcBridgedFcs)) {
    // Keeps the subtraction below from wrapping round: with a 10-byte header and a 4-byte FCS, 13
    // bytes are too few.
    if (frame.size() < header.size() + kFcsSize) {
      ++counters_.short_frames;
      return std::nullopt;
    }
    // Both bridged LLC headers are 10 bytes long, so the size of the 00 07 one serves here too. A
    // 74-byte frame leaves 74 - 10 - 4 = 60 bytes of Ethernet.
    std::span<const std::uint8_t> ethernet = frame.subspan(header.size(), frame.size() - header.size() - kFcsSize);
    std::array<std::uint8_t, 4> fcs = ip::EthernetFcs(ethernet);
    if (!std::equal(fcs.begin(), fcs.end(), frame.end() - kFcsSize)) {
      ++counters_.bad_fcs;
      return std::nullopt;
    }
    return ethernet;
  }
  if (!StartsWith(frame, header)) {
    ++counters_.bad_header;
    return std::nullopt;
  }
  return frame.subspan(header.size());
}

void Rfc2684Peer::OnFrame(VcLink& link, const Aal5Frame& frame) {
  std::vector<ip::Bytes> out;
  std::shared_ptr<FrameHandler> pppoe;
  {
    core::LockGuard guard(lock_);
    ++counters_.frames_received;
    std::optional<std::span<const std::uint8_t>> payload = PayloadLocked(frame.data);
    if (!payload) return;
    if (IsBridged(mode_)) {
      std::optional<ip::EthernetFrame> ethernet = ip::ParseEthernetFrame(*payload);
      if (!ethernet) {
        ++counters_.short_frames;
        return;
      }
      // A runt is still a frame: counted, and taken like any other.
      if (payload->size() < ip::kEthernetMinimumFrame) ++counters_.runts;
      // Without a PPPoE handler these frames go to the endpoint, which counts them as not taken.
      if ((ethernet->ether_type == 0x8863 || ethernet->ether_type == 0x8864) && options_.pppoe != nullptr) {
        ++counters_.pppoe_frames;
        pppoe = options_.pppoe;
      } else {
        out = endpoint_.TakeFrame(*payload);
      }
    } else if (payload->empty() || (*payload)[0] >> 4 != 4) {
      ++counters_.not_ipv4;
      return;
    } else {
      out = endpoint_.TakePacket(*payload);
    }
    // Copied, since the payload is only a view into the caller's frame. PPPoE frames are recorded
    // as well; frames refused above are not.
    received_.emplace_back(payload->begin(), payload->end());
    // One record is added at a time, so dropping one is enough to hold the limit. A limit of 0
    // drops the new record at once.
    if (received_.size() > options_.record_limit) received_.pop_front();
  }
  // The access concentrator and the far end are called with our lock released.
  if (pppoe != nullptr) pppoe->OnFrame(link, frame);
  Send(out);
}

std::uint16_t Rfc2684Peer::Ping(const ip::Ipv4Address& target, std::size_t length) {
  std::uint16_t sequence = 0;
  std::vector<ip::Bytes> out;
  {
    core::LockGuard guard(lock_);
    // The bridged call gives an empty frame while an ARP request for the target is already out.
    // Send skips it, and the sequence number is returned all the same.
    out.push_back(IsBridged(mode_) ? endpoint_.PingFrame(target, length, &sequence)
                                   : endpoint_.PingPacket(target, length, &sequence));
  }
  Send(out);
  return sequence;
}

void Rfc2684Peer::SendPayload(std::span<const std::uint8_t> payload) { Send({ip::Bytes(payload.begin(), payload.end())}); }

Aal5Frame Rfc2684Peer::Frame(std::span<const std::uint8_t> payload) const {
  bool fcs = options_.send_fcs && mode_ == Rfc2684Mode::LlcBridged;
  Aal5Frame frame;
  frame.data = fcs ? kLlcBridgedFcs : Rfc2684Header(mode_);
  frame.data.insert(frame.data.end(), payload.begin(), payload.end());
  if (fcs) {
    // The FCS covers the Ethernet frame alone, not the LLC header, just as PayloadLocked checks
    // it.
    std::array<std::uint8_t, 4> check = ip::EthernetFcs(payload);
    frame.data.insert(frame.data.end(), check.begin(), check.end());
  }
  return frame;
}

void Rfc2684Peer::Send(const std::vector<ip::Bytes>& payloads) {
  for (const ip::Bytes& payload : payloads) {
    if (payload.empty()) continue;
    far_end_.QueueFrame(vc_, Frame(payload));
    // Taken anew for each frame, after the far end has been called without it.
    core::LockGuard guard(lock_);
    ++counters_.frames_sent;
  }
}

Rfc2684Counters Rfc2684Peer::counters() {
  core::LockGuard guard(lock_);
  Rfc2684Counters counters = counters_;
  // The endpoint keeps its own counters, so they are filled into the copy under the same lock to
  // give one consistent snapshot.
  counters.ip = endpoint_.counters();
  return counters;
}

std::vector<std::vector<std::uint8_t>> Rfc2684Peer::TakeReceived() {
  core::LockGuard guard(lock_);
  std::vector<std::vector<std::uint8_t>> out(received_.begin(), received_.end());
  received_.clear();
  return out;
}

}  // namespace velarion::sim::farend
