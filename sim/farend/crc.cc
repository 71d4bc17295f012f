#include "sim/farend/crc.h"

#include <array>
#include <stdexcept>

namespace velarion::sim::farend {

namespace {

// The register after shifting one byte through it bit by bit, from the generator polynomial;
// for each of the 256 top bytes once, so that the far end's every frame (two per round trip
// of a frame) takes one step a byte instead of eight.
constexpr std::array<std::uint32_t, 256> MakeCrc32Steps() {
  constexpr std::uint32_t kGenerator = 0x04C11DB7;
  std::array<std::uint32_t, 256> steps{};
  for (std::uint32_t top = 0; top < 256; ++top) {
    std::uint32_t value = top << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000) != 0 ? (value << 1) ^ kGenerator : value << 1;
    steps[top] = value;
  }
  return steps;
}
constexpr std::array<std::uint32_t, 256> kCrc32Steps = MakeCrc32Steps();

}  // namespace

void Aal5Crc32::Update(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) register_ = (register_ << 8) ^ kCrc32Steps[(register_ >> 24) ^ byte];
}

std::uint32_t ComputeAal5Crc32(std::span<const std::uint8_t> bytes) {
  Aal5Crc32 crc;
  crc.Update(bytes);
  return crc.Value();
}

std::uint8_t ComputeHec(std::span<const std::uint8_t, 4> header) {
  constexpr std::uint8_t kGenerator = 0x07;  // x^8 is implied
  std::uint8_t remainder = 0;
  for (std::uint8_t byte : header) {
    remainder ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      remainder = static_cast<std::uint8_t>((remainder & 0x80) != 0 ? (remainder << 1) ^ kGenerator
                                                                    : remainder << 1);
    }
  }
  return static_cast<std::uint8_t>(remainder ^ 0x55);
}

std::uint16_t ComputeCrc10(std::span<const std::uint8_t> bytes, std::size_t bit_count) {
  if (bit_count > bytes.size() * 8) throw std::out_of_range("CRC-10 over more bits than given");
  constexpr std::uint16_t kGenerator = 0x233;  // x^10 is implied
  std::uint16_t remainder = 0;
  for (std::size_t index = 0; index < bit_count; ++index) {
    const unsigned in = (bytes[index / 8] >> (7 - index % 8)) & 1;
    const unsigned top = (remainder >> 9) & 1;
    remainder = static_cast<std::uint16_t>((remainder << 1) & 0x3FF);
    if ((in ^ top) != 0) remainder ^= kGenerator;
  }
  return remainder;
}

}  // namespace velarion::sim::farend
