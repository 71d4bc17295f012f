// The Ethernet modem's transaction as the utility's client sees it: one request sent to the
// group, then whatever datagrams the network brings, at any moments, from the modem's address
// or another, of any length and content (answers, echoes, late answers, someone else's traffic)
// and silences that run the receive into its time-outs. Whatever comes, the request is sent
// once with the next sequence number, the transaction ends within its 3 virtual seconds with one
// of its results, and an answer is taken only from the modem's address when it is an
// acknowledgement or a refusal of this request (its opcode, its sequence and both addresses);
// an acknowledgement hands back no more payload than arrived and than its length field says, and
// no less than the caller needs.
//
// Input: the request (opcode, sub-code, the payload bytes the caller needs, a payload length),
// then datagrams, each a control byte (bit 0: from another address; bit 1: the request's
// addresses, opcode and sequence written over its first bytes, so that answers are reached), a
// delay byte (tens of virtual milliseconds after the one before), a length byte and its bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/machine.h"
#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "platform/win32/modules.h"
#include "sim/pcnet/scripted_network.h"
#include "tests/support/standalone_kernel.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_protocol.h"

namespace {

namespace net = velarion::net;
namespace pcnet = velarion::pcnet;
using namespace std::chrono_literals;

constexpr net::Ipv4 kPcAddress = 0xC0A80102;     // 192.168.1.2
constexpr net::Ipv4 kModemAddress = 0xC0A80101;  // 192.168.1.1
constexpr net::Ipv4 kOtherAddress = 0xC0A80163;  // 192.168.1.99
constexpr net::Ipv4 kGroup = 0xEA010409;         // 234.1.4.9
constexpr std::uint8_t kHostMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
constexpr std::uint8_t kModemMac[6] = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};

struct Environment {
  velarion::testing::StandaloneKernel machine{"brg-transaction-fuzz"};
  std::shared_ptr<pcnet::ScriptedNetwork> network;
  Environment() {
    velarion::core::Machine& current = machine.kernel().machine();
    network = std::make_shared<pcnet::ScriptedNetwork>(current.clock());
    net::AttachNetwork(current, network);
    velarion::win32::ResetModules();
    net::InstallNetworkModules({});
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) std::abort();
  }
  velarion::core::Clock& clock() { return machine.kernel().machine().clock(); }
};

// A session as discovery leaves it, with a fresh socket (nothing of the last input left in it).
void OpenSession() {
  CvlBRGClearState();
  BrgSetDefaults();
  BRG_STATE* state = BrgState();
  if (!CvlBRGOpenSocket(&state->Socket, "192.168.1.2")) std::abort();
  std::memcpy(state->HostMac[0], kHostMac, 6);
  std::memcpy(state->ModemMac[0], kModemMac, 6);
  state->ModemAddress = htonl(kModemAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size < 4) return 0;
  const std::uint8_t opcode = data[0];
  const std::uint8_t sub_code = data[1];
  const std::size_t needed = data[2] % 64;
  const std::size_t sent_length = data[3] % 64;
  data += 4;
  size -= 4;
  OpenSession();
  BRG_STATE* state = BrgState();
  const std::uint8_t sequence = state->Sequence;

  // What the network brings, scheduled before the request goes out. A datagram's length is
  // eight times its length byte (past the largest answer, too); bytes past the input are 0.
  velarion::core::Duration delay{0};
  while (size >= 3) {
    const std::uint8_t control = data[0];
    delay += std::chrono::milliseconds(10 * data[1]);
    const std::size_t declared = data[2] * 8u;
    const std::size_t taken = std::min(declared, size - 3);
    std::vector<std::uint8_t> bytes(data + 3, data + 3 + taken);
    bytes.resize(declared, 0);
    data += 3 + taken;
    size -= 3 + taken;
    if ((control & 2) != 0 && bytes.size() >= kBrgHeaderSize) {
      std::memcpy(bytes.data(), kHostMac, 6);
      std::memcpy(bytes.data() + 6, kModemMac, 6);
      bytes[13] = opcode;
      bytes[19] = sequence;
    }
    const net::Ipv4 from = (control & 1) != 0 ? kOtherAddress : kModemAddress;
    environment.network->DeliverMulticast(kPcAddress, {{from, kBrgPort}, {kGroup, kBrgPort}, std::move(bytes)},
                                          delay);
  }

  std::vector<std::uint8_t> payload(sent_length, 0x5A);
  std::uint8_t answer[kBrgMaxDatagram];
  BRG_ANSWER record;
  record.Refused = 7;
  const std::uint8_t* answer_payload = nullptr;
  std::size_t answer_payload_size = 0;
  const velarion::core::Instant start = environment.clock().Now();
  const int result = BrgRequest(state->Socket, 0, opcode, sub_code, 0, payload.data(), sent_length,
                                static_cast<std::uint16_t>(sent_length), needed, answer, record, &answer_payload,
                                &answer_payload_size);
  const velarion::core::Duration took = environment.clock().Now() - start;

  if (result != kBrgOk && result != kBrgNoAnswer && result != kBrgReceiveError) std::abort();
  if (took > 3000ms) std::abort();
  if (state->Sequence != static_cast<std::uint8_t>(sequence + 1)) std::abort();
  if (result == kBrgOk) {
    // An answer was taken: this request's, from both addresses, acknowledged or refused.
    if (answer[13] != opcode || answer[19] != sequence) std::abort();
    if (std::memcmp(answer, kHostMac, 6) != 0 || std::memcmp(answer + 6, kModemMac, 6) != 0) std::abort();
    if (answer[14] != kBrgStatusAcknowledged && answer[14] != kBrgStatusRefused) std::abort();
  }
  if (result == kBrgOk && answer[14] == kBrgStatusRefused && record.Refused != 1) std::abort();
  if (result == kBrgOk && answer[14] == kBrgStatusAcknowledged) {
    if (record.Refused != 0 || answer_payload != answer + kBrgHeaderSize) std::abort();
    const std::size_t field = static_cast<std::size_t>(answer[17]) << 8 | answer[18];
    if (answer_payload_size < needed || answer_payload_size > field ||
        answer_payload_size > kBrgMaxDatagram - kBrgHeaderSize) {
      std::abort();
    }
  }
  // What is still on its way arrives before the next input opens its own socket.
  if (delay > took) environment.clock().Sleep(delay - took + 10ms);
  return 0;
}
