// Splits arbitrary bytes as the plug-in pages' comma list of device keys. The table must hold
// the list's first 19 comma-separated parts in order, each within its 200-byte slot and ended
// by a NUL there, a part over 199 bytes kept to 199 and marked too long, and nothing else.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "setup/wizard/plug_in_poll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velarion::setupwiz::KeyPathEntries;
  std::string_view list(reinterpret_cast<const char*>(data), size);
  // A table left full by an earlier, longer list: nothing of it may stay.
  static KeyPathEntries entries;
  std::memset(&entries, 'x', sizeof entries);
  velarion::setupwiz::ParseKeyPathList(list, entries);
  std::vector<std::string_view> parts;
  if (!list.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = list.find(',', start);
      if (parts.size() == 18 || comma == std::string_view::npos) {
        parts.push_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        break;
      }
      parts.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  if (entries.count != parts.size() || entries.count > 19) std::abort();
  for (std::size_t i = 0; i < KeyPathEntries::kSlots; ++i) {
    const char* slot = entries.slots[i];
    if (i >= parts.size()) {
      for (std::size_t j = 0; j < KeyPathEntries::kSlotSize; ++j)
        if (slot[j] != '\0') std::abort();
      if (entries.too_long[i]) std::abort();
      continue;
    }
    std::string_view part = parts[i];
    bool long_part = part.size() > KeyPathEntries::kSlotSize - 1;
    std::string_view kept = part.substr(0, KeyPathEntries::kSlotSize - 1);
    if (entries.too_long[i] != long_part) std::abort();
    if (std::memcmp(slot, kept.data(), kept.size()) != 0) std::abort();
    for (std::size_t j = kept.size(); j < KeyPathEntries::kSlotSize; ++j)
      if (slot[j] != '\0') std::abort();
  }
  return 0;
}
