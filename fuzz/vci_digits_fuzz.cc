// Reads arbitrary bytes as the settings page's VCI text. The value is that of the leading
// digits, held at the largest signed 32-bit value and never negative, whatever the length.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "setup/wizard/page_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = velarion::setupwiz::LeadingValue(text);
  if (value < 0) std::abort();
  // The same digits worked out without the hold, as long as they fit.
  std::int64_t expected = 0;
  bool held = false;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    expected = expected * 10 + (c - '0');
    if (expected > std::numeric_limits<std::int32_t>::max()) {
      held = true;
      break;
    }
  }
  if (held ? value != std::numeric_limits<std::int32_t>::max() : value != expected) std::abort();
  return 0;
}
