#pragma once

// IPv4 packets as the network's back ends make them (RFC 791), and the Internet checksum
// (RFC 1071) over bytes taken as big-endian words.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/net/network.h"

namespace velarion::net {

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);
// A 20-byte header with its checksum, then the payload.
std::vector<std::uint8_t> Ipv4Packet(Ipv4 from, Ipv4 to, std::uint8_t protocol, std::uint8_t ttl,
                                     std::span<const std::uint8_t> payload);

// Winsock's error numbers, for back ends that cannot include the Winsock header.
inline constexpr int kWsaAccess = 10013;
inline constexpr int kWsaInvalid = 10022;
inline constexpr int kWsaTooMany = 10024;
inline constexpr int kWsaMessageSize = 10040;
inline constexpr int kWsaNoOption = 10042;
inline constexpr int kWsaNoProtocol = 10043;
inline constexpr int kWsaAddressInUse = 10048;
inline constexpr int kWsaAddressNotAvailable = 10049;
inline constexpr int kWsaNetworkDown = 10050;
inline constexpr int kWsaNetworkUnreachable = 10051;
inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaNoBuffers = 10055;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaHostUnreachable = 10065;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
// Winsock's socket-level options a back end serves itself.
inline constexpr int kLevelSocket = 0xFFFF;
inline constexpr int kOptionReuseAddress = 0x0004;
inline constexpr int kOptionBroadcast = 0x0020;
// IPPROTO_IP options for UDP multicast, by the numbers of Winsock's version 2 headers.
inline constexpr int kLevelIp = 0;
inline constexpr int kOptionMulticastInterface = 9;
inline constexpr int kOptionMulticastTtl = 10;
inline constexpr int kOptionMulticastLoop = 11;
inline constexpr int kOptionAddMembership = 12;
inline constexpr int kOptionDropMembership = 13;

}  // namespace velarion::net
