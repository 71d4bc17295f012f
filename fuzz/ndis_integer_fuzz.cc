// Reads arbitrary text as NDIS reads a registry string for an integer parameter. A number that
// is accepted must write back (without its leading zeros and "0x") as the same digits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kernel/ndis/ndis_internal.h"

namespace {

std::string Canonical(std::string_view text, bool hex) {
  if (hex && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::string out;
  for (char c : text) out += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool hex : {false, true}) {
    std::optional<ULONG> value = velarion::kernel::ParseNdisInteger(text, hex);
    if (!value) continue;
    char written[16];
    std::snprintf(written, sizeof written, hex ? "%X" : "%u", static_cast<unsigned>(*value));
    if (Canonical(text, hex) != written) std::abort();
  }
  return 0;
}
