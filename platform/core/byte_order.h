#pragma once

// Explicit byte order for records that cross a boundary. Fields of wire structs use the
// Le16/Le32/Be16/Be32 types below: they are plain byte arrays (alignment 1, no padding), so a
// struct made of them has the size of its bytes and is read the same on every host.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velarion::core {

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t LoadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void StoreLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void StoreBe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

inline std::uint64_t LoadLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLe32(p)) | (static_cast<std::uint64_t>(LoadLe32(p + 4)) << 32);
}
inline void StoreLe64(std::uint8_t* p, std::uint64_t value) {
  StoreLe32(p, static_cast<std::uint32_t>(value));
  StoreLe32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// The same over std::byte buffers.
inline std::uint16_t LoadLe16(const std::byte* p) { return LoadLe16(reinterpret_cast<const std::uint8_t*>(p)); }
inline std::uint32_t LoadLe32(const std::byte* p) { return LoadLe32(reinterpret_cast<const std::uint8_t*>(p)); }

// Appends a value to a growing record, least significant byte first.
template <class Byte>
void AppendLe16(std::vector<Byte>& out, std::uint16_t value) {
  out.push_back(static_cast<Byte>(value & 0xFF));
  out.push_back(static_cast<Byte>(value >> 8));
}
template <class Byte>
void AppendLe32(std::vector<Byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<Byte>((value >> (8 * i)) & 0xFF));
}

// A multi-byte field of a wire struct, kept as its bytes in the given order.
template <class T, std::size_t N, T (*Load)(const std::uint8_t*), void (*Store)(std::uint8_t*, T)>
struct OrderedField {
  std::uint8_t bytes[N];
  T value() const { return Load(bytes); }
  operator T() const { return value(); }
  OrderedField& operator=(T v) {
    Store(bytes, v);
    return *this;
  }
};

using Le16 = OrderedField<std::uint16_t, 2, LoadLe16, StoreLe16>;
using Le32 = OrderedField<std::uint32_t, 4, LoadLe32, StoreLe32>;
using Be16 = OrderedField<std::uint16_t, 2, LoadBe16, StoreBe16>;
using Be32 = OrderedField<std::uint32_t, 4, LoadBe32, StoreBe32>;
static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1 && sizeof(Le32) == 4 && alignof(Le32) == 1);

}  // namespace velarion::core
