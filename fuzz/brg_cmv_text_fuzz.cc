// CMV texts into the Ethernet modem's CMV parser: anything it accepts is a well-formed
// request the codec takes back, with a group of four capital letters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/core/brg_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CMV_MESSAGE message{};
  if (BrgParseCmvText(text.c_str(), message) != kBrgOk) return 0;
  if (CmvWord(message, 0) != kCmvPreamble) std::abort();
  for (std::uint32_t word : {3u, 4u}) {
    std::uint16_t pair = CmvWord(message, word);
    for (int shift : {0, 8}) {
      int c = (pair >> shift) & 0xFF;
      if (c < 'A' || c > 'Z') std::abort();
    }
  }
  return 0;
}
