/*
 * Turns frames into AAL5 CPCS-PDUs, cuts those into cells, and checks a reassembled PDU and takes
 * the frame out again. Building and segmenting each come in a form that returns a new vector and a
 * form that fills the caller's, the first calling the second. Nothing is kept between calls.
 */
#include "sim/farend/aal5.h"

#include <algorithm>
#include <stdexcept>

#include "platform/core/byte_order.h"
#include "sim/farend/crc.h"

namespace velarion::sim::farend {

std::vector<std::uint8_t> BuildCpcsPdu(const Aal5Frame& frame,
                                       std::optional<std::uint16_t> length_field) {
  std::vector<std::uint8_t> pdu;
  BuildCpcsPdu(frame, length_field, pdu);
  return pdu;
}

void BuildCpcsPdu(const Aal5Frame& frame, std::optional<std::uint16_t> length_field,
                  std::vector<std::uint8_t>& pdu) {
  if (frame.data.size() > kAal5MaxLength) throw std::length_error("AAL5 frame too long");
  // The zero fill supplies the pad. 40 bytes plus the trailer fill one cell with no pad; 41 bytes
  // need two cells, 96 bytes, of which 47 are pad.
  pdu.assign(Aal5CellCount(frame.data.size()) * kCellPayloadSize, 0);
  std::copy(frame.data.begin(), frame.data.end(), pdu.begin());
  std::span<std::uint8_t> trailer = std::span(pdu).last(kAal5TrailerSize);
  trailer[0] = frame.uu;
  trailer[1] = frame.cpi;
  core::StoreBe16(trailer.subspan<2, 2>().data(),
                   length_field.value_or(static_cast<std::uint16_t>(frame.data.size())));
  // The CRC covers all but its own four bytes, so UU, CPI and length must already be in place.
  const std::uint32_t crc = ComputeAal5Crc32(std::span(pdu).first(pdu.size() - 4));
  core::StoreBe32(trailer.subspan<4, 4>().data(), crc);
}

std::vector<Cell> SegmentCpcsPdu(std::span<const std::uint8_t> pdu, CellHeader header) {
  std::vector<Cell> cells;
  SegmentCpcsPdu(pdu, header, cells);
  return cells;
}

void SegmentCpcsPdu(std::span<const std::uint8_t> pdu, CellHeader header, std::vector<Cell>& cells) {
  if (pdu.empty() || pdu.size() % kCellPayloadSize != 0) {
    throw std::invalid_argument("a CPCS-PDU is a whole number of cell payloads");
  }
  cells.clear();
  cells.reserve(pdu.size() / kCellPayloadSize);
  for (std::size_t offset = 0; offset < pdu.size(); offset += kCellPayloadSize) {
    CellHeader cell_header = header;
    // The bit is cleared first, so a caller's header that has it set cannot end the frame at an
    // early cell.
    cell_header.pti = static_cast<std::uint8_t>(header.pti & ~kPtiUserLastCellBit);
    if (offset + kCellPayloadSize == pdu.size()) cell_header.pti |= kPtiUserLastCellBit;
    cells.push_back(MakeCell(cell_header, pdu.subspan(offset).first<kCellPayloadSize>()));
  }
}

Aal5Check CheckCpcsPdu(std::span<const std::uint8_t> pdu) {
  Aal5Check check;
  // A result with every flag false; past this point the trailer is known to be there.
  if (pdu.size() < kCellPayloadSize || pdu.size() % kCellPayloadSize != 0) return check;
  std::span<const std::uint8_t> trailer = pdu.last(kAal5TrailerSize);
  const std::uint32_t crc = ComputeAal5Crc32(pdu.first(pdu.size() - 4));
  check.crc_good = crc == core::LoadBe32(trailer.subspan<4, 4>().data());
  if (!check.crc_good) return check;
  const std::size_t length = core::LoadBe16(trailer.subspan<2, 2>().data());
  // Recorded before the length test, so it is valid even when the length is bad.
  check.cpi_zero = trailer[1] == 0;
  // The pad is what lies between the frame and the trailer: fewer than 48 bytes, so the
  // trailer's length must need exactly the cells that came.
  check.length_good = Aal5CellCount(length) * kCellPayloadSize == pdu.size();
  // This return keeps the pad's size from wrapping below zero. For a PDU of 96 bytes only lengths
  // 41 to 88 get past it, which leaves 47 to 0 pad bytes.
  if (!check.length_good) return check;
  std::span<const std::uint8_t> pad =
      pdu.subspan(length, pdu.size() - kAal5TrailerSize - length);
  check.pad_zero = std::all_of(pad.begin(), pad.end(), [](std::uint8_t b) { return b == 0; });
  check.frame.data.assign(pdu.begin(), pdu.begin() + static_cast<std::ptrdiff_t>(length));
  check.frame.uu = trailer[0];
  check.frame.cpi = trailer[1];
  return check;
}

}  // namespace velarion::sim::farend
