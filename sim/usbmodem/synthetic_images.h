#pragma once

// The project's own stand-ins for the modem's images: the microcontroller firmware record
// arrays (of the shared FIRMWARE_RECORD that the drivers download), the DSP image pieces
// (Motorola S-records) and the FPGA bitstream. They have the record and byte counts the drivers
// expect and carry what the simulated modem needs to recognise them; their contents are
// otherwise random bytes from a seed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/random.h"
#include "platform/core/win_types.h"
#include "records/firmware_record.h"

namespace velarion::sim::usbmodem {

// The device a loaded firmware presents.
struct FirmwareIdentity {
  USHORT vendor = 0x17A4;
  USHORT product = 0;
  USHORT bcd_device = 0;
  ULONG version = 0;  // what vendor operation 19 reports
  bool operator==(const FirmwareIdentity&) const = default;
};

enum class FirmwareImageKind { A, B, APrime, C };

struct FirmwareImageShape {
  const char* name;
  std::uint32_t records;  // before the end record
  std::uint32_t data_bytes;
  FirmwareIdentity identity;
};
const FirmwareImageShape& ShapeOf(FirmwareImageKind kind);

// The synthetic firmware starts, at load address 0, with a header that the modem's boot code
// checks after the CPU is released: "VLRN", the image length (u16), a 16-bit sum of every
// other image byte, the firmware version (u32) and the 18-byte device descriptor to present.
inline constexpr std::size_t kFirmwareHeaderSize = 30;

std::vector<FIRMWARE_RECORD> MakeFirmwareImage(FirmwareImageKind kind, std::uint64_t seed);

// The identity a downloaded image selects, read from the controller's memory; nothing when
// the header is missing, the sum is wrong or the descriptor is not a loaded modem's.
std::optional<FirmwareIdentity> IdentityOfImage(const std::vector<std::uint8_t>& memory);

// The DSP image as the driver's IDMA boot sends it: pages in table order and blocks.
struct DspMemoryPiece {
  USHORT memory_word = 0;  // bit 14: data memory; bits 0-13: DSP address
  std::vector<std::uint8_t> data;  // as stored in the image (program words 3 bytes each)
};
struct DspBlock {
  UCHAR type = 0;  // 2: with a second section
  DspMemoryPiece first;
  std::optional<DspMemoryPiece> second;
};
struct DspImage {
  std::uint32_t start = 0x80000;
  std::vector<DspMemoryPiece> pages;
  std::vector<DspBlock> blocks;
  // The S-record text of the whole image, cut into pieces ("rtbld0.bnm" ... ).
  std::vector<std::string> pieces;
};
DspImage MakeDspImage(std::uint64_t seed, int piece_count = 5);
// The image's bytes from its start as the S-records carry them (header, blocks, page table), and
// those bytes as S-record text without the end record; for tests that lay out an image of
// their own.
std::vector<std::uint8_t> DspImageBytes(const DspImage& dsp);
std::string DspImageText(const DspImage& dsp);

// "VLFP", the bitstream length (u32), a 32-bit sum of the bitstream bytes, then the bytes.
inline constexpr std::size_t kFpgaHeaderSize = 12;
std::vector<std::uint8_t> MakeFpgaImage(std::uint64_t seed, std::size_t length = 60000);
bool FpgaImageIsValid(const std::vector<std::uint8_t>& image);

}  // namespace velarion::sim::usbmodem
