#pragma once

// The host's own stack above an 802.3 miniport, bound on the NDIS host's protocol seam in the
// place of the system's TCP/IP: one IPv4 address on the adapter's MAC address, ARP (it answers
// requests for its address and learns from what it sees) and ICMP echo (it answers requests and
// counts the replies to its own). Nothing else is taken: other frames are counted and left.
//
//   HostIpStack stack(host, adapter_mac, {10, 0, 0, 1});
//   host.SetEthernetProtocol(&stack);
//   stack.Ping({10, 0, 0, 2});   // an ARP request first when the address is not known yet
//   ... stack.counters().echo_replies == 1

#include <cstdint>
#include <vector>

#include "platform/core/lock.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/ip/ip_endpoint.h"

namespace velarion::sim::ip {

struct HostIpCounters {
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t sends_failed = 0;    // the miniport refused the send
  std::uint64_t transfers_failed = 0;  // the rest of a frame could not be copied
  std::uint64_t media_connects = 0;  // NDIS_STATUS_MEDIA_CONNECT indications
  std::uint64_t media_disconnects = 0;
  EndpointCounters ip;
};

class HostIpStack final : public kernel::NdisEthernetProtocol {
 public:
  HostIpStack(kernel::NdisHost& host, MacAddress mac, Ipv4Address address, std::uint16_t identifier = 0x4856);
  HostIpStack(const HostIpStack&) = delete;
  HostIpStack& operator=(const HostIpStack&) = delete;

  void IndicateStatus(NDIS_STATUS status, std::span<const std::byte> buffer) override VEL_EXCLUDES(lock_);
  void IndicateReceive(NDIS_HANDLE receive_context, std::span<const std::byte> header,
                       std::span<const std::byte> lookahead, UINT packet_size) override VEL_EXCLUDES(lock_);
  void IndicateReceiveComplete() override {}

  // An echo request of `length` data bytes to `target`; it waits for the target's ARP reply
  // when the address is not known yet. Returns its sequence number.
  std::uint16_t Ping(const Ipv4Address& target, std::size_t length = 32) VEL_EXCLUDES(lock_);

  HostIpCounters counters() VEL_EXCLUDES(lock_);
  // The sequence numbers of the replies to our requests, as they came.
  std::vector<std::uint16_t> echo_replies() VEL_EXCLUDES(lock_);

 private:
  void Send(const Bytes& frame) VEL_EXCLUDES(lock_);

  kernel::NdisHost& host_;
  core::Lock lock_;
  IpEndpoint endpoint_ VEL_GUARDED_BY(lock_);
  HostIpCounters counters_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::sim::ip
