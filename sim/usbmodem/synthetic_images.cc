/*
 * Builds random but well-formed modem images from a seed and checks firmware and FPGA images on
 * the receiving side. MakeFirmwareImage and MakeFpgaImage lay a header over random bytes and store
 * a sum that IdentityOfImage and FpgaImageIsValid recompute, so each pair must agree on the
 * offsets and on which bytes are summed. MakeDspImage goes from pages and blocks to bytes, then to
 * S-record text, then to pieces. The order of the random draws decides the contents, so adding or
 * moving a draw changes the image a seed gives.
 */
#include "sim/usbmodem/synthetic_images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/core/byte_order.h"

namespace velarion::sim::usbmodem {

namespace {

constexpr std::uint8_t kFirmwareMagic[4] = {'V', 'L', 'R', 'N'};
constexpr std::uint8_t kFpgaMagic[4] = {'V', 'L', 'F', 'P'};

// Adds the bytes modulo 65536, leaving out the two at skip_at. That is where the sum itself is
// stored, so writer and checker get the same result whatever the field holds.
std::uint16_t Sum16(const std::vector<std::uint8_t>& bytes, std::size_t skip_at) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i != skip_at && i != skip_at + 1) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return sum;
}

std::vector<std::uint8_t> RandomBytes(core::Random& random, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random.Next());
  return bytes;
}

}  // namespace

// The table is indexed by the enum's value, so its rows must stay in the order of
// FirmwareImageKind. MakeFirmwareImage also needs data_bytes to be at least the header size, to
// fit 16 bits and to be no more than 16 times the record count.
const FirmwareImageShape& ShapeOf(FirmwareImageKind kind) {
  static const FirmwareImageShape shapes[] = {
      {"A", 624, 8994, {0x17A4, 0x447F, 0x4000, 0x01040000}},
      {"B", 468, 6598, {0x17A4, 0x4470, 0x2000, 0x01020000}},
      {"A'", 641, 9204, {0x17A4, 0x447F, 0x4000, 0x01040100}},
      {"C", 636, 9167, {0x17A4, 0x4491, 0x5000, 0x01050000}},
  };
  return shapes[static_cast<int>(kind)];
}

std::vector<FIRMWARE_RECORD> MakeFirmwareImage(FirmwareImageKind kind, std::uint64_t seed) {
  const FirmwareImageShape& shape = ShapeOf(kind);
  core::Random random(seed);
  random = random.Fork(shape.name);
  // The image bytes: the header, then random program bytes.
  std::vector<std::uint8_t> image = RandomBytes(random, shape.data_bytes);
  std::memcpy(image.data(), kFirmwareMagic, 4);
  core::StoreLe16(&image[4], static_cast<std::uint16_t>(shape.data_bytes));
  core::StoreLe32(&image[8], shape.identity.version);
  // A USB device descriptor, with its 16-bit fields low byte first. IdentityOfImage insists on the
  // length 18, the type 1 and the class bytes 2, 0, 0, so a change to those must be made in both
  // places.
  const std::uint8_t descriptor[18] = {
      18, 1, 0x10, 0x01, 2, 0, 0, 64,
      static_cast<std::uint8_t>(shape.identity.vendor), static_cast<std::uint8_t>(shape.identity.vendor >> 8),
      static_cast<std::uint8_t>(shape.identity.product), static_cast<std::uint8_t>(shape.identity.product >> 8),
      static_cast<std::uint8_t>(shape.identity.bcd_device), static_cast<std::uint8_t>(shape.identity.bcd_device >> 8),
      1, 2, 3, 1};
  std::memcpy(&image[12], descriptor, sizeof(descriptor));
  // Stored last because the sum covers the rest of the header and the descriptor.
  core::StoreLe16(&image[6], Sum16(image, 6));

  // Spread the bytes over the records: start from full records and take bytes away from
  // random ones until the count is right.
  std::vector<std::uint8_t> lengths(shape.records, 16);
  // For kind A this is 624 * 16 - 8994 = 990 bytes to take away.
  std::uint32_t excess = shape.records * 16 - shape.data_bytes;
  while (excess > 0) {
    std::uint8_t& length = lengths[random.Below(shape.records)];
    // An emptied record cannot give more, and going below 0 would wrap to 255; another one is
    // drawn instead. Records of length 0 can therefore occur.
    if (length == 0) continue;
    --length;
    --excess;
  }
  std::vector<FIRMWARE_RECORD> records(shape.records + 1);
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < shape.records; ++i) {
    FIRMWARE_RECORD& record = records[i];
    std::memset(&record, 0, sizeof(record));
    record.Length = lengths[i];
    // The load address is the running offset, so the records cover the image from address 0
    // without gaps or overlaps.
    record.Address = static_cast<std::uint16_t>(offset);
    record.Type = FIRMWARE_RECORD_DATA;
    std::memcpy(record.Data, &image[offset], lengths[i]);
    offset += lengths[i];
  }
  FIRMWARE_RECORD& end = records.back();
  std::memset(&end, 0, sizeof(end));
  end.Type = FIRMWARE_RECORD_END;
  return records;
}

std::optional<FirmwareIdentity> IdentityOfImage(const std::vector<std::uint8_t>& memory) {
  if (memory.size() < kFirmwareHeaderSize || std::memcmp(memory.data(), kFirmwareMagic, 4) != 0)
    return std::nullopt;
  std::size_t length = core::LoadLe16(&memory[4]);
  // Bounds the length before it is used for the copy: at least a whole header, so the descriptor
  // at bytes 12-29 is inside, and no more than the memory holds.
  if (length < kFirmwareHeaderSize || length > memory.size()) return std::nullopt;
  std::vector<std::uint8_t> image(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(length));
  // Only the first `length` bytes are summed, so whatever else lies in the controller's memory
  // does not matter.
  if (Sum16(image, 6) != core::LoadLe16(&image[6])) return std::nullopt;
  const std::uint8_t* descriptor = &image[12];
  if (descriptor[0] != 18 || descriptor[1] != 1 || descriptor[4] != 2 || descriptor[5] != 0 ||
      descriptor[6] != 0)
    return std::nullopt;
  FirmwareIdentity identity;
  identity.version = core::LoadLe32(&image[8]);
  identity.vendor = core::LoadLe16(descriptor + 8);
  identity.product = core::LoadLe16(descriptor + 10);
  identity.bcd_device = core::LoadLe16(descriptor + 12);
  return identity;
}

namespace {

// The S-record text of a byte range: type 2 records (24-bit addresses) of 32 data bytes,
// each ended by CR LF.
void AppendSRecords(std::string& text, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  char line[128];
  for (std::size_t at = 0; at < bytes.size(); at += 32) {
    std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
    std::uint32_t a = address + static_cast<std::uint32_t>(at);
    // The count covers three address bytes, the data and the checksum byte: a full record has 32 +
    // 4 = 36, so the first line of an image at 0x80000 starts "S224080000".
    unsigned count = static_cast<unsigned>(n + 4);
    unsigned sum = count + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
    int used = std::snprintf(line, sizeof(line), "S2%02X%06X", count, a & 0xFFFFFF);
    for (std::size_t i = 0; i < n; ++i) {
      used += std::snprintf(line + used, sizeof(line) - used, "%02X", bytes[at + i]);
      sum += bytes[at + i];
    }
    // The checksum is the low byte of the inverted sum of count, address and data bytes. A full
    // line takes 78 characters and the terminator, well within the buffer.
    std::snprintf(line + used, sizeof(line) - used, "%02X\r\n", (~sum) & 0xFF);
    text += line;
  }
}

// Data memory words take 2 bytes and program words 3, so 1000 program words make 3000 bytes. Bit
// 14 of memory_word records which it is, and DspImageBytes relies on it to turn bytes back into
// words.
DspMemoryPiece RandomPiece(core::Random& random, bool data_memory, USHORT address, std::size_t words) {
  DspMemoryPiece piece;
  piece.memory_word = static_cast<USHORT>((data_memory ? 0x4000 : 0) | (address & 0x3FFF));
  piece.data = RandomBytes(random, words * (data_memory ? 2 : 3));
  return piece;
}

}  // namespace

std::vector<std::uint8_t> DspImageBytes(const DspImage& dsp) {
  // Image layout (big-endian): header at S, blocks after it, the page table last.
  std::vector<std::uint8_t> image;
  auto put16 = [&](std::size_t at, std::uint16_t v) { core::StoreBe16(&image[at], v); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { core::StoreBe32(&image[at], v); };
  // The header is the page table's address (4 bytes), the block count (1) and one address per
  // block (4 each): 17 bytes for three blocks. The count is a single byte, so at most 255 blocks
  // fit.
  std::size_t header = 5 + 4 * dsp.blocks.size();
  image.resize(header);
  image[4] = static_cast<std::uint8_t>(dsp.blocks.size());
  for (std::size_t b = 0; b < dsp.blocks.size(); ++b) {
    const DspBlock& block = dsp.blocks[b];
    std::size_t at = image.size();
    // Addresses in the image are absolute: with three blocks the first one lies at start + 17.
    put32(5 + 4 * b, dsp.start + static_cast<std::uint32_t>(at));
    std::size_t size = 7 + block.first.data.size() + (block.second ? 6 + block.second->data.size() : 0);
    image.resize(at + size);
    image[at] = block.type;
    put16(at + 1, block.first.memory_word);
    // A block section gives its size in bytes, in 16 bits, so it can hold at most 65535. The two
    // bytes before the size stay zero from the resize.
    put16(at + 5, static_cast<std::uint16_t>(block.first.data.size()));
    std::memcpy(&image[at + 7], block.first.data.data(), block.first.data.size());
    if (block.second) {
      std::size_t s = at + 7 + block.first.data.size();
      put16(s, block.second->memory_word);
      put16(s + 4, static_cast<std::uint16_t>(block.second->data.size()));
      std::memcpy(&image[s + 6], block.second->data.data(), block.second->data.size());
    }
  }
  std::size_t table = image.size();
  // Filled in only now, since the sizes of the blocks decide where the table falls.
  put32(0, dsp.start + static_cast<std::uint32_t>(table));
  image.resize(table + 1 + 3072 * dsp.pages.size());
  image[table] = static_cast<std::uint8_t>(dsp.pages.size());
  for (std::size_t p = 0; p < dsp.pages.size(); ++p) {
    const DspMemoryPiece& page = dsp.pages[p];
    std::size_t at = table + 1 + 3072 * p;
    bool data_memory = (page.memory_word & 0x4000) != 0;
    put16(at, page.memory_word);
    // Pages give their size in words, unlike blocks. Each page has 6 bytes ahead of its data
    // within the 3072-byte stride, so the data may take at most 3066 bytes.
    put16(at + 2, static_cast<std::uint16_t>(page.data.size() / (data_memory ? 2 : 3)));
    std::memcpy(&image[at + 6], page.data.data(), page.data.size());
  }
  return image;
}

std::string DspImageText(const DspImage& dsp) {
  std::string text;
  AppendSRecords(text, dsp.start, DspImageBytes(dsp));
  return text;
}

DspImage MakeDspImage(std::uint64_t seed, int piece_count) {
  core::Random random = core::Random(seed).Fork("dsp image");
  DspImage dsp;
  // Pages: a program page at address 0 first (its first word is held back by the boot), then
  // program and data pages; each fits the 3072-byte page stride.
  dsp.pages.push_back(RandomPiece(random, false, 0x0000, 1000));
  dsp.pages.push_back(RandomPiece(random, false, 0x0400, 1000));
  dsp.pages.push_back(RandomPiece(random, true, 0x0000, 1500));
  dsp.pages.push_back(RandomPiece(random, true, 0x1000, 1200));
  // Blocks the DSP asks for as swap pages: a large one sent in pieces, a type 1 one and a
  // type 2 one with a second section.
  dsp.blocks.push_back({0, RandomPiece(random, false, 0x0800, 6666), std::nullopt});
  dsp.blocks.push_back({1, RandomPiece(random, true, 0x2000, 900), std::nullopt});
  // Braces evaluate from left to right, so the first section always draws its random bytes before
  // the second.
  dsp.blocks.push_back({2, RandomPiece(random, false, 0x1000, 500), RandomPiece(random, true, 0x3000, 300)});

  // The text is made from pages and blocks alone, so both must be complete before this point.
  std::string text = DspImageText(dsp);
  // Cut at record boundaries into the pieces; the end record closes the last one.
  std::size_t records = 0;
  for (char c : text) records += c == '\n';
  // Rounded up, so there are never more than piece_count pieces; piece_count must be at least 1.
  // The default image has 36231 bytes in 1133 records, giving four pieces of 227 and a last one of
  // 225 plus the end record.
  std::size_t per_piece = (records + piece_count - 1) / piece_count;
  std::size_t start = 0, line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++line;
    if (line % per_piece == 0 && static_cast<int>(dsp.pieces.size()) < piece_count - 1) {
      dsp.pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // Whatever is left after the last cut goes here, so no record is lost when the division is
  // uneven.
  dsp.pieces.push_back(text.substr(start) + "S9030000FC\r\n");
  return dsp;
}

// `length` counts the header too: 60000 gives a body of 59988 bytes. Anything below 12 is raised
// to a bare header with an empty body.
std::vector<std::uint8_t> MakeFpgaImage(std::uint64_t seed, std::size_t length) {
  core::Random random = core::Random(seed).Fork("fpga image");
  std::vector<std::uint8_t> image = RandomBytes(random, std::max(length, kFpgaHeaderSize));
  std::memcpy(image.data(), kFpgaMagic, 4);
  std::uint32_t body = static_cast<std::uint32_t>(image.size() - kFpgaHeaderSize);
  std::uint32_t sum = 0;
  for (std::size_t i = kFpgaHeaderSize; i < image.size(); ++i) sum += image[i];
  core::StoreLe32(&image[4], body);
  core::StoreLe32(&image[8], sum);
  return image;
}

// The size check comes first so that the header reads stay inside the image. The stored length
// must match exactly, so a cut-off image fails, and so does one with extra bytes at the end.
bool FpgaImageIsValid(const std::vector<std::uint8_t>& image) {
  if (image.size() < kFpgaHeaderSize || std::memcmp(image.data(), kFpgaMagic, 4) != 0) return false;
  if (core::LoadLe32(&image[4]) != image.size() - kFpgaHeaderSize) return false;
  std::uint32_t sum = 0;
  for (std::size_t i = kFpgaHeaderSize; i < image.size(); ++i) sum += image[i];
  return sum == core::LoadLe32(&image[8]);
}

}  // namespace velarion::sim::usbmodem
