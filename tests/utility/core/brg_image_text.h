#pragma once

// Firmware image text built line by line, for the image reader's and the upgrade's tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The standard CRC-32, bit by bit, independent of the library's.
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t skip_from, std::size_t skip_to) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= skip_from && i < skip_to) continue;
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// The image behind its 136-byte header: the marker, the version and the CRC-32 over all but
// the checksum's own bytes (or one that is off by a bit).
inline std::vector<std::uint8_t> WithHeader(const std::string& data, const char* version = "02", bool good_crc = true) {
  std::string header(136, ' ');
  header.replace(0, 18, "FW TVX4471 IMAGE  ");
  header.replace(28, 8, "FFFFFFFF");
  header.replace(38, 2, version);
  std::vector<std::uint8_t> file = Bytes(header + data);
  char digits[9];
  std::snprintf(digits, sizeof(digits), "%08X", Crc32(file, 18, 28) ^ (good_crc ? 0 : 1));
  std::copy(digits, digits + 8, file.begin() + 18);
  return file;
}

}  // namespace velarion::testing
