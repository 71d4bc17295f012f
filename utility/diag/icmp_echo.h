#pragma once

// The ICMP echo request the utility sends and the check of what comes back (RFC 792), kept
// apart from the socket so that the check can be fed any bytes.

#include <array>
#include <cstdint>
#include <span>

#include "platform/win32/win32_types.h"

// RFC 792 echo request: type 8, code 0, checksum, identifier, sequence number, then our own
// send time and 32 bytes of 0xE0. The identifier and send time are in the byte order of the
// machine the utility was written for (little-endian), on every host.
inline constexpr std::size_t kEchoRequestSize = 44;
inline constexpr BYTE kEchoDataByte = 0xE0;
std::array<BYTE, kEchoRequestSize> BuildEchoRequest(WORD identifier, DWORD send_time);

// RFC 1071: the message as 16-bit words in the machine's order, added with end-around carry,
// the one's complement stored in that order.
WORD IcmpChecksum(std::span<const BYTE> message);

enum class EchoReplyCheck {
  Accepted,
  TooShort,          // empty, a header length below 20, or less than header + 12 bytes
  NotEchoReply,      // ICMP type other than 0
  NotFromTarget,     // the IPv4 source is not the address the request went to
  NotForThisProcess, // another identifier
};

// Checks an IPv4 packet as a raw ICMP socket hands it out, the length before anything else.
// The target address is in host order (192.168.0.1 is 0xC0A80001).
EchoReplyCheck CheckEchoReply(std::span<const BYTE> packet, DWORD target, WORD identifier);
const char* EchoReplyCheckText(EchoReplyCheck check);
