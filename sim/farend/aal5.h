#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/farend/cell.h"

namespace velarion::sim::farend {

// ITU-T I.363.5 AAL5 CPCS-PDU: the frame, 0 to 47 pad bytes, and the 8-byte trailer
// (CPCS-UU, CPI, length big-endian, CRC-32 big-endian), a whole number of cell payloads.
inline constexpr std::size_t kAal5TrailerSize = 8;
inline constexpr std::size_t kAal5MaxLength = 65535;
// The largest CPCS-PDU the length field allows, in cells.
inline constexpr std::size_t kAal5MaxCells =
    (kAal5MaxLength + kAal5TrailerSize + kCellPayloadSize - 1) / kCellPayloadSize;

struct Aal5Frame {
  std::vector<std::uint8_t> data;
  std::uint8_t uu = 0;
  std::uint8_t cpi = 0;
  bool operator==(const Aal5Frame&) const = default;
};

inline std::size_t Aal5CellCount(std::size_t frame_length) {
  return (frame_length + kAal5TrailerSize + kCellPayloadSize - 1) / kCellPayloadSize;
}

// Builds the CPCS-PDU of a frame. `length_field` replaces the true length in the trailer (the
// CRC then covers the false length, so only the length is wrong). A frame longer than
// kAal5MaxLength throws std::length_error.
std::vector<std::uint8_t> BuildCpcsPdu(const Aal5Frame& frame,
                                       std::optional<std::uint16_t> length_field = std::nullopt);
// The same into pdu (its bytes replaced), whose room is used again.
void BuildCpcsPdu(const Aal5Frame& frame, std::optional<std::uint16_t> length_field,
                  std::vector<std::uint8_t>& pdu);

// Cuts a CPCS-PDU (a non-empty multiple of 48 bytes, else std::invalid_argument) into cells
// with the given header; the last cell carries the end-of-frame payload type bit.
std::vector<Cell> SegmentCpcsPdu(std::span<const std::uint8_t> pdu, CellHeader header);
// The same into cells (its cells replaced), whose room is used again.
void SegmentCpcsPdu(std::span<const std::uint8_t> pdu, CellHeader header, std::vector<Cell>& cells);

// What a check of a reassembled CPCS-PDU found. A CRC fault leaves nothing else worth
// trusting; a length fault means the cells do not hold the length the trailer claims; a
// non-zero pad or CPI is a fault of the sender's, but the frame itself is still intact.
struct Aal5Check {
  bool crc_good = false;
  bool length_good = false;
  bool pad_zero = false;
  bool cpi_zero = false;
  Aal5Frame frame;  // filled when the CRC and the length are good
  bool Accepted() const { return crc_good && length_good; }
};
Aal5Check CheckCpcsPdu(std::span<const std::uint8_t> pdu);

}  // namespace velarion::sim::farend
