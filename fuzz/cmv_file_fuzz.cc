// Parses arbitrary text as the CMV text file; whatever it takes must be entries the line state
// machine can send: at most 22 of each kind, groups of four capital letters, addresses that fit
// a CMV's 16 bits.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "driver/files/data_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  AtmUsbSetWanCircuit(adapter.get());
  (void)CfgParseCmvFile(data, static_cast<ULONG>(size), adapter.get());
  const DriverDataFiles& files = adapter->Files;
  if (files.CmvEntryCount > kCmvFileEntryMax || files.MemoryWriteCount > kCmvFileEntryMax) std::abort();
  for (ULONG i = 0; i < files.CmvEntryCount; ++i) {
    const CMV_FILE_ENTRY& entry = files.CmvEntries[i];
    for (int c = 0; c < 4; ++c) {
      if (entry.Group[c] < 'A' || entry.Group[c] > 'Z') std::abort();
    }
    if (entry.Group[4] != '\0' || entry.Address > 65535) std::abort();
  }
  return 0;
}
