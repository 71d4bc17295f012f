/*
 * Builds an IPv4 packet in one buffer: the header fields first, then the checksum over those 20
 * bytes, then the payload behind them.
 */
#include "platform/net/ipv4.h"

#include <algorithm>

namespace velarion::net {

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero: 0x12 adds 0x1200.
  if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back() << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> Ipv4Packet(Ipv4 from, Ipv4 to, std::uint8_t protocol, std::uint8_t ttl,
                                     std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet(20 + payload.size());
  // The length field has 16 bits, so the total stops at 0xFFFF instead of wrapping round to a
  // small number.
  std::size_t total = std::min<std::size_t>(packet.size(), 0xFFFF);
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet[8] = ttl;
  packet[9] = protocol;
  for (int i = 0; i < 4; ++i) {
    packet[12 + i] = static_cast<std::uint8_t>(from >> (24 - 8 * i));
    packet[16 + i] = static_cast<std::uint8_t>(to >> (24 - 8 * i));
  }
  // Bytes 10 and 11 must still be zero here, since they lie inside the summed header.
  std::uint16_t checksum = InternetChecksum(std::span(packet).first(20));
  packet[10] = static_cast<std::uint8_t>(checksum >> 8);
  packet[11] = static_cast<std::uint8_t>(checksum);
  std::copy(payload.begin(), payload.end(), packet.begin() + 20);
  return packet;
}

}  // namespace velarion::net
