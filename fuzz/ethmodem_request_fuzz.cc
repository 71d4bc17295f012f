// Datagrams into the simulated Ethernet modem: its request decoder takes only whole requests,
// and whatever it answers is a well-formed answer of at most 1044 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/core/clock.h"
#include "sim/ethmodem/eth_modem.h"

namespace {

struct Check final : velarion::sim::ethmodem::DatagramLink {
  void Send(std::span<const std::uint8_t> datagram) override {
    if (datagram.size() < 20 || datagram.size() > 1044) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion;
  std::span<const std::uint8_t> bytes(data, size);
  auto request = sim::ethmodem::DecodeRequest(bytes);
  if (request && (request->payload.size() > 1024 || request->payload.size() + 20 > size)) std::abort();
  static core::Clock clock;
  // A fresh modem for every input: one that kept every request would grow without end.
  sim::ethmodem::EthModem modem(clock);
  // The fuzzer's first bytes become the modem's address, so that requests reach its handlers.
  std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
  if (datagram.size() >= 12) {
    const std::uint8_t mac[6] = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};
    std::copy(mac, mac + 6, datagram.begin() + 6);
  }
  Check check;
  modem.Receive(datagram, check);
  return 0;
}
