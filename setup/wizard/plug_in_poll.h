#pragma once

// What the plug-in wait pages read from outside: the script's comma list of device keys, split
// into the library's fixed table, and a registry value compared with the script's expected
// text. Both are bounded by their buffers whatever they are given.

#include <cstddef>
#include <string_view>

namespace velarion::setupwiz {

// The entry table of the key-path list: 20 slots of 200 bytes. An entry longer than 199
// characters keeps its first 199 and is marked too long: it is polled as a key that cannot be
// opened, never as another key its cut name might name.
struct KeyPathEntries {
  static constexpr std::size_t kSlots = 20;
  static constexpr std::size_t kSlotSize = 200;
  char slots[kSlots][kSlotSize] = {};
  bool too_long[kSlots] = {};
  std::size_t count = 0;
};

// Splits the list at its commas into the table, emptied first: at most 19 entries (the walk
// stops at the 19th comma); an empty list gives none. An entry may be empty.
void ParseKeyPathList(std::string_view list, KeyPathEntries& entries);

// Whether a value read from the registry (its bytes as returned, which need not end in a NUL)
// holds exactly the expected text: its bytes up to the first NUL, or all of them without one,
// compared byte for byte, case included.
bool ValueTextEquals(const unsigned char* data, std::size_t size, std::string_view expected);

}  // namespace velarion::setupwiz
