#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The far end's own check codes. Their tables are derived here from the generator polynomials
// and share nothing with the driver's code: a mistake made in one cannot hide the same mistake
// in the other.
namespace velarion::sim::farend {

// ITU-T I.363.5 AAL5 CRC-32: the IEEE 802.3 generator 0x04C11DB7, most significant bit first,
// register preset to all ones, the result complemented. Where the build has ISA-L, its
// crc32_ieee (the same code) runs the register, since the far end checks every frame that
// crosses the line; otherwise the tables below do.
class Aal5Crc32 {
 public:
  void Update(std::span<const std::uint8_t> bytes);
  std::uint32_t Value() const { return ~register_; }

 private:
  std::uint32_t register_ = 0xFFFFFFFF;
};
std::uint32_t ComputeAal5Crc32(std::span<const std::uint8_t> bytes);
// The register (not complemented) run over `bytes` by the far end's own tables, eight bytes a
// step, whichever code Aal5Crc32 uses.
std::uint32_t UpdateAal5Crc32ByTables(std::uint32_t value, std::span<const std::uint8_t> bytes);

// ITU-T I.432 header error control: CRC-8 with generator x^8 + x^2 + x + 1 over the first four
// header bytes, the remainder XORed with the coset 0x55.
std::uint8_t ComputeHec(std::span<const std::uint8_t, 4> header);

// CRC-10 with generator x^10 + x^9 + x^5 + x^4 + x + 1 (ITU-T I.610), register preset to 0,
// most significant bit first, over the first `bit_count` bits of `bytes`. An OAM cell's CRC
// covers the 374 bits in front of its CRC field.
std::uint16_t ComputeCrc10(std::span<const std::uint8_t> bytes, std::size_t bit_count);

}  // namespace velarion::sim::farend
