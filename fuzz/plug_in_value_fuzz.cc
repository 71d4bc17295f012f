// Compares arbitrary bytes, as a registry value of any length with or without a NUL, with an
// expected text, as the plug-in page's final check does. The value lies in a heap block of
// exactly its size, so a read past it is caught; the answer must be that of the value's bytes
// up to its first NUL (all of them without one) against the text. The first byte gives the
// text's length, taken from what follows; the rest is the value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "setup/wizard/plug_in_poll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t text_length = std::min<std::size_t>(data[0], size - 1);
  std::string_view expected(reinterpret_cast<const char*>(data + 1), text_length);
  std::size_t value_size = size - 1 - text_length;
  auto value = std::make_unique<unsigned char[]>(value_size);
  std::copy(data + 1 + text_length, data + size, value.get());
  bool equal = velarion::setupwiz::ValueTextEquals(value.get(), value_size, expected);
  std::size_t shown = 0;
  while (shown < value_size && value[shown] != '\0') ++shown;
  bool reference = shown == expected.size() && (shown == 0 || std::memcmp(value.get(), expected.data(), shown) == 0);
  if (equal != reference) std::abort();
  return 0;
}
