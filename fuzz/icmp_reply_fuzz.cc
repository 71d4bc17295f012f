// Checks arbitrary bytes as the reply a raw ICMP socket hands the ping: the check must give a
// result without reading past the data (the input is copied into a buffer of its exact size,
// so the address sanitizer sees any overread), and accept only a packet long enough for an
// echo reply's fields.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utility/diag/icmp_echo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const DWORD target = static_cast<DWORD>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
  const WORD identifier = static_cast<WORD>(data[4] | data[5] << 8);
  std::vector<BYTE> packet(data + 6, data + size);
  EchoReplyCheck check = CheckEchoReply(packet, target, identifier);
  if (check == EchoReplyCheck::Accepted) {
    std::size_t header = 4u * (packet[0] & 0x0F);
    if (header < 20 || packet.size() < header + 12 || packet[header] != 0) std::abort();
  }
  return 0;
}
