#pragma once

// The Ethernet adapter's two ends in a soak run: the far end's RFC 2684 peer on the circuit in
// the plan's `Rfc1483Mode`, and a protocol bound above the adapter that takes every frame the
// adapter indicates. The soak's marked frames travel as IPv4 packets (an ICMP echo reply that
// neither end's stack answers, the mark at the head of its data): bridged inside an Ethernet
// frame from the host's address to the peer's and back, routed as the bare packet. Each frame
// sent comes with the bytes that must arrive for it: the adapter pads a short bridged frame
// with zeros to 60 bytes, and makes up the Ethernet header of a routed frame it receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosts/wan_host.h"
#include "platform/core/lock.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/farend/rfc2684.h"

namespace velarion::soak {

class LanEnds final : public kernel::NdisEthernetProtocol {
 public:
  // The marked information of the largest frame: an IPv4 packet of 1500 bytes (MTUSize).
  static constexpr std::size_t kMaxInformation = 1500 - 20 - 8;
  // Where the mark begins in what arrives: behind the Ethernet, IPv4 and ICMP headers (the
  // routed modes' far end gets the packet alone).
  std::size_t MarkAtFarEnd() const;
  static constexpr std::size_t kMarkAtHost = 14 + 20 + 8;

  // The world's options for the Ethernet adapter in `mode`.
  static void Configure(host::WanHostOptions& options, std::uint32_t mode);
  // Puts the peer on the world's circuit and binds above the adapter; `seed` chooses whether
  // the peer of mode 0 sends the Ethernet FCS.
  LanEnds(host::WanHost& world, std::uint32_t mode, std::uint64_t seed);
  ~LanEnds() override;
  LanEnds(const LanEnds&) = delete;
  LanEnds& operator=(const LanEnds&) = delete;

  // Whether the adapter carries frames: running, in media connect, its packet filter set (a new
  // adapter starts with none, so it is set here as a protocol does once bound) and its address
  // known. Asked only while the device is there and awake.
  bool Carrying();

  struct Frame {
    std::vector<std::uint8_t> sent;      // what goes in
    std::vector<std::uint8_t> expected;  // what must come out at the other end
  };
  // An up frame for the adapter's Send, carrying `information`.
  Frame Up(std::span<const std::uint8_t> information) const;
  // The far end's peer sends a down frame carrying `information`; what the adapter must indicate.
  std::vector<std::uint8_t> SendDown(std::span<const std::uint8_t> information);
  // A down frame carrying `information` as the circuit carries it (header and payload), for a
  // broken copy the far end sends.
  std::vector<std::uint8_t> CircuitFrame(std::span<const std::uint8_t> information) const;

  // What the far end's peer took (behind the encapsulation header) and what the adapter
  // indicated (header and lookahead), since the last call.
  std::vector<std::vector<std::uint8_t>> TakeFarEnd();
  std::vector<std::vector<std::uint8_t>> TakeIndicated() VEL_EXCLUDES(lock_);

  // The peer's counters of refused frames, summed.
  std::uint64_t Refused();
  // The peer's counters by name, for the soak's check that none goes back.
  void Counters(const std::function<void(const std::string&, std::uint64_t)>& counter);

  // ---- kernel::NdisEthernetProtocol ----
  void IndicateStatus(NDIS_STATUS status, std::span<const std::byte> buffer) override;
  void IndicateReceive(NDIS_HANDLE receive_context, std::span<const std::byte> header,
                       std::span<const std::byte> lookahead, UINT packet_size) override VEL_EXCLUDES(lock_);
  void IndicateReceiveComplete() override;

 private:
  bool Bridged() const { return mode_ < 2; }
  std::vector<std::uint8_t> Packet(std::span<const std::uint8_t> information, bool up) const;

  host::WanHost& world_;
  const std::uint32_t mode_;
  std::shared_ptr<sim::farend::Rfc2684Peer> peer_;
  sim::farend::Rfc2684PeerOptions peer_options_;
  std::optional<std::array<std::uint8_t, 6>> address_;  // the adapter's current address
  core::Lock lock_;
  std::deque<std::vector<std::uint8_t>> indicated_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::soak
