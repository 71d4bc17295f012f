// Answer payloads from the network into every decoder of the Ethernet modem's records: a
// payload too short for its record is refused and leaves the record as it was; one that is
// long enough never makes a decoder read past it (the sanitizers see to that, since the
// payload is copied into a buffer of exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/core/brg_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> payload(data, data + size);
  BRG_STATUS status;
  status.State = 99;
  if (!BrgDecodeStatus(payload, status) && status.State != 99) std::abort();
  if (BrgDecodeStatus(payload, status) && (status.State < 0 || status.State > 6 || status.FailureCode > 5)) std::abort();
  BRG_CONFIGURATION configuration;
  configuration.Vpi = 0x55;
  if (!BrgDecodeConfiguration(payload, configuration) && configuration.Vpi != 0x55) std::abort();
  BRG_MODEM_INFO info;
  if (BrgDecodeModemInfo(payload, info) && (std::strlen(info.Model) > 12 || std::strlen(info.SerialNumber) > 32)) {
    std::abort();
  }
  BRG_PARAMETER_BLOCK block;
  if (BrgDecodeParameterBlock(payload, block) && block.ToneCount > kBrgMaxTones) std::abort();
  if (size >= 6) {
    std::uint8_t host[6];
    std::memcpy(host, data, 6);
    BrgIsProbeAnswer(payload, host);
  }
  return 0;
}
