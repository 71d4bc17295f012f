// Reads the remote access service's phone-book file from any text: it is read whole or refused,
// what it reads keeps within the phone book's bounds (entries, names, fields), and what is read
// is written back as a text that reads as the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/setup/ras.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = velarion::ras::ParsePhoneBook(text);
  if (!entries) return 0;
  if (entries->size() > velarion::ras::kMaxEntries) std::abort();
  for (const velarion::ras::PhoneBookEntry& entry : *entries) {
    if (entry.name.empty() || entry.name.size() > RAS_MaxEntryName) std::abort();
    if (entry.area_code.size() > RAS_MaxAreaCode || entry.local_phone_number.size() > RAS_MaxPhoneNumber ||
        entry.device_type.size() > RAS_MaxDeviceType || entry.device_name.size() > RAS_MaxDeviceName) {
      std::abort();
    }
  }
  auto again = velarion::ras::ParsePhoneBook(velarion::ras::FormatPhoneBook(*entries));
  if (!again || *again != *entries) std::abort();
  return 0;
}
