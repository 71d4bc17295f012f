#pragma once

// The few frames both ends of an Ethernet-over-ATM circuit speak in the simulated world: the
// IEEE 802.3 MAC header, RFC 826 ARP for IPv4, and RFC 792 ICMP echo in an IPv4 packet. They are
// built and taken apart here, every length and checksum checked before a field is used, for
// the host's stack above the adapter and for the far end's RFC 2684 peer; the driver shares none
// of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velarion::sim::ip {

using Bytes = std::vector<std::uint8_t>;
using MacAddress = std::array<std::uint8_t, 6>;
using Ipv4Address = std::array<std::uint8_t, 4>;

inline constexpr MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherTypeArp = 0x0806;
inline constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
inline constexpr std::size_t kEthernetHeaderSize = 14;
inline constexpr std::size_t kEthernetMinimumFrame = 60;  // without the FCS
inline constexpr std::size_t kArpPacketSize = 28;

inline constexpr std::uint16_t kArpRequest = 1;
inline constexpr std::uint16_t kArpReply = 2;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;

struct EthernetFrame {
  MacAddress destination{};
  MacAddress source{};
  std::uint16_t ether_type = 0;
  std::span<const std::uint8_t> payload;  // whatever follows the header, padding included
};
// The header and the payload behind it; padded with zeros to 60 bytes when `pad` is set.
Bytes BuildEthernetFrame(const MacAddress& destination, const MacAddress& source, std::uint16_t ether_type,
                         std::span<const std::uint8_t> payload, bool pad = true);
// Empty for fewer than 14 bytes.
std::optional<EthernetFrame> ParseEthernetFrame(std::span<const std::uint8_t> frame);
bool IsGroupAddress(const MacAddress& address);

// The IEEE 802.3 frame check sequence of a frame without it (reflected CRC-32, preset and
// result complemented), as it goes on the wire behind the frame: least significant byte first.
std::array<std::uint8_t, 4> EthernetFcs(std::span<const std::uint8_t> frame);

struct ArpPacket {
  std::uint16_t operation = kArpRequest;
  MacAddress sender_mac{};
  Ipv4Address sender_ip{};
  MacAddress target_mac{};
  Ipv4Address target_ip{};
};
Bytes BuildArp(const ArpPacket& packet);
// Only Ethernet hardware and IPv4 protocol addresses of their usual sizes are taken.
std::optional<ArpPacket> ParseArp(std::span<const std::uint8_t> packet);

struct IcmpEcho {
  Ipv4Address source{};
  Ipv4Address destination{};
  std::uint8_t type = kIcmpEchoRequest;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  Bytes data;
};
// The whole IPv4 packet (TTL 64) with both checksums.
Bytes BuildIcmpEcho(const IcmpEcho& echo);
// Taken only from a whole IPv4 packet without options or fragments, with good checksums,
// carrying an ICMP echo request or reply; trailing bytes beyond the IPv4 length are ignored.
std::optional<IcmpEcho> ParseIcmpEcho(std::span<const std::uint8_t> packet);

}  // namespace velarion::sim::ip
