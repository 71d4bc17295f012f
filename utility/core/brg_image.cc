/*
 * Validates a firmware image before it is used, in two passes over one seekable input.
 * BrgCheckImageHeader tells a headed file from a plain one and, for a headed one, reads to the end
 * for the CRC-32 and then seeks back to the data. BrgCheckImage then walks the hexadecimal text
 * with BrgImageReader, whose ReadLine feeds both the block headers and the data lines. The reader
 * buffers ahead, so the input's own position means nothing while one is in use, and it keeps no
 * line count: after NextBlock the caller must call NextLine exactly as often as it was told.
 */
#include "utility/core/brg_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "utility/core/brg_records.h"

bool BrgMemoryImage::Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) {
  // Seek refuses offsets past the end, so position_ stays within the size and this subtraction
  // cannot wrap. At the end read becomes 0, which is success, not an error.
  read = std::min(size, bytes_.size() - position_);
  if (read == 0) return true;
  std::memcpy(buffer, bytes_.data() + position_, read);
  position_ += read;
  return true;
}

bool BrgMemoryImage::Seek(std::uint64_t offset) {
  // The offset is compared in 64 bits before it is narrowed; one equal to the size is allowed and
  // makes the next Read report the end.
  if (offset > bytes_.size()) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

// The running value goes in and comes out, so pieces chain: the CRC of A then B is
// BrgCrc32(BrgCrc32(0, A), B). A size of 0 returns crc unchanged.
std::uint32_t BrgCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  // zlib takes at most 4 GiB a call.
  while (size > 0) {
    uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, piece));
    bytes += piece;
    size -= piece;
  }
  return crc;
}

namespace {

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Read may deliver less than asked for, so this loops until size bytes are in. An end of input
// before that counts as failure.
bool ReadExactly(BrgImageInput& input, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t read = 0;
    if (!input.Read(buffer + done, size - done, read) || read == 0) return false;
    done += read;
  }
  return true;
}

}  // namespace

int BrgCheckImageHeader(BrgImageInput& input, std::uint64_t& data_offset) {
  data_offset = 0;
  std::uint8_t header[kBrgImageHeaderSize];
  std::size_t have = 0;
  // A file too short for the two marker bytes has no header.
  while (have < 2) {
    std::size_t read = 0;
    if (!input.Read(header + have, 2 - have, read)) return kBrgImageRefused;
    if (read == 0) break;
    have += read;
  }
  // One 'F' in either place is enough to go on: plain data starting "0F" passes here and is told
  // apart only by the eight bytes at 28.
  bool marked = (have > 0 && header[0] == 'F') || (have > 1 && header[1] == 'F');
  if (!marked) return input.Seek(0) ? kBrgOk : kBrgImageRefused;
  // With the 2 marker bytes this makes 38 in hand, enough for the test at 28-35 and the version
  // digits' start at 38. A marked file shorter than that is refused.
  if (!ReadExactly(input, header + 2, 36)) return kBrgImageRefused;
  if (std::memcmp(header + 28, "FFFFFFFF", 8) != 0) return input.Seek(0) ? kBrgOk : kBrgImageRefused;
  if (!ReadExactly(input, header + 38, kBrgImageHeaderSize - 38)) return kBrgImageRefused;
  if (header[38] != '0' || header[39] != '2') return kBrgImageWrongVersion;

  std::uint32_t expected = 0;
  // Eight digits, most significant first, fill the 32 bits exactly: "0000001F" gives 31.
  for (int i = 18; i < 26; ++i) {
    int digit = HexDigit(header[i]);
    if (digit < 0) return kBrgImageChecksumMismatch;
    expected = expected << 4 | static_cast<std::uint32_t>(digit);
  }
  // Bytes 18-27 carry the checksum and are left out of it.
  std::uint32_t crc = BrgCrc32(0, header, 18);
  crc = BrgCrc32(crc, header + 28, kBrgImageHeaderSize - 28);
  std::vector<std::uint8_t> piece(kBrgImageCrcPiece);
  for (;;) {
    std::size_t read = 0;
    if (!input.Read(piece.data(), piece.size(), read)) return kBrgImageRefused;
    if (read == 0) break;
    crc = BrgCrc32(crc, piece.data(), read);
  }
  if (crc != expected) return kBrgImageChecksumMismatch;
  // The checksum loop ran the input to its end, so the data must be sought again.
  if (!input.Seek(kBrgImageHeaderSize)) return kBrgImageRefused;
  data_offset = kBrgImageHeaderSize;
  return kBrgOk;
}

// Lines longer than any the format has (128 digits and a line end) are a fault, not cut.
BrgImageReader::Line BrgImageReader::ReadLine(std::string& line) {
  // 144 bytes. The limit is tested before each append, so a file without line ends cannot make the
  // string grow without bound.
  constexpr std::size_t kLongestLine = 2 * kBrgImageLineBytes + 16;
  line.clear();
  for (;;) {
    if (position_ == buffered_) {
      // A last line without a line end still counts as a line; the call after it finds the string
      // empty and reports the end.
      if (at_end_) return line.empty() ? Line::kEnd : Line::kLine;
      std::size_t read = 0;
      if (!input_.Read(buffer_, sizeof(buffer_), read)) return Line::kFault;
      position_ = 0;
      buffered_ = read;
      if (read == 0) {
        at_end_ = true;
        continue;
      }
    }
    const std::uint8_t* start = buffer_ + position_;
    const void* found = std::memchr(start, '\n', buffered_ - position_);
    std::size_t take = found ? static_cast<const std::uint8_t*>(found) - start : buffered_ - position_;
    if (line.size() + take > kLongestLine) return Line::kFault;
    // A line that straddles two buffers is joined here: 100 characters from the end of one, then
    // 28 from the start of the next.
    line.append(reinterpret_cast<const char*>(start), take);
    position_ += take;
    if (found) {
      ++position_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Line::kLine;
    }
  }
}

// A header line holds its pairs of hexadecimal digits, maybe with blanks around or between
// them, and nothing else.
static bool ParsePairs(const std::string& line, std::uint8_t* bytes, std::size_t count) {
  std::size_t filled = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // Refuses a lone last digit and a pair beyond count. Blanks may stand between pairs but not
    // inside one: "1 2" fails because the blank is no digit.
    if (i + 1 >= line.size() || filled == count) return false;
    int high = HexDigit(static_cast<std::uint8_t>(line[i]));
    int low = HexDigit(static_cast<std::uint8_t>(line[i + 1]));
    if (high < 0 || low < 0) return false;
    bytes[filled++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return filled == count;
}

bool BrgImageReader::HeaderLine(std::uint8_t* bytes, std::size_t count) {
  std::string line;
  return ReadLine(line) == Line::kLine && ParsePairs(line, bytes, count);
}

BrgImageReader::Next BrgImageReader::NextBlock(std::uint8_t header[6], std::uint32_t& lines) {
  lines = 0;
  std::string line;
  // Blank lines may follow the last block; a block header must start on the next line.
  Line first = ReadLine(line);
  if (first == Line::kFault) return Next::kFault;
  if (first == Line::kEnd) return Next::kEnd;
  if (line.find_first_not_of(" \t") == std::string::npos) {
    for (;;) {
      Line next = ReadLine(line);
      if (next == Line::kEnd) return Next::kEnd;
      if (next == Line::kFault || line.find_first_not_of(" \t") != std::string::npos) return Next::kFault;
    }
  }
  // The first header line is already read.
  if (!ParsePairs(line, header, 1) || !HeaderLine(header + 1, 3) || !HeaderLine(header + 4, 2)) return Next::kFault;
  // Big-endian: bytes 00 01 00 give 256, which is 4 lines. Since lines then come in fours, the
  // longest block accepted has 32764 of them, 2096896 bytes.
  std::uint32_t length = static_cast<std::uint32_t>(header[1]) << 16 | header[2] << 8 | header[3];
  // The format's blocks are whole multiples of 256 bytes; a block of another length, or an
  // empty one, would leave the modem's last packet undefined.
  if (length == 0 || length % 256 != 0 || length / kBrgImageLineBytes > kBrgImageMaxLines) return Next::kFault;
  lines = length / kBrgImageLineBytes;
  return Next::kBlock;
}

// Stricter than the header lines: exactly 128 characters and no blanks. On failure data may
// already be partly overwritten.
bool BrgImageReader::NextLine(std::uint8_t data[kBrgImageLineBytes]) {
  std::string line;
  if (ReadLine(line) != Line::kLine || line.size() != 2 * kBrgImageLineBytes) return false;
  for (std::size_t i = 0; i < kBrgImageLineBytes; ++i) {
    int high = HexDigit(static_cast<std::uint8_t>(line[2 * i]));
    int low = HexDigit(static_cast<std::uint8_t>(line[2 * i + 1]));
    if (high < 0 || low < 0) return false;
    data[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

int BrgCheckImage(BrgImageInput& input, std::uint64_t& data_offset) {
  // Folds the header check's separate codes into one; a caller that must tell a wrong version from
  // a bad checksum has to call BrgCheckImageHeader itself.
  if (BrgCheckImageHeader(input, data_offset) != kBrgOk) return kBrgImageRefused;
  BrgImageReader reader(input);
  std::uint8_t header[6];
  std::uint8_t data[kBrgImageLineBytes];
  std::uint32_t lines = 0;
  std::size_t blocks = 0;
  for (;;) {
    BrgImageReader::Next next = reader.NextBlock(header, lines);
    if (next == BrgImageReader::Next::kFault) return kBrgImageRefused;
    if (next == BrgImageReader::Next::kEnd) break;
    ++blocks;
    for (std::uint32_t i = 0; i < lines; ++i) {
      if (!reader.NextLine(data)) return kBrgImageRefused;
    }
  }
  // An image without a single block programs nothing: it is not a firmware image.
  if (blocks == 0) return kBrgImageRefused;
  // The walk used up the input. Whoever reads the blocks next needs a new BrgImageReader, as this
  // one has its end flag set.
  return input.Seek(data_offset) ? kBrgOk : kBrgImageRefused;
}
