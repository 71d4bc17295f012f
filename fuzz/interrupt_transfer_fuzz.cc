// Feeds arbitrary interrupt transfers to the USB layer's message step: a kept transfer is one
// long enough for its type, starts with 0x08, and gives a message with 20 in its length word.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/usb/usbparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> transfer(data, data + size);
  USHORT message[kInterruptMessageWords];
  if (!UsbPhyParseInterruptTransfer(transfer.data(), static_cast<ULONG>(transfer.size()), message)) return 0;
  std::size_t needed = message[0] == 1 ? 12 : 26;
  if (size < needed || transfer[0] != 0x08 || message[9] != 20) std::abort();
  return 0;
}
