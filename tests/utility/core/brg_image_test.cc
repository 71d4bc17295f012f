// The firmware image reader on images built here line by line.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/utility/core/brg_image_text.h"
#include "utility/core/brg_image.h"
#include "utility/core/brg_records.h"

namespace {

using velarion::testing::Bytes;
using velarion::testing::Crc32;
using velarion::testing::ImageBlock;
using velarion::testing::WithHeader;

// Runs the firmware image reader over images built in memory, from the CRC-32 through the optional
// 136-byte header to the blocks of 64-byte lines. WalkImage is the shared path for block tests:
// BrgCheckImage judges the image first, and only an image that passes is then read with
// BrgImageReader. A Walk holds the check's result and the line count of each block read, so a
// refused image gives an empty list. The header tests call BrgCheckImageHeader directly and look
// at the offset where the block text begins.
struct Walk {
  int result;
  std::vector<std::uint32_t> lines;
};

Walk WalkImage(std::vector<std::uint8_t> bytes) {
  BrgMemoryImage image(std::move(bytes));
  std::uint64_t offset = 0;
  Walk walk{BrgCheckImage(image, offset), {}};
  if (walk.result != kBrgOk) return walk;
  BrgImageReader reader(image);
  std::uint8_t header[6], data[64];
  std::uint32_t lines = 0;
  // NextBlock gives the block's line count, and the inner loop must take exactly that many lines
  // before the next call, or the reader would meet data where a block header belongs.
  while (reader.NextBlock(header, lines) == BrgImageReader::Next::kBlock) {
    walk.lines.push_back(lines);
    for (std::uint32_t i = 0; i < lines; ++i) EXPECT_TRUE(reader.NextLine(data));
  }
  return walk;
}

TEST(BrgImage, StandardCrcCheckValue) {
  // The header's checksum is the standard CRC-32: "123456789" gives 0xCBF43926, in one piece
  // or continued over two, and the test's own bitwise CRC agrees.
  std::vector<std::uint8_t> check = Bytes("123456789");
  EXPECT_EQ(BrgCrc32(0, check.data(), 9), 0xCBF43926u);
  EXPECT_EQ(BrgCrc32(BrgCrc32(0, check.data(), 4), check.data() + 4, 5), 0xCBF43926u);
  // The skip range 9 to 9 is empty, so all nine digits are counted; WithHeader skips 18 to 28
  // instead.
  EXPECT_EQ(Crc32(check, 9, 9), 0xCBF43926u);
  std::vector<std::uint8_t> file = WithHeader(ImageBlock(256));
  BrgMemoryImage image(file);
  std::uint64_t offset = 0;
  EXPECT_EQ(BrgCheckImageHeader(image, offset), kBrgOk);
  EXPECT_EQ(offset, 136u);
}

TEST(BrgImage, HeaderRules) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    int header_result;
    std::uint64_t offset;
  };
  std::string data = ImageBlock(1024);
  std::vector<std::uint8_t> not_marked = Bytes("F" + std::string(40, 'x') + "\n");
  std::vector<std::uint8_t> truncated = WithHeader(data);
  // 100 bytes still hold the marker and version, which end at byte 40, but not the full 136, so
  // the file is refused rather than taken as headerless.
  truncated.resize(100);
  const Case cases[] = {
      {"no header", Bytes(data), kBrgOk, 0},
      {"F without FFFFFFFF", not_marked, kBrgOk, 0},
      {"good header", WithHeader(data), kBrgOk, 136},
      {"version 01", WithHeader(data, "01"), kBrgImageWrongVersion, 0},
      {"wrong checksum", WithHeader(data, "02", false), kBrgImageChecksumMismatch, 0},
      {"header cut short", truncated, kBrgImageRefused, 0},
  };
  for (const Case& c : cases) {
    BrgMemoryImage image(c.file);
    // 99 is no expected offset, so a headerless image passes only if the call really writes 0.
    std::uint64_t offset = 99;
    EXPECT_EQ(BrgCheckImageHeader(image, offset), c.header_result) << c.name;
    if (c.header_result == kBrgOk) {
      EXPECT_EQ(offset, c.offset) << c.name;
    }
  }
  // A header whose checksum field was itself changed is also caught.
  std::vector<std::uint8_t> file = WithHeader(data);
  // Byte 25 is the last of the eight checksum digits at 18 to 25; the swap changes it whatever
  // digit was there.
  file[25] = file[25] == '0' ? '1' : '0';
  BrgMemoryImage image(file);
  std::uint64_t offset = 0;
  EXPECT_EQ(BrgCheckImageHeader(image, offset), kBrgImageChecksumMismatch);
}

TEST(BrgImage, BlocksAndLines) {
  Walk walk = WalkImage(WithHeader(ImageBlock(1024) + ImageBlock(1280) + ImageBlock(0x008100)));
  ASSERT_EQ(walk.result, kBrgOk);
  // Lines are length / 64: 1024 gives 16, 1280 gives 20 and 0x8100 (33024) gives 516.
  EXPECT_EQ(walk.lines, (std::vector<std::uint32_t>{16, 20, 516}));
  // Trailing blank lines end the image.
  EXPECT_EQ(WalkImage(Bytes(ImageBlock(256) + "\n  \n")).lines, (std::vector<std::uint32_t>{4}));
}

TEST(BrgImage, MalformedImagesAreRefused) {
  std::string good = ImageBlock(512);
  std::string short_line = good;
  short_line.erase(short_line.size() - 4, 2);  // the last data line one byte short
  std::string bad_digit = good;
  bad_digit[bad_digit.size() - 10] = 'g';
  std::string long_line = good;
  long_line.insert(long_line.size() - 2, "00");
  // Most cases break one rule of a 512-byte block. 320 bytes make five whole lines, yet are no
  // multiple of 256; 32768 lines do make such a multiple, so there the line count is what fails. A
  // line takes 130 characters with its CR LF, so cutting 131 removes the last line and the line
  // feed before it.
  const std::pair<const char*, std::string> cases[] = {
      {"length not a multiple of 256", ImageBlock(320)},
      {"empty block", ImageBlock(0)},
      {"too many lines", ImageBlock(32768 * 64)},
      {"last block cut short", good.substr(0, good.size() - 131)},
      {"data line too short", short_line},
      {"data line too long", long_line},
      {"data line not hexadecimal", bad_digit},
      {"header line with text", "5A\n00 02 00 junk\nC33C\n" + good.substr(good.find('\n', 20) + 1)},
      {"header line of a lone digit", "5A\n00 02 0 0\nC33C\n"},
      {"blank line between blocks", good + "\n" + good},
      {"no block at all", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(WalkImage(Bytes(text)).result, kBrgImageRefused) << name;
  // The largest block the format allows (32764 lines, a multiple of 256 bytes) passes.
  EXPECT_EQ(WalkImage(Bytes(ImageBlock(32764 * 64))).result, kBrgOk);
}

}  // namespace
