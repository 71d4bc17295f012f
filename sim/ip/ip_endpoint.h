#pragma once

// One IPv4 address on one MAC address, as both ends of an Ethernet-over-ATM circuit play it in
// the simulated world: it answers ARP requests for its address and learns the senders of what it
// sees, answers ICMP echo requests to its address and counts the replies to its own (matched by
// identifier). Frames in and out are whole Ethernet frames (bridged) or bare IPv4 packets
// (routed); carrying them is the caller's. Not thread-safe: the caller holds its own lock.

#include <cstdint>
#include <map>
#include <vector>

#include "sim/ip/ip_frames.h"

namespace velarion::sim::ip {

struct EndpointCounters {
  std::uint64_t arp_answered = 0;   // requests for our address, answered
  std::uint64_t echo_answered = 0;  // echo requests to our address, answered
  std::uint64_t echo_replies = 0;   // replies to our own requests
  std::uint64_t not_taken = 0;      // another address, another type, or not well formed
};

class IpEndpoint {
 public:
  // `pad`: frames are padded to the Ethernet minimum here, as a station on the wire does; a
  // host's stack leaves that to its adapter.
  IpEndpoint(MacAddress mac, Ipv4Address address, std::uint16_t identifier, bool pad);

  // A received Ethernet frame: the frames to send in answer.
  std::vector<Bytes> TakeFrame(std::span<const std::uint8_t> frame);
  // A received IPv4 packet without a link header: the packets to send in answer.
  std::vector<Bytes> TakePacket(std::span<const std::uint8_t> packet);

  // An echo request of `length` data bytes to `target`, its sequence number in *sequence. As an
  // Ethernet frame: an ARP request instead when the target's MAC is not known yet, the echo
  // going once the reply came (nothing, when a request for it is out already). As a bare IPv4
  // packet: the echo itself.
  Bytes PingFrame(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence);
  Bytes PingPacket(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence);

  const EndpointCounters& counters() const { return counters_; }
  // The sequence numbers of the replies to our requests, as they came.
  const std::vector<std::uint16_t>& replies() const { return replies_; }

 private:
  // A received IPv4 packet: the answer to send, if any.
  std::optional<Bytes> TakeEcho(std::span<const std::uint8_t> packet);
  Bytes Echo(const Ipv4Address& target, std::size_t length, std::uint16_t* sequence);
  Bytes Frame(const MacAddress& destination, std::uint16_t ether_type, std::span<const std::uint8_t> payload) const;

  const MacAddress mac_;
  const Ipv4Address address_;
  const std::uint16_t identifier_;
  const bool pad_;
  std::map<Ipv4Address, MacAddress> neighbours_;
  std::multimap<Ipv4Address, Bytes> waiting_;  // echo packets waiting for their target's ARP reply
  std::uint16_t next_sequence_ = 1;
  EndpointCounters counters_;
  std::vector<std::uint16_t> replies_;
};

}  // namespace velarion::sim::ip
