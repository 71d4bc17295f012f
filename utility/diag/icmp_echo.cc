/*
 * Builds an ICMP echo request and judges received packets, working on bytes alone.
 * BuildEchoRequest fills the message and has IcmpChecksum sum it; CheckEchoReply ties a reply to
 * its request by source address and identifier, and EchoReplyCheckText words the reason for a
 * rejection.
 */
#include "utility/diag/icmp_echo.h"

#include "platform/core/byte_order.h"

std::array<BYTE, kEchoRequestSize> BuildEchoRequest(WORD identifier, DWORD send_time) {
  std::array<BYTE, kEchoRequestSize> request{};
  request[0] = 8;
  request[1] = 0;
  velarion::core::StoreLe16(&request[4], identifier);
  velarion::core::StoreLe16(&request[6], 0);
  velarion::core::StoreLe32(&request[8], send_time);
  for (std::size_t i = 12; i < request.size(); ++i) request[i] = kEchoDataByte;
  // This comes last: the sum needs the final bytes and a checksum field that is still zero.
  velarion::core::StoreLe16(&request[2], IcmpChecksum(request));
  return request;
}

WORD IcmpChecksum(std::span<const BYTE> message) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < message.size(); i += 2) sum += velarion::core::LoadLe16(&message[i]);
  if (i < message.size()) sum += message[i];
  // Two folds are enough: 0x1FFFF becomes 0x10000, then 0x10001, whose low word 1 includes the
  // last carry.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<WORD>(~sum);
}

EchoReplyCheck CheckEchoReply(std::span<const BYTE> packet, DWORD target, WORD identifier) {
  if (packet.empty()) return EchoReplyCheck::TooShort;
  // The low four bits count 32-bit words: 0x45 gives 20 bytes, so the packet needs at least 32.
  std::size_t header_length = 4u * (packet[0] & 0x0F);
  if (header_length < 20 || packet.size() < header_length + 12) return EchoReplyCheck::TooShort;
  std::span<const BYTE> message = packet.subspan(header_length);
  if (message[0] != 0) return EchoReplyCheck::NotEchoReply;
  if (velarion::core::LoadBe32(&packet[12]) != target) return EchoReplyCheck::NotFromTarget;
  if (velarion::core::LoadLe16(&message[4]) != identifier) return EchoReplyCheck::NotForThisProcess;
  return EchoReplyCheck::Accepted;
}

const char* EchoReplyCheckText(EchoReplyCheck check) {
  switch (check) {
    case EchoReplyCheck::Accepted:
      return "";
    case EchoReplyCheck::TooShort:
      return "insufficient bytes received";
    case EchoReplyCheck::NotEchoReply:
      return "not an echo reply";
    case EchoReplyCheck::NotFromTarget:
      return "not from the target";
    case EchoReplyCheck::NotForThisProcess:
      return "packet not for this process";
  }
  return "";
}
