/*
 * Splits the script's key list into fixed slots and compares registry bytes with a text, without
 * allocating memory.
 */
#include "setup/wizard/plug_in_poll.h"

#include <algorithm>
#include <cstring>

namespace velarion::setupwiz {

void ParseKeyPathList(std::string_view list, KeyPathEntries& entries) {
  entries = KeyPathEntries{};
  if (list.empty()) return;
  std::size_t slot = 0;
  std::size_t length = 0;
  for (char c : list) {
    if (c == ',') {
      // The 19th comma ends the walk: what follows it is not taken.
      if (slot + 1 == KeyPathEntries::kSlots - 1) break;
      ++slot;
      length = 0;
      continue;
    }
    // The last byte stays 0 from the reset above, so every slot ends in a NUL.
    if (length + 1 < KeyPathEntries::kSlotSize) {
      entries.slots[slot][length++] = c;
    } else {
      entries.too_long[slot] = true;
    }
  }
  // The break leaves slot at 18, so the count is then 19.
  entries.count = slot + 1;
}

bool ValueTextEquals(const unsigned char* data, std::size_t size, std::string_view expected) {
  const unsigned char* end = data + size;
  const unsigned char* nul = size == 0 ? end : std::find(data, end, '\0');
  std::size_t length = static_cast<std::size_t>(nul - data);
  // Two empty texts match without memcmp, which must not get a null pointer.
  return length == expected.size() && (length == 0 || std::memcmp(data, expected.data(), length) == 0);
}

}  // namespace velarion::setupwiz
