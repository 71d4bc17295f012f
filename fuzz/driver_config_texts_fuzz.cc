// Registry texts as the configuration object reads them: any bytes, of any length the registry
// hands back into the 100- and 200-byte buffers, are terminated inside the buffer and read as a
// number or an identifier without reading past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/core/driver_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (DWORD buffer_size : {100u, 200u}) {
    // A heap buffer of exactly the size, so a read past it is caught.
    std::vector<char> buffer(buffer_size, 0);
    DWORD length = static_cast<DWORD>(size < buffer_size ? size : buffer_size);
    std::memcpy(buffer.data(), data, length);
    velarion::utility::TerminateRegistryText(buffer.data(), buffer_size, length);
    int number = velarion::utility::DecimalPrefix(buffer.data());
    if (number < 0) std::abort();
    (void)velarion::utility::IsModemHardwareId(buffer.data());
  }
  return 0;
}
