/*
 * Answers ARP and ICMP echo for one address, and builds echo requests of its own. An echo to a
 * neighbour whose MAC is unknown is held back while an ARP request goes out, and any ARP packet
 * taken from that neighbour releases it. Bridged and routed traffic share the same echo handling;
 * only the Ethernet wrapping differs. Nothing is sent from here: callers must send the frames or
 * packets they get back.
 */
#include "sim/ip/ip_endpoint.h"

namespace velarion::sim::ip {

IpEndpoint::IpEndpoint(MacAddress mac, Ipv4Address address, std::uint16_t identifier, bool pad)
    : mac_(mac), address_(address), identifier_(identifier), pad_(pad) {}

Bytes IpEndpoint::Frame(const MacAddress& destination, std::uint16_t ether_type,
                        std::span<const std::uint8_t> payload) const {
  return BuildEthernetFrame(destination, mac_, ether_type, payload, pad_);
}

std::vector<Bytes> IpEndpoint::TakeFrame(std::span<const std::uint8_t> bytes) {
  std::vector<Bytes> out;
  std::optional<EthernetFrame> frame = ParseEthernetFrame(bytes);
  if (!frame || (frame->destination != mac_ && frame->destination != kBroadcast)) {
    ++counters_.not_taken;
    return out;
  }
  if (frame->ether_type == kEtherTypeIpv4) {
    if (std::optional<Bytes> answer = TakeEcho(frame->payload)) {
      // The answer goes back to the MAC the request came from, so it needs no neighbour entry.
      out.push_back(Frame(frame->source, kEtherTypeIpv4, *answer));
    }
    return out;
  }
  std::optional<ArpPacket> arp = frame->ether_type == kEtherTypeArp ? ParseArp(frame->payload) : std::nullopt;
  if (!arp) {
    ++counters_.not_taken;
    return out;
  }
  // Learned from requests and replies alike, whichever address they ask for. A later packet
  // replaces the earlier MAC.
  neighbours_[arp->sender_ip] = arp->sender_mac;
  // A multimap keeps equal keys in insertion order, so held echoes leave in sequence. Three pings
  // to an unknown target return one ARP request and two empty frames; the ARP reply then yields
  // all three echoes.
  auto range = waiting_.equal_range(arp->sender_ip);
  for (auto it = range.first; it != range.second; ++it) {
    out.push_back(Frame(arp->sender_mac, kEtherTypeIpv4, it->second));
  }
  waiting_.erase(range.first, range.second);
  if (arp->operation == kArpRequest && arp->target_ip == address_) {
    ++counters_.arp_answered;
    out.push_back(Frame(arp->sender_mac, kEtherTypeArp,
                                     BuildArp({kArpReply, mac_, address_, arp->sender_mac, arp->sender_ip})));
  }
  return out;
}

std::vector<Bytes> IpEndpoint::TakePacket(std::span<const std::uint8_t> packet) {
  std::vector<Bytes> out;
  if (std::optional<Bytes> answer = TakeEcho(packet)) out.push_back(std::move(*answer));
  return out;
}

std::optional<Bytes> IpEndpoint::TakeEcho(std::span<const std::uint8_t> packet) {
  std::optional<IcmpEcho> echo = ParseIcmpEcho(packet);
  if (!echo || echo->destination != address_) {
    ++counters_.not_taken;
    return std::nullopt;
  }
  if (echo->type == kIcmpEchoRequest) {
    ++counters_.echo_answered;
    IcmpEcho reply = *echo;
    reply.type = kIcmpEchoReply;
    // Identifier, sequence and data stay as they came, since the requester matches the reply by
    // them.
    std::swap(reply.source, reply.destination);
    return BuildIcmpEcho(reply);
  }
  if (echo->identifier == identifier_) {
    ++counters_.echo_replies;
    replies_.push_back(echo->sequence);
  } else {
    ++counters_.not_taken;
  }
  return std::nullopt;
}

Bytes IpEndpoint::Echo(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence) {
  *sequence = next_sequence_++;
  IcmpEcho echo{address_, target, kIcmpEchoRequest, identifier_, *sequence, Bytes(length)};
  // The data runs from 'a' to 'w' and starts over: byte 22 is 'w', byte 23 is 'a' again, and a
  // 32-byte ping ends in 'i'.
  for (std::size_t i = 0; i < length; ++i) echo.data[i] = static_cast<std::uint8_t>('a' + i % 23);
  return BuildIcmpEcho(echo);
}

Bytes IpEndpoint::PingPacket(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence) {
  return Echo(target, length, sequence);
}

Bytes IpEndpoint::PingFrame(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence) {
  Bytes packet = Echo(target, length, sequence);
  auto known = neighbours_.find(target);
  if (known != neighbours_.end()) return Frame(known->second, kEtherTypeIpv4, packet);
  // One request asks for an address, however many packets wait for it.
  bool asked = waiting_.count(target) != 0;
  // Must follow the count above, which would otherwise find this very packet and keep the ARP
  // request from going out.
  waiting_.emplace(target, std::move(packet));
  if (asked) return {};
  return Frame(kBroadcast, kEtherTypeArp, BuildArp({kArpRequest, mac_, address_, {}, target}));
}

}  // namespace velarion::sim::ip
