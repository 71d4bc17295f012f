// Pairs random interface and address tables as the interface-table reader does: no more rows
// than the capacity, every written row the type, address and description of an interface row
// and the address of an address row, and the filters kept. First it reads an agent's index
// value of any type and length as the walk does: a number type by its number, a string type
// by its first four bytes in network order, never a byte past its length, nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "utility/diag/nic_table.h"

namespace {

void CheckIndex(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  AsnAny value{};
  value.asnType = data[0];
  const std::size_t length = std::min<std::size_t>(data[1], size - 2);
  // The value's own copy, exactly its length, so that a read past it is caught.
  std::vector<BYTE> stream(data + 2, data + 2 + length);
  const bool string_type = value.asnType == ASN_OCTETSTRING || value.asnType == ASN_IPADDRESS ||
                           value.asnType == ASN_OPAQUE;
  const bool number_type = value.asnType == ASN_INTEGER || value.asnType == ASN_COUNTER32 ||
                           value.asnType == ASN_GAUGE32;
  if (string_type) {
    value.asnValue.string = {stream.empty() ? nullptr : stream.data(), static_cast<UINT>(length), FALSE};
  } else {
    std::uint8_t word[4] = {};
    std::memcpy(word, data + 2, std::min<std::size_t>(length, 4));
    value.asnValue.unsigned32 = static_cast<DWORD>(word[0]) | static_cast<DWORD>(word[1]) << 8 |
                                static_cast<DWORD>(word[2]) << 16 | static_cast<DWORD>(word[3]) << 24;
  }
  std::optional<DWORD> any = NicIndex(value, true);
  std::optional<DWORD> integer_only = NicIndex(value, false);
  if (!integer_only) std::abort();
  if (number_type || value.asnType == ASN_TIMETICKS) {
    if (any != value.asnValue.unsigned32) std::abort();
  } else if (string_type && length >= 4) {
    DWORD expected = static_cast<DWORD>(stream[0]) << 24 | static_cast<DWORD>(stream[1]) << 16 |
                     static_cast<DWORD>(stream[2]) << 8 | stream[3];
    if (any != expected) std::abort();
  } else if (any) {
    std::abort();
  }
  if (!number_type && *integer_only != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckIndex(data, size);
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
