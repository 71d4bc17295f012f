// Checks arbitrary first bytes of a file against an INF name taken from the input: a match
// needs the exact marker and the name over its whole length, and reads nothing past the bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/text.h"
#include "setup/helpers/inf_handling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::tvxusbvw;
  if (size < 1) return 0;
  std::size_t name_length = data[0] % 32;
  if (size < 1 + name_length) return 0;
  std::string_view name(reinterpret_cast<const char*>(data) + 1, name_length);
  std::string_view head(reinterpret_cast<const char*>(data) + 1 + name_length, size - 1 - name_length);
  if (HasOemMarker(head, name)) {
    if (!head.starts_with(";TVX-") || head.size() < 5 + name.size()) std::abort();
    if (!velarion::core::EqualsIgnoreCase(head.substr(5, name.size()), name)) std::abort();
  }
  return 0;
}
