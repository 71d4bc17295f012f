// Parses arbitrary text as the driver's configuration file. The parse may fail only at an
// over-long line, and a text with no line of more than 1024 characters always succeeds.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "driver/files/data_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  AtmUsbSetWanCircuit(adapter.get());
  NDIS_STATUS status = CfgParseAdslConfigFile(data, static_cast<ULONG>(size), adapter.get());
  std::size_t longest = 0, run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    run = data[i] == '\n' ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  if ((status == NDIS_STATUS_SUCCESS) != (longest <= kDataFileLineMax)) std::abort();
  return 0;
}
