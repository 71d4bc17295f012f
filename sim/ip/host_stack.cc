/*
 * Runs a small IPv4 host on top of an NDIS miniport. Indicated frames are put together into one
 * buffer and given to the endpoint under the lock, and its answers are sent once the lock is free.
 * Pings take the same way out, and each send result is counted afterwards under the lock again.
 */
#include "sim/ip/host_stack.h"

#include <cstring>

namespace velarion::sim::ip {

HostIpStack::HostIpStack(kernel::NdisHost& host, MacAddress mac, Ipv4Address address, std::uint16_t identifier)
    : host_(host), endpoint_(mac, address, identifier, false) {}

void HostIpStack::IndicateStatus(NDIS_STATUS status, std::span<const std::byte>) {
  core::LockGuard guard(lock_);
  if (status == NDIS_STATUS_MEDIA_CONNECT) ++counters_.media_connects;
  if (status == NDIS_STATUS_MEDIA_DISCONNECT) ++counters_.media_disconnects;
}

void HostIpStack::IndicateReceive(NDIS_HANDLE receive_context, std::span<const std::byte> header,
                                  std::span<const std::byte> lookahead, UINT packet_size) {
  std::vector<std::byte> frame(header.begin(), header.end());
  // The packet size leaves out the header: a 14-byte header with a packet size of 46 makes a
  // 60-byte frame. Lookahead beyond the packet size is ignored.
  if (lookahead.size() >= packet_size) {
    frame.insert(frame.end(), lookahead.begin(), lookahead.begin() + packet_size);
  } else {
    // The rest of the frame is copied while the indication lasts, as a protocol does.
    std::vector<std::byte> rest;
    // The copy starts at offset 0 and spans the whole packet, so the lookahead is not added as
    // well, which would double its bytes.
    if (host_.TransferData(receive_context, 0, packet_size, &rest) != NDIS_STATUS_SUCCESS) {
      core::LockGuard guard(lock_);
      ++counters_.transfers_failed;
      return;
    }
    frame.insert(frame.end(), rest.begin(), rest.end());
  }
  std::vector<Bytes> out;
  {
    core::LockGuard guard(lock_);
    ++counters_.frames_received;
    out = endpoint_.TakeFrame(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()));
  }
  // Sent with the lock released: the miniport may indicate again from inside the send.
  for (const Bytes& answer : out) Send(answer);
}

std::uint16_t HostIpStack::Ping(const Ipv4Address& target, std::size_t length) {
  Bytes frame;
  std::uint16_t sequence = 0;
  {
    core::LockGuard guard(lock_);
    frame = endpoint_.PingFrame(target, length, &sequence);
  }
  Send(frame);
  return sequence;
}

void HostIpStack::Send(const Bytes& frame) {
  // An empty frame means that the ping waits for an ARP reply already asked for.
  if (frame.empty()) return;
  NDIS_STATUS status = host_.Send(std::as_bytes(std::span(frame)));
  core::LockGuard guard(lock_);
  // A pending send has been accepted by the miniport, so it counts as sent.
  if (status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING) {
    ++counters_.frames_sent;
  } else {
    ++counters_.sends_failed;
  }
}

HostIpCounters HostIpStack::counters() {
  core::LockGuard guard(lock_);
  HostIpCounters counters = counters_;
  counters.ip = endpoint_.counters();
  return counters;
}

// Returns a copy, because the endpoint hands out a reference to a list that changes under the
// lock. The list is not cleared, so later calls repeat earlier replies.
std::vector<std::uint16_t> HostIpStack::echo_replies() {
  core::LockGuard guard(lock_);
  return endpoint_.replies();
}

}  // namespace velarion::sim::ip
