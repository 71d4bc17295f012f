/*
 * Generates firmware, DSP and FPGA images from seeds and reads them back with checks of its own.
 * Firmware records are copied into a memory array whose contents must identify the image. The DSP
 * text is decoded from S-records into an address map, and its block and page tables are then
 * followed from the start address. The FPGA image is tested through its validity check, once
 * intact and twice damaged.
 */
#include "sim/usbmodem/synthetic_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace velarion::sim::usbmodem {
namespace {

TEST(SyntheticImagesTest, FirmwareImagesHaveTheirRecordAndByteCounts) {
  for (FirmwareImageKind kind : {FirmwareImageKind::A, FirmwareImageKind::B, FirmwareImageKind::APrime,
                                 FirmwareImageKind::C}) {
    const FirmwareImageShape& shape = ShapeOf(kind);
    SCOPED_TRACE(shape.name);
    std::vector<FIRMWARE_RECORD> records = MakeFirmwareImage(kind, 1234);
    // The shape counts data records only; the end record is the extra one.
    ASSERT_EQ(records.size(), shape.records + 1);
    EXPECT_EQ(records.back().Type, FIRMWARE_RECORD_END);
    std::vector<std::uint8_t> memory(0x4000);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      ASSERT_EQ(records[i].Type, FIRMWARE_RECORD_DATA);
      ASSERT_LE(records[i].Length, 16);
      // The records follow one another through memory.
      ASSERT_EQ(records[i].Address.value(), bytes);
      std::copy(records[i].Data, records[i].Data + records[i].Length, memory.begin() + bytes);
      bytes += records[i].Length;
    }
    EXPECT_EQ(bytes, shape.data_bytes);
    std::optional<FirmwareIdentity> identity = IdentityOfImage(memory);
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, shape.identity);
    // Any changed byte makes the image unrecognised.
    memory[shape.data_bytes / 2] ^= 0x01;
    EXPECT_FALSE(IdentityOfImage(memory));
  }
  // The same seed must give the same records and another seed different ones. The vectors are
  // temporaries, but they live until the whole comparison is done, so the pointers stay valid.
  EXPECT_EQ(std::memcmp(MakeFirmwareImage(FirmwareImageKind::A, 7).data(),
                        MakeFirmwareImage(FirmwareImageKind::A, 7).data(), 22 * 625),
            0);
  EXPECT_NE(std::memcmp(MakeFirmwareImage(FirmwareImageKind::A, 7).data(),
                        MakeFirmwareImage(FirmwareImageKind::A, 8).data(), 22 * 625),
            0);
}

// An independent reading of the S-record text: every record's checksum holds, and the data
// land at their addresses.
std::map<std::uint32_t, std::uint8_t> ReadSRecords(const std::string& text, bool& ended) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  ended = false;
  std::size_t at = 0;
  auto hex = [&](std::size_t pos, std::size_t n) { return std::stoul(text.substr(pos, n), nullptr, 16); };
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos);
    // Without a line end there is no next position to move to, so reading stops after the failed
    // check.
    if (end == std::string::npos) break;
    EXPECT_EQ(text[at], 'S');
    char type = text[at + 1];
    unsigned count = hex(at + 2, 2);
    // Four characters hold the S, the type and the count. The count covers address, data and
    // checksum at two digits each, so a count of 20 makes a line of 44 characters.
    EXPECT_EQ(end - at, 4 + 2 * count);
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i) sum += hex(at + 2 + 2 * i, 2);
    // The sum runs over the count byte, the address and the data. The checksum is its ones'
    // complement, so adding it gives 0xFF in the low byte.
    EXPECT_EQ((sum + hex(at + 2 + 2 * count, 2)) & 0xFF, 0xFFu);
    if (type == '9') {
      ended = true;
    } else {
      EXPECT_EQ(type, '2');
      std::uint32_t address = hex(at + 4, 6);
      // Three address bytes and the checksum leave count - 4 data bytes, starting at character 10.
      // Writing the test as i + 4 < count keeps a small count from wrapping around.
      for (unsigned i = 0; i + 4 < count; ++i) bytes[address + i] = static_cast<std::uint8_t>(hex(at + 10 + 2 * i, 2));
    }
    at = end + 2;
  }
  return bytes;
}

TEST(SyntheticImagesTest, DspImageDecodesToItsPagesAndBlocks) {
  DspImage image = MakeDspImage(99);
  ASSERT_EQ(image.pieces.size(), 5u);
  std::string text;
  for (const std::string& piece : image.pieces) {
    EXPECT_FALSE(piece.empty());
    // The pieces are joined before decoding, so a record need not end where a piece does.
    text += piece;
  }
  bool ended = false;
  std::map<std::uint32_t, std::uint8_t> bytes = ReadSRecords(text, ended);
  EXPECT_TRUE(ended);
  // Multi-byte fields are big-endian. Reading with at() throws when a pointer leads to an address
  // no record filled.
  auto be16 = [&](std::uint32_t a) { return static_cast<std::uint16_t>(bytes.at(a) << 8 | bytes.at(a + 1)); };
  auto be32 = [&](std::uint32_t a) { return std::uint32_t(be16(a)) << 16 | be16(a + 2); };
  std::uint32_t s = image.start;
  ASSERT_EQ(bytes.begin()->first, s);
  std::uint32_t table = be32(s);
  ASSERT_EQ(bytes.at(s + 4), image.blocks.size());
  for (std::size_t b = 0; b < image.blocks.size(); ++b) {
    // The start holds the page table's address in four bytes and the block count in one; the block
    // addresses follow, the first at s + 5 and the second at s + 9.
    std::uint32_t block = be32(s + 5 + 4 * static_cast<std::uint32_t>(b));
    EXPECT_EQ(bytes.at(block), image.blocks[b].type);
    EXPECT_EQ(be16(block + 1), image.blocks[b].first.memory_word);
    ASSERT_EQ(be16(block + 5), image.blocks[b].first.data.size());
    EXPECT_EQ(bytes.at(block + 7), image.blocks[b].first.data[0]);
    ASSERT_LE(image.blocks[b].first.data.size(), 50000u);
  }
  ASSERT_EQ(bytes.at(table), image.pages.size());
  for (std::size_t p = 0; p < image.pages.size(); ++p) {
    // Pages sit at fixed steps of 3072 bytes behind the one-byte page count, whatever their real
    // length.
    std::uint32_t page = table + 1 + 3072 * static_cast<std::uint32_t>(p);
    const DspMemoryPiece& expected = image.pages[p];
    bool data_memory = (expected.memory_word & 0x4000) != 0;
    EXPECT_EQ(be16(page), expected.memory_word);
    // The header counts words, not bytes: two bytes each in data memory, which bit 0x4000 marks,
    // and three otherwise. A count of 100 thus stands for 200 or 300 bytes.
    EXPECT_EQ(be16(page + 2) * (data_memory ? 2u : 3u), expected.data.size());
    EXPECT_EQ(bytes.at(page + 6 + static_cast<std::uint32_t>(expected.data.size()) - 1), expected.data.back());
  }
  EXPECT_EQ(image.pages[0].memory_word, 0);  // the page whose first word the boot holds back
}

TEST(SyntheticImagesTest, FpgaImageChecksItsLengthAndSum) {
  std::vector<std::uint8_t> image = MakeFpgaImage(5);
  EXPECT_EQ(image.size(), 60000u);
  EXPECT_TRUE(FpgaImageIsValid(image));
  EXPECT_EQ(MakeFpgaImage(5), image);
  std::vector<std::uint8_t> changed = image;
  // One flipped bit leaves the length right, so only the sum can reject this image; the next one
  // is a byte short.
  changed[30000] ^= 0x80;
  EXPECT_FALSE(FpgaImageIsValid(changed));
  std::vector<std::uint8_t> short_image(image.begin(), image.end() - 1);
  EXPECT_FALSE(FpgaImageIsValid(short_image));
}

}  // namespace
}  // namespace velarion::sim::usbmodem
