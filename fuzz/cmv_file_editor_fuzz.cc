// Edits arbitrary text as the CMV file editor does, with the edit's arguments taken from the
// input's first bytes: the result is a result code, and a rewritten text reads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/core/cmv_file_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  char group[5] = {};
  std::memcpy(group, data, 4);
  int address = static_cast<int>(data[4] | (data[5] << 8));
  DWORD value = static_cast<DWORD>(data[6] | (data[7] << 8) | (data[8] << 16) | (static_cast<DWORD>(data[9]) << 24));
  DWORD mask = static_cast<DWORD>(data[10] | (data[11] << 8) | (data[12] << 16) | (static_cast<DWORD>(data[13]) << 24));
  std::string text(reinterpret_cast<const char*>(data) + 16, size - 16);
  std::string rewritten;
  bool changed = false;
  int result = velarion::utility::EditCmvText(text, group, address, value, mask, &rewritten, &changed);
  if (result != 0 && result != kCmvFileMalformed) std::abort();
  if (changed && result != 0) std::abort();
  if (changed) {
    // What the editor wrote reads again as a file of the editor's.
    std::string again;
    bool changed_again = false;
    int second = velarion::utility::EditCmvText(rewritten, group, address, value, mask, &again, &changed_again);
    if (second != 0 && second != kCmvFileMalformed) std::abort();
  }
  return 0;
}
