// Pairs random interface and address tables as the interface-table reader does: no more rows
// than the capacity, every written row the type, address and description of an interface row
// and the address of an address row, and the filters kept.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/diag/nic_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool keep_dest = data[0] & 1;
  const bool keep_empty = data[0] & 2;
  const bool pair_orphans = data[0] & 4;
  const std::size_t capacity = data[1] % 16;
  const std::size_t interface_count = data[2] % 8;
  data += 3;
  size -= 3;
  auto take = [&](std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    std::size_t got = std::min(n, size);
    std::memcpy(bytes.data(), data, got);
    data += got;
    size -= got;
    return bytes;
  };
  std::vector<InterfaceRow> interfaces;
  for (std::size_t i = 0; i < interface_count; ++i) {
    auto bytes = take(8);
    InterfaceRow row{};
    row.if_index = bytes[0] % 8;
    row.record.type = bytes[1];
    row.record.physical_length = static_cast<BYTE>(bytes[2] % 15);
    // Addresses that begin with "DEST", with zeros, or with anything.
    for (std::size_t b = 0; b < row.record.physical_length; ++b) {
      row.record.physical_address[b] = bytes[3] % 3 == 0 ? "DEST\0\0\0\0\0\0\0\0\0\0"[b] : bytes[3] % 3 == 1 ? 0 : bytes[4 + b % 4];
    }
    std::snprintf(row.record.description, sizeof row.record.description, "if%zu", i);
    interfaces.push_back(row);
  }
  std::vector<AddressRow> addresses;
  while (size > 0) {
    auto bytes = take(9);
    AddressRow row{};
    std::memcpy(row.address, bytes.data(), 4);
    std::memcpy(row.mask, bytes.data() + 4, 4);
    row.if_index = bytes[8] % 10;
    addresses.push_back(row);
  }
  std::vector<NicRecord> out(capacity + 1);
  std::memset(&out[capacity], 0xA5, sizeof(NicRecord));
  std::size_t written = PairNicRows(interfaces, addresses, keep_dest, keep_empty, out.data(), capacity, pair_orphans);
  if (written > capacity) std::abort();
  for (std::size_t i = 0; i < sizeof(NicRecord); ++i) {
    if (reinterpret_cast<const BYTE*>(&out[capacity])[i] != 0xA5) std::abort();
  }
  for (std::size_t i = 0; i < written; ++i) {
    const NicRecord& row = out[i];
    if (row.physical_length == 0 || row.physical_length > 14) std::abort();
    if (!keep_dest && row.physical_length >= 4 && std::memcmp(row.physical_address, "DEST", 4) == 0) std::abort();
    bool from_interface = std::any_of(interfaces.begin(), interfaces.end(), [&](const InterfaceRow& each) {
      return std::strcmp(each.record.description, row.description) == 0 && each.record.type == row.type;
    });
    bool from_address = std::any_of(addresses.begin(), addresses.end(), [&](const AddressRow& each) {
      return std::memcmp(each.address, row.address, 4) == 0 && std::memcmp(each.mask, row.mask, 4) == 0;
    });
    if (!from_interface || !from_address) std::abort();
  }
  if (PairNicRows(interfaces, addresses, keep_dest, keep_empty, nullptr, 0, pair_orphans) < written) std::abort();
  for (const InterfaceRow& each : interfaces) NicRowCounted(each.record, keep_dest, keep_empty);
  return 0;
}
