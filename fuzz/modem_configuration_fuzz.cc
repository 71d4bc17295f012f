// Feeds arbitrary bytes to the USB layer's checks of the loaded modem's descriptors as they
// come off a read: the configuration, string descriptor 0 and the MAC string. The first byte
// splits the input between the configuration and the strings. Nothing may be read outside the
// bytes given (the sanitizers watch), and a configuration that passes must name a MAC string.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "driver/usb/usbparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t split = std::min<std::size_t>(size - 1, static_cast<std::size_t>(data[0]) * 8);
  // Exactly sized heap copies, so that a read past the end is caught.
  std::vector<std::uint8_t> configuration(data + 1, data + 1 + split);
  std::vector<std::uint8_t> text(data + 1 + split, data + size);
  UCHAR index = 0;
  if (UsbPhyCheckModemConfiguration(configuration.data(), static_cast<ULONG>(configuration.size()), &index) &&
      index == 0)
    std::abort();
  USHORT language = 0;
  UsbPhyFirstLanguage(text.data(), static_cast<ULONG>(text.size()), &language);
  UCHAR address[7];
  UsbPhyParseMacString(text.data(), static_cast<ULONG>(text.size()), address);
  return 0;
}
