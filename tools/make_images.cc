// velarion-make-images: writes the project's synthetic modem images into a folder, the same
// for the same seed: the microcontroller firmware record arrays (firmware_<image>.rec, 22-byte
// records), the DSP image pieces (rtbld0.bnm ...) and the FPGA bitstream (fpga.bin).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/random.h"
#include "sim/usbmodem/synthetic_images.h"

namespace fs = std::filesystem;
using namespace velarion::sim::usbmodem;

namespace {

bool Write(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // One test covers the open as well: a failed open sets the stream's fail state, and the write
  // then does nothing.
  if (!file) {
    std::fprintf(stderr, "velarion-make-images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: velarion-make-images --seed <number> --out <folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The optional tells a missing seed from a seed of 0.
  std::optional<std::uint64_t> seed;
  fs::path out;
  // Arguments are taken in pairs, and a repeated option replaces the earlier value. A last option
  // without its value is not read here; the argc test below catches it. With "--seed 5 --out" argc
  // is 4, which is even, so the usage is shown.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) {
      seed = velarion::core::Random::ParseSeed(argv[i + 1]);
      if (!seed) return Usage();
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (!seed || out.empty() || argc % 2 == 0) return Usage();
  std::error_code error;
  // A folder that already exists is no error, so a run can write over an earlier one's files.
  fs::create_directories(out, error);
  if (error) {
    std::fprintf(stderr, "velarion-make-images: cannot make %s: %s\n", out.c_str(), error.message().c_str());
    return 1;
  }
  // The closing message states the number 4 itself, so it has to change along with this table.
  struct Named {
    FirmwareImageKind kind;
    const char* file;
  } firmware[] = {{FirmwareImageKind::A, "firmware_a.rec"},
                  {FirmwareImageKind::B, "firmware_b.rec"},
                  {FirmwareImageKind::APrime, "firmware_a_prime.rec"},
                  {FirmwareImageKind::C, "firmware_c.rec"}};
  for (const Named& named : firmware) {
    std::vector<FIRMWARE_RECORD> records = MakeFirmwareImage(named.kind, *seed);
    // The records go out as they lie in memory, so any change to the layout of FIRMWARE_RECORD
    // changes the file format. A failure ends the run and leaves the files already written.
    if (!Write(out / named.file, records.data(), records.size() * sizeof(FIRMWARE_RECORD))) return 1;
  }
  DspImage dsp = MakeDspImage(*seed);
  for (std::size_t i = 0; i < dsp.pieces.size(); ++i) {
    // The piece's index, counted from 0, is its number in the file name, so the order of the
    // pieces matters.
    std::string name = "rtbld" + std::to_string(i) + ".bnm";
    if (!Write(out / name, dsp.pieces[i].data(), dsp.pieces[i].size())) return 1;
  }
  std::vector<std::uint8_t> fpga = MakeFpgaImage(*seed);
  if (!Write(out / "fpga.bin", fpga.data(), fpga.size())) return 1;
  std::printf("velarion-make-images: wrote 4 firmware images, %zu DSP pieces and fpga.bin to %s\n",
              dsp.pieces.size(), out.c_str());
  return 0;
}
