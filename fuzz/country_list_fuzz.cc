// Reads arbitrary bytes as the country page's country list. No row holds more than its room
// (99 bytes, every field's NUL inside it), at most 200 rows are kept, never more than the
// semicolons read, and each row's name is its first field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/wizard/page_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the text, so a read past it is seen by the sanitizer.
  std::string list(reinterpret_cast<const char*>(data), size);
  auto rows = velarion::setupwiz::ParseCountryList(list);
  auto semicolons = static_cast<std::size_t>(std::count(list.begin(), list.end(), ';'));
  if (rows.size() != std::min<std::size_t>(semicolons, velarion::setupwiz::kMostCountries)) std::abort();
  for (const auto& row : rows) {
    if (row.fields.size() > velarion::setupwiz::kRowRoom) std::abort();
    if (row.fields.find(';') != std::string::npos || row.fields.find(',') != std::string::npos) std::abort();
    std::string name = row.Name();
    if (name.size() >= velarion::setupwiz::kRowRoom || name.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
