// Reads arbitrary text as a `filespec` list. Every entry that is not refused must be a bare
// file name from a line no longer than a path, and the parse must never read past the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/helpers/filespec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::tvxusbvw;
  for (const FilespecEntry& entry : ParseFilespec(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (entry.refused) continue;
    if (!IsBareFileName(entry.name) || entry.name.size() > kMaxFilespecLine) std::abort();
    if (entry.name.find_first_of("\r\n,") != std::string_view::npos) std::abort();
  }
  return 0;
}
