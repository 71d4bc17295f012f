#include "sim/farend/crc.h"

#include <array>
#include <stdexcept>

#if VELARION_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace velarion::sim::farend {

namespace {

// Register steps derived from the generator polynomial: kCrc32Steps[k][top] is what a top byte
// leaves in the register once it and k zero bytes after it have been shifted through. With the
// eight of them a frame goes through eight bytes a step; the far end checks or builds every
// frame that crosses the line.
using Crc32Steps = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr Crc32Steps MakeCrc32Steps() {
  constexpr std::uint32_t kGenerator = 0x04C11DB7;
  Crc32Steps steps{};
  for (std::uint32_t top = 0; top < 256; ++top) {
    std::uint32_t value = top << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000) != 0 ? (value << 1) ^ kGenerator : value << 1;
    steps[0][top] = value;
  }
  for (std::size_t k = 1; k < steps.size(); ++k) {
    for (std::uint32_t top = 0; top < 256; ++top) {
      const std::uint32_t previous = steps[k - 1][top];
      steps[k][top] = (previous << 8) ^ steps[0][previous >> 24];
    }
  }
  return steps;
}
constexpr Crc32Steps kCrc32Steps = MakeCrc32Steps();

// The CRC-8 register after one byte, from the generator x^8 + x^2 + x + 1, for each byte value.
constexpr std::array<std::uint8_t, 256> MakeHecSteps() {
  constexpr std::uint8_t kGenerator = 0x07;  // x^8 is implied
  std::array<std::uint8_t, 256> steps{};
  for (unsigned top = 0; top < 256; ++top) {
    auto remainder = static_cast<std::uint8_t>(top);
    for (int bit = 0; bit < 8; ++bit) {
      remainder = static_cast<std::uint8_t>((remainder & 0x80) != 0 ? (remainder << 1) ^ kGenerator
                                                                    : remainder << 1);
    }
    steps[top] = remainder;
  }
  return steps;
}
constexpr std::array<std::uint8_t, 256> kHecSteps = MakeHecSteps();

}  // namespace

void Aal5Crc32::Update(std::span<const std::uint8_t> bytes) {
#if VELARION_HAVE_ISAL
  // ISA-L keeps the register complemented, and complements it on the way in and out.
  register_ = ~crc32_ieee(~register_, bytes.data(), bytes.size());
#else
  register_ = UpdateAal5Crc32ByTables(register_, bytes);
#endif
}

std::uint32_t UpdateAal5Crc32ByTables(std::uint32_t value, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, next += 8) {
    const std::uint32_t high = value ^ (static_cast<std::uint32_t>(next[0]) << 24 |
                                        static_cast<std::uint32_t>(next[1]) << 16 |
                                        static_cast<std::uint32_t>(next[2]) << 8 | next[3]);
    value = kCrc32Steps[7][high >> 24] ^ kCrc32Steps[6][(high >> 16) & 0xFF] ^
            kCrc32Steps[5][(high >> 8) & 0xFF] ^ kCrc32Steps[4][high & 0xFF] ^ kCrc32Steps[3][next[4]] ^
            kCrc32Steps[2][next[5]] ^ kCrc32Steps[1][next[6]] ^ kCrc32Steps[0][next[7]];
  }
  for (; left > 0; --left, ++next) value = (value << 8) ^ kCrc32Steps[0][(value >> 24) ^ *next];
  return value;
}

std::uint32_t ComputeAal5Crc32(std::span<const std::uint8_t> bytes) {
  Aal5Crc32 crc;
  crc.Update(bytes);
  return crc.Value();
}

std::uint8_t ComputeHec(std::span<const std::uint8_t, 4> header) {
  std::uint8_t remainder = 0;
  for (std::uint8_t byte : header) remainder = kHecSteps[remainder ^ byte];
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
