/*
 * Packs a decoded cell header into its five wire bytes and unpacks it again, and joins a header
 * and a payload into a whole cell. Reading does not look at the HEC, so a caller that cares must
 * ask HecIsValid as well.
 */
#include "sim/farend/cell.h"

#include <algorithm>
#include <stdexcept>

#include "sim/farend/crc.h"

namespace velarion::sim::farend {

void WriteCellHeader(const CellHeader& header, std::span<std::uint8_t, kCellHeaderSize> bytes) {
  // Both range checks come before the first write, so a throw leaves the bytes untouched.
  if (header.gfc > 0x0F) throw std::invalid_argument("GFC does not fit in 4 bits");
  if (header.pti > 0x07) throw std::invalid_argument("PTI does not fit in 3 bits");
  // VPI and VCI straddle byte borders: VPI 0x12, VCI 0x3456, PTI 1 with GFC and CLP zero give 01
  // 23 45 62.
  bytes[0] = static_cast<std::uint8_t>(header.gfc << 4 | header.vpi >> 4);
  bytes[1] = static_cast<std::uint8_t>((header.vpi & 0x0F) << 4 | header.vci >> 12);
  bytes[2] = static_cast<std::uint8_t>(header.vci >> 4);
  bytes[3] = static_cast<std::uint8_t>((header.vci & 0x0F) << 4 | header.pti << 1 |
                                       (header.clp ? 1 : 0));
  // Computed last, because it covers the four bytes just written.
  bytes[4] = ComputeHec(bytes.first<4>());
}

CellHeader ReadCellHeader(std::span<const std::uint8_t, kCellHeaderSize> bytes) {
  CellHeader header;
  header.gfc = static_cast<std::uint8_t>(bytes[0] >> 4);
  header.vpi = static_cast<std::uint8_t>((bytes[0] & 0x0F) << 4 | bytes[1] >> 4);
  header.vci = static_cast<std::uint16_t>((bytes[1] & 0x0F) << 12 | bytes[2] << 4 | bytes[3] >> 4);
  header.pti = static_cast<std::uint8_t>((bytes[3] >> 1) & 0x07);
  header.clp = (bytes[3] & 0x01) != 0;
  return header;
}

bool HecIsValid(std::span<const std::uint8_t, kCellHeaderSize> bytes) {
  return ComputeHec(bytes.first<4>()) == bytes[4];
}

Cell MakeCell(const CellHeader& header, std::span<const std::uint8_t, kCellPayloadSize> payload) {
  Cell cell{};
  WriteCellHeader(header, std::span<std::uint8_t, kCellSize>(cell).first<kCellHeaderSize>());
  std::copy(payload.begin(), payload.end(), cell.begin() + kCellHeaderSize);
  return cell;
}

}  // namespace velarion::sim::farend
