// Initialize's FPGA step over an fpga.bin of any content and length in the drivers folder, or
// none: only the revisions that take a bitstream read it; a missing file, or one longer than the
// kept buffer, sets the missing bit and keeps nothing; a file that fits is kept byte for byte with
// its length; and once the step's buffer is freed nothing of it may remain in the pool.
//
// Input: a control byte (bit 0: the file is there; bits 1-2: the revision, 0, 0x2000, 0x2080 or
// 0x4000; bits 3-5: how many 10 000 zero bytes follow the data, so that lengths around the
// buffer's 60 000 are reached), then the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/files/fpga_image.h"
#include "fuzz/drivers_folder.h"

namespace {

constexpr USHORT kRevisions[4] = {0, 0x2000, 0x2080, 0x4000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static drivers_folder::Environment environment("fpga-image-fuzz", "fpgaimage");
  if (size < 1) return 0;
  const bool present = (data[0] & 1) != 0;
  const USHORT revision = kRevisions[(data[0] >> 1) & 3];
  std::vector<std::uint8_t> file(data + 1, data + size);
  file.resize(file.size() + 10000u * ((data[0] >> 3) & 7), 0);
  const std::filesystem::path path = drivers_folder::HostPath("fpga.bin");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (present) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  ATMUSB_INSTANCE* adapter = WanAdapter();
  adapter->Status = 0;
  adapter->Flags = 0;
  const std::size_t pool_before = environment.machine.kernel().pool().outstanding();
  FwReadFpgaImage(adapter, revision);

  const bool reads = (revision & 0xF000) == 0x2000 || revision == 0;
  const bool missing = (adapter->Status & kAdapterStatusFpgaMissing) != 0;
  const bool found = (adapter->Flags & kAdapterFlagFpgaFound) != 0;
  const DspImage& image = adapter->Image;
  if (!reads) {
    if (missing || found || image.FpgaImage != nullptr) std::abort();
  } else if (!present) {
    if (!missing || found || image.FpgaImage != nullptr) std::abort();
  } else if (file.size() > kFpgaBufferSize) {
    if (!missing || !found || image.FpgaImage != nullptr || image.FpgaLength != 0) std::abort();
  } else {
    if (missing || !found || image.FpgaImage == nullptr || image.FpgaLength != file.size()) std::abort();
    if (!file.empty() && std::memcmp(image.FpgaImage, file.data(), file.size()) != 0) std::abort();
  }
  FwFreeFpgaImage(adapter);
  if (image.FpgaImage != nullptr || image.FpgaLength != 0) std::abort();
  if (environment.machine.kernel().pool().outstanding() != pool_before) std::abort();
  return 0;
}
