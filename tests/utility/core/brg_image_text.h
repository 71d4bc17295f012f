#pragma once

// Firmware image text built line by line, for the image reader's and the upgrade's tests.

#include <cstdint>
#include <cstdio>
#include <string>

namespace velarion::testing {

// One data line: 64 bytes counting up from the seed, as 128 hexadecimal digits.
inline std::string ImageLine(int seed) {
  std::string line;
  char pair[3];
  for (int i = 0; i < 64; ++i) {
    std::snprintf(pair, sizeof(pair), "%02X", (seed + i) & 0xFF);
    line += pair;
  }
  return line + "\r\n";
}

// A block: its three header lines (kind; the length's three bytes; two more bytes), then its
// data lines, line n counting up from n.
inline std::string ImageBlock(std::uint32_t length, int kind = 0x5A) {
  char header[64];
  std::snprintf(header, sizeof(header), "%02X\n%02X %02X %02X\n%02X%02X\n", kind, (length >> 16) & 0xFF,
                (length >> 8) & 0xFF, length & 0xFF, 0xC3, 0x3C);
  std::string text = header;
  for (std::uint32_t line = 0; line < length / 64; ++line) text += ImageLine(static_cast<int>(line));
  return text;
}

}  // namespace velarion::testing
