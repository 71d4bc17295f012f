#pragma once

// The Ethernet modem's firmware image file: an optional 136-byte text header that carries a
// CRC-32 of the rest, then blocks of hexadecimal text, each a three-line block header (six
// bytes, bytes 1-3 the block's length) followed by lines of 64 data bytes as 128 hexadecimal
// digits. The file comes from outside, so the reader refuses anything that does not match
// this layout exactly, and the upgrade walks the whole image once before it sends anything.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the reader takes its bytes from: a file on the machine's drive, or memory in tests.
class BrgImageInput {
 public:
  virtual ~BrgImageInput() = default;
  // Up to size bytes; 0 at the end of the input; false on a read error.
  virtual bool Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) = 0;
  virtual bool Seek(std::uint64_t offset) = 0;
};

class BrgMemoryImage final : public BrgImageInput {
 public:
  explicit BrgMemoryImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) override;
  bool Seek(std::uint64_t offset) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

inline constexpr std::size_t kBrgImageHeaderSize = 136;
inline constexpr std::size_t kBrgImageLineBytes = 64;
inline constexpr std::uint32_t kBrgImageMaxLines = 32767;
inline constexpr std::size_t kBrgImageCrcPiece = 65536;

// The standard CRC-32 (reflected 0xEDB88320, preset and final inversion), continued from
// crc (0 to start), as the image header carries it.
std::uint32_t BrgCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);

// The header check: 0 good (the input positioned at the image data), 14 a read or seek
// error, 15 a header of another version, 16 a checksum that does not match. An image whose
// first two bytes are not 'F', or whose bytes 28-35 are not "FFFFFFFF", has no header and
// begins at byte 0.
int BrgCheckImageHeader(BrgImageInput& input, std::uint64_t& data_offset);

// Walks the image data block by block and line by line.
class BrgImageReader {
 public:
  explicit BrgImageReader(BrgImageInput& input) : input_(input) {}

  enum class Next { kBlock, kEnd, kFault };
  // The next block header: its six bytes and its number of data lines. A length that is not
  // a non-zero multiple of 256 bytes, or of more than 32767 lines, is a fault.
  Next NextBlock(std::uint8_t header[6], std::uint32_t& lines);
  // One data line of the current block.
  bool NextLine(std::uint8_t data[kBrgImageLineBytes]);

 private:
  enum class Line { kLine, kEnd, kFault };
  Line ReadLine(std::string& line);
  bool HeaderLine(std::uint8_t* bytes, std::size_t count);

  BrgImageInput& input_;
  std::uint8_t buffer_[4096];
  std::size_t buffered_ = 0;
  std::size_t position_ = 0;
  bool at_end_ = false;
};

// The whole image checked before anything is sent: the header rules, then every block.
// kBrgOk, or kBrgImageRefused for any fault; the input is left at the image data.
int BrgCheckImage(BrgImageInput& input, std::uint64_t& data_offset);
