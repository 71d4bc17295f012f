/*
 * Builds and parses the Ethernet, ARP and ICMP echo formats that the simulated hosts exchange.
 * Builders return buffers of their own, while parsers check sizes and fixed fields before reading
 * further and return nothing for what they do not accept. No state is kept between calls.
 * Multi-byte fields are big-endian, except that the Ethernet FCS is stored low byte first.
 */
#include "sim/ip/ip_frames.h"

#include <algorithm>

#include "platform/core/byte_order.h"
#include "platform/net/ipv4.h"

namespace velarion::sim::ip {

namespace {

constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::size_t kIpv4HeaderSize = 20;
constexpr std::size_t kIcmpEchoHeaderSize = 8;

net::Ipv4 Word(const Ipv4Address& address) { return core::LoadBe32(address.data()); }

// Does not check bounds: callers must have made sure that N bytes follow the offset.
template <std::size_t N>
std::array<std::uint8_t, N> Take(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

}  // namespace

Bytes BuildEthernetFrame(const MacAddress& destination, const MacAddress& source, std::uint16_t ether_type,
                         std::span<const std::uint8_t> payload, bool pad) {
  Bytes frame(destination.begin(), destination.end());
  frame.insert(frame.end(), source.begin(), source.end());
  frame.push_back(static_cast<std::uint8_t>(ether_type >> 8));
  frame.push_back(static_cast<std::uint8_t>(ether_type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  // An ARP frame of 14 + 28 = 42 bytes gets 18 zero bytes to reach 60. The FCS is not part of this
  // size.
  if (pad && frame.size() < kEthernetMinimumFrame) frame.resize(kEthernetMinimumFrame, 0);
  return frame;
}

std::optional<EthernetFrame> ParseEthernetFrame(std::span<const std::uint8_t> frame) {
  if (frame.size() < kEthernetHeaderSize) return std::nullopt;
  EthernetFrame out;
  out.destination = Take<6>(frame, 0);
  out.source = Take<6>(frame, 6);
  out.ether_type = core::LoadBe16(frame.data() + 12);
  // A view into the caller's bytes, with any padding still at its end. The parsers of the inner
  // packets have to cope with that.
  out.payload = frame.subspan(kEthernetHeaderSize);
  return out;
}

bool IsGroupAddress(const MacAddress& address) { return (address[0] & 0x01) != 0; }

// The standard CRC-32, taken low bit first, starting from all ones and inverted at the end. The
// ASCII digits 123456789 give 0xCBF43926, returned as 26 39 F4 CB.
std::array<std::uint8_t, 4> EthernetFcs(std::span<const std::uint8_t> frame) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : frame) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  std::array<std::uint8_t, 4> out{};
  core::StoreLe32(out.data(), crc);
  return out;
}

Bytes BuildArp(const ArpPacket& packet) {
  // Hardware type Ethernet, protocol IPv4, address lengths 6 and 4. The operation is written as a
  // zero byte and its low byte, so it must fit in 8 bits.
  Bytes out = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, static_cast<std::uint8_t>(packet.operation)};
  out.insert(out.end(), packet.sender_mac.begin(), packet.sender_mac.end());
  out.insert(out.end(), packet.sender_ip.begin(), packet.sender_ip.end());
  out.insert(out.end(), packet.target_mac.begin(), packet.target_mac.end());
  out.insert(out.end(), packet.target_ip.begin(), packet.target_ip.end());
  return out;
}

std::optional<ArpPacket> ParseArp(std::span<const std::uint8_t> packet) {
  // Longer input is accepted, because a padded frame leaves zeros behind the ARP packet.
  if (packet.size() < kArpPacketSize) return std::nullopt;
  if (core::LoadBe16(packet.data()) != 1 || core::LoadBe16(packet.data() + 2) != kEtherTypeIpv4 || packet[4] != 6 ||
      packet[5] != 4) {
    return std::nullopt;
  }
  ArpPacket out;
  out.operation = core::LoadBe16(packet.data() + 6);
  out.sender_mac = Take<6>(packet, 8);
  out.sender_ip = Take<4>(packet, 14);
  out.target_mac = Take<6>(packet, 18);
  out.target_ip = Take<4>(packet, 24);
  return out;
}

Bytes BuildIcmpEcho(const IcmpEcho& echo) {
  Bytes icmp(kIcmpEchoHeaderSize);
  icmp[0] = echo.type;
  core::StoreBe16(icmp.data() + 4, echo.identifier);
  core::StoreBe16(icmp.data() + 6, echo.sequence);
  icmp.insert(icmp.end(), echo.data.begin(), echo.data.end());
  // The sum must be taken after the data is in and while the checksum field is still zero, as the
  // buffer was created.
  core::StoreBe16(icmp.data() + 2, net::InternetChecksum(icmp));
  Bytes packet = net::Ipv4Packet(Word(echo.source), Word(echo.destination), kProtocolIcmp, 64, icmp);
  return packet;
}

std::optional<IcmpEcho> ParseIcmpEcho(std::span<const std::uint8_t> packet) {
  // 0x45 means version 4 and a header of five 32-bit words. Packets with IP options are refused,
  // which lets the ICMP part start at the fixed offset 20.
  if (packet.size() < kIpv4HeaderSize || packet[0] != 0x45) return std::nullopt;
  std::size_t total = core::LoadBe16(packet.data() + 2);
  // The total length may be below the size given, as with padding: one data byte makes 20 + 8 + 1
  // = 29, while a 60-byte frame carries 46. Only the first 29 are then used.
  if (total < kIpv4HeaderSize + kIcmpEchoHeaderSize || total > packet.size()) return std::nullopt;
  // More fragments, or an offset: not a whole packet.
  if ((core::LoadBe16(packet.data() + 6) & 0x3FFF) != 0 || packet[9] != kProtocolIcmp) return std::nullopt;
  // Summed with its stored checksum included, an intact header gives 0. The ICMP part is checked
  // in the same way below.
  if (net::InternetChecksum(packet.first(kIpv4HeaderSize)) != 0) return std::nullopt;
  std::span<const std::uint8_t> icmp = packet.subspan(kIpv4HeaderSize, total - kIpv4HeaderSize);
  if (net::InternetChecksum(icmp) != 0) return std::nullopt;
  if (icmp[0] != kIcmpEchoRequest && icmp[0] != kIcmpEchoReply) return std::nullopt;
  if (icmp[1] != 0) return std::nullopt;
  IcmpEcho out;
  out.source = Take<4>(packet, 12);
  out.destination = Take<4>(packet, 16);
  out.type = icmp[0];
  out.identifier = core::LoadBe16(icmp.data() + 4);
  out.sequence = core::LoadBe16(icmp.data() + 6);
  out.data.assign(icmp.begin() + kIcmpEchoHeaderSize, icmp.end());
  return out;
}

}  // namespace velarion::sim::ip
