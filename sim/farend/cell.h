#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velarion::sim::farend {

inline constexpr std::size_t kCellSize = 53;
inline constexpr std::size_t kCellHeaderSize = 5;
inline constexpr std::size_t kCellPayloadSize = 48;
static_assert(kCellHeaderSize + kCellPayloadSize == kCellSize);

using Cell = std::array<std::uint8_t, kCellSize>;
static_assert(sizeof(Cell) == kCellSize);
using CellPayload = std::array<std::uint8_t, kCellPayloadSize>;
static_assert(sizeof(CellPayload) == kCellPayloadSize);

// A virtual circuit as the UNI names it.
struct VcAddress {
  std::uint8_t vpi = 0;
  std::uint16_t vci = 0;
  auto operator<=>(const VcAddress&) const = default;
};

// Payload type values (ITU-T I.361). Values 0-3 carry user data: bit 0 is the ATM-user-to-user
// indication, which AAL5 uses to mark the last cell of a frame, bit 1 the congestion
// indication.
inline constexpr std::uint8_t kPtiUserLastCellBit = 0x1;
inline constexpr std::uint8_t kPtiSegmentOam = 4;
inline constexpr std::uint8_t kPtiEndToEndOam = 5;
inline constexpr bool IsUserDataPti(std::uint8_t pti) { return pti < 4; }

// ITU-T I.361 UNI cell header, decoded: GFC 4 bits, VPI 8, VCI 16, PTI 3, CLP 1, then the HEC.
struct CellHeader {
  std::uint8_t gfc = 0;
  std::uint8_t vpi = 0;
  std::uint16_t vci = 0;
  std::uint8_t pti = 0;
  bool clp = false;

  VcAddress vc() const { return {vpi, vci}; }
  bool operator==(const CellHeader&) const = default;
};

// Writes the four header bytes and the HEC. GFC above 15 or PTI above 7 throws
// std::invalid_argument: they would not fit their fields.
void WriteCellHeader(const CellHeader& header, std::span<std::uint8_t, kCellHeaderSize> bytes);
CellHeader ReadCellHeader(std::span<const std::uint8_t, kCellHeaderSize> bytes);
bool HecIsValid(std::span<const std::uint8_t, kCellHeaderSize> bytes);

Cell MakeCell(const CellHeader& header, std::span<const std::uint8_t, kCellPayloadSize> payload);
inline std::span<const std::uint8_t, kCellHeaderSize> HeaderOf(const Cell& cell) {
  return std::span<const std::uint8_t, kCellSize>(cell).first<kCellHeaderSize>();
}
inline std::span<const std::uint8_t, kCellPayloadSize> PayloadOf(const Cell& cell) {
  return std::span<const std::uint8_t, kCellSize>(cell).last<kCellPayloadSize>();
}

}  // namespace velarion::sim::farend
