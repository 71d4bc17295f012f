// The cost per cell of the driver's own AAL5 segmentation and reassembly (through the send and
// receive paths, with the VC lock and the buffer pools as the driver takes them), beside a
// reference segmentation whose CRC is a plain byte-wise table and, where the library is
// installed, one whose CRC is ISA-L's crc32_ieee, one call per cell body, and a floor that does
// the same cells without any CRC; reassembly has the same three references. The run ends with
// the ratios. `--callgrind=WORK --frames=N` runs one piece of work N times without the benchmark
// library, for bench/callgrind_cells.sh.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_help.h"
#include "driver/adapter/adapter.h"
#include "driver/atm/aal5.h"
#include "driver/atm/atmuni.h"
#include "tests/support/standalone_kernel.h"

#if VELARION_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

constexpr USHORT kMaxSdu = 1526;
constexpr USHORT kInterleavedVcs = 4;
constexpr std::size_t kFrameLengths[] = {64, 1500, 1526};

// ---- The driver, bound to a PHY that keeps the last transfer and completes at once ----

BindInput g_input;
std::vector<std::uint8_t> g_last_sent;
bool g_keep_sent = false;

ULONG CompleteSend(PVOID, TxBuffer* buffer, PVOID context) {
  if (g_keep_sent) g_last_sent.assign(buffer->Data, buffer->Data + buffer->Length);
  g_input.SendCompleteRoutine(g_input.UserContext, buffer, context, FALSE);
  return 0;
}
void NoUnbind(PVOID) {}
ULONG Bind(BindInput* input, BindOutput* output) {
  g_input = *input;
  output->PhySend = CompleteSend;
  output->PhyUnbind = NoUnbind;
  return 0;
}

std::size_t g_frames_up = 0;
void FrameUp(PVOID, PVOID vc, RxBuffer* buffer, UCHAR, UCHAR) {
  ++g_frames_up;
  AtmUniReturnRxBuffer(static_cast<AtmUniVc*>(vc), buffer);
}

struct Driver {
  Driver() {
    AtmUniGlobalInitialize();
    adapter = std::make_unique<ATMUSB_INSTANCE>();
    std::memset(adapter.get(), 0, sizeof(ATMUSB_INSTANCE));
    adapter->Rfc2364Vpi = 8;
    adapter->Rfc2364Vci = 35;
    AtmUniInitializeSendQueue(&adapter->SendQueue);
    g_Driver.Adapter = adapter.get();
    atm = AtmUniCreate(adapter.get(), nullptr, nullptr, kMaxSdu, 8, 4, nullptr, Bind, nullptr,
                       adapter->PermanentAddress, 0, 0, 0, 0);
    adapter->AtmUniHandle = atm;
    vc = AtmUniCreateVc(nullptr, atm, FrameUp, nullptr);
    vc->UserContext = vc;
    if (AtmUniActivateVc(vc, 8, 35, ATM_UNI_AAL_TYPE_5, kMaxSdu, nullptr, 0) != ATM_UNI_SUCCESS) std::abort();
    // The other VCs of the interleaved reassembly, 8/36 on.
    for (USHORT n = 1; n < kInterleavedVcs; ++n) {
      AtmUniVc* other = AtmUniCreateVc(nullptr, atm, FrameUp, nullptr);
      other->UserContext = other;
      if (AtmUniActivateVc(other, 8, static_cast<USHORT>(35 + n), ATM_UNI_AAL_TYPE_5, kMaxSdu, nullptr, 0) !=
          ATM_UNI_SUCCESS) {
        std::abort();
      }
    }
  }
  ~Driver() {
    AtmUniDestroy(atm);
    g_Driver.Adapter = nullptr;
  }
  velarion::testing::StandaloneKernel kernel{"atm-bench"};
  std::unique_ptr<ATMUSB_INSTANCE> adapter;
  AtmUni* atm = nullptr;
  AtmUniVc* vc = nullptr;
};

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

std::vector<std::uint8_t> Frame(std::size_t length) {
  std::vector<std::uint8_t> frame(length);
  for (std::size_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return frame;
}

std::size_t Cells(std::size_t length) { return (length + kAal5TrailerSize + 47) / 48; }

// ---- The reference segmentation: the same cells, its CRC one call per cell body ----

std::uint32_t g_byte_table[256];

std::uint32_t ByteWiseCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  while (length-- > 0) crc = (crc << 8) ^ g_byte_table[(crc >> 24) ^ *data++];
  return crc;
}

// The register runs on all ones and is complemented at the end, as the driver's does; ISA-L's
// function does both inside each call, so its chain starts at 0 and needs no complement.
template <class Update>
std::size_t ReferenceSegment(const std::uint8_t* data, std::size_t length, std::uint8_t* out,
                             std::uint32_t start, bool complement, Update update) {
  static const std::uint8_t header[5] = {0x00, 0x80, 0x02, 0x30, 0x00};
  const std::size_t cells = Cells(length);
  std::uint32_t crc = start;
  std::uint8_t* cell = out;
  for (std::size_t n = 0; n < cells; ++n, cell += 53) {
    std::memcpy(cell, header, 5);
    std::uint8_t* body = cell + 5;
    std::size_t take = length > 48 ? 48 : length;
    std::memcpy(body, data, take);
    data += take;
    length -= take;
    std::size_t covered = 48;
    if (n + 1 == cells) {
      cell[3] |= kAtmEndOfFrameBit;
      std::memset(body + take, 0, 48 - take);
      std::size_t total = (cells - 1) * 48 + take;
      body[40] = 0;
      body[41] = 0;
      body[42] = static_cast<std::uint8_t>(total >> 8);
      body[43] = static_cast<std::uint8_t>(total);
      covered = 44;
    }
    crc = update(crc, body, covered);
    if (n + 1 == cells) {
      std::uint32_t value = complement ? ~crc : crc;
      body[44] = static_cast<std::uint8_t>(value >> 24);
      body[45] = static_cast<std::uint8_t>(value >> 16);
      body[46] = static_cast<std::uint8_t>(value >> 8);
      body[47] = static_cast<std::uint8_t>(value);
    }
  }
  return cells * 53;
}

// The reference reassembly: each cell's body copied into the frame buffer and run through the
// CRC, the frame's end found by the header's mark, its CRC field checked. False on a bad frame.
template <class Update>
bool ReferenceReassemble(const std::uint8_t* cells, std::size_t length, std::uint8_t* frame,
                         std::uint32_t start, bool complement, Update update) {
  std::uint32_t crc = start;
  std::uint8_t* at = frame;
  for (const std::uint8_t* cell = cells; cell + 53 <= cells + length; cell += 53) {
    const std::uint8_t* body = cell + 5;
    std::memcpy(at, body, 48);
    at += 48;
    if ((cell[3] & kAtmEndOfFrameBit) == 0) {
      crc = update(crc, body, 48);
      continue;
    }
    crc = update(crc, body, 44);
    const std::uint32_t value = complement ? ~crc : crc;
    const std::uint32_t field = static_cast<std::uint32_t>(body[44]) << 24 | static_cast<std::uint32_t>(body[45]) << 16 |
                                static_cast<std::uint32_t>(body[46]) << 8 | body[47];
    return value == field;
  }
  return false;
}

std::uint32_t NoCrc(std::uint32_t crc, const std::uint8_t*, std::size_t) { return crc; }

// ---- The work, one frame at a time ----

struct Work {
  std::string name;
  std::size_t cells;
  std::function<void()> frame;
};

std::vector<Work> MakeWork() {
  Driver& driver = TheDriver();
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000) ? (value << 1) ^ 0x04C11DB7 : value << 1;
    g_byte_table[n] = value;
  }
  std::vector<Work> work;
  for (std::size_t length : kFrameLengths) {
    auto data = std::make_shared<std::vector<std::uint8_t>>(Frame(length));
    auto packet = std::make_shared<NDIS_WAN_PACKET>();
    packet->CurrentBuffer = data->data();
    packet->CurrentLength = static_cast<ULONG>(length);
    packet->MacReserved4 = driver.adapter.get();
    const std::string suffix = "/" + std::to_string(length);
    work.push_back({"driver_segment" + suffix, Cells(length), [&driver, packet, data] {
                      if (AtmUniSendPacket(driver.vc, packet.get(), TRUE, 0, 0, 0) != ATM_UNI_SUCCESS) std::abort();
                    }});
    // The driver's own cells of the frame, fed back up as one transfer.
    g_keep_sent = true;
    work.back().frame();
    g_keep_sent = false;
    auto cells = std::make_shared<std::vector<std::uint8_t>>(g_last_sent);
    work.push_back({"driver_reassemble" + suffix, Cells(length), [&driver, cells] {
                      PhyReceiveBuffer input{cells->data(), static_cast<ULONG>(cells->size())};
                      std::size_t before = g_frames_up;
                      AtmUniPhyReceive(driver.atm, &input);
                      if (g_frames_up != before + 1) std::abort();
                    }});
    // The same frame on each of the VCs at once, their cells taking turns (VC 8/35, 8/36, ...),
    // as one transfer: the cost per cell beside one VC's.
    auto interleaved = std::make_shared<std::vector<std::uint8_t>>();
    for (std::size_t cell = 0; cell < Cells(length); ++cell) {
      for (USHORT n = 0; n < kInterleavedVcs; ++n) {
        const std::uint8_t* from = cells->data() + cell * kAtmCellSize;
        interleaved->insert(interleaved->end(), from, from + kAtmCellSize);
        std::uint8_t* header = interleaved->data() + interleaved->size() - kAtmCellSize;
        AtmUniWriteCellHeader(header, 8, 35u + n, (header[3] >> 1) & 7, header[3] & 1);
      }
    }
    work.push_back({"driver_interleaved" + suffix, Cells(length) * kInterleavedVcs, [&driver, interleaved] {
                      PhyReceiveBuffer input{interleaved->data(), static_cast<ULONG>(interleaved->size())};
                      std::size_t before = g_frames_up;
                      AtmUniPhyReceive(driver.atm, &input);
                      if (g_frames_up != before + kInterleavedVcs) std::abort();
                    }});
    auto out = std::make_shared<std::vector<std::uint8_t>>(Cells(length) * 53);
    work.push_back({"bytewise_segment" + suffix, Cells(length), [data, out] {
                      ReferenceSegment(data->data(), data->size(), out->data(), 0xFFFFFFFF, true, ByteWiseCrc);
                    }});
    work.back().frame();
    if (*out != *cells) std::abort();  // the reference makes the driver's very cells
    // The floor: the same cells without any CRC work (their CRC field is left zero).
    work.push_back({"floor_segment" + suffix, Cells(length), [data, out] {
                      ReferenceSegment(data->data(), data->size(), out->data(), 0, false, NoCrc);
                    }});
    auto reassembled = std::make_shared<std::vector<std::uint8_t>>(Cells(length) * 48);
    work.push_back({"bytewise_reassemble" + suffix, Cells(length), [cells, reassembled] {
                      if (!ReferenceReassemble(cells->data(), cells->size(), reassembled->data(), 0xFFFFFFFF, true,
                                               ByteWiseCrc)) {
                        std::abort();
                      }
                    }});
    work.push_back({"floor_reassemble" + suffix, Cells(length), [cells, reassembled] {
                      ReferenceReassemble(cells->data(), cells->size(), reassembled->data(), 0, false, NoCrc);
                    }});
#if VELARION_HAVE_ISAL
    work.push_back({"isal_segment" + suffix, Cells(length), [data, out] {
                      ReferenceSegment(data->data(), data->size(), out->data(), 0, false,
                                       [](std::uint32_t crc, const std::uint8_t* body, std::size_t n) {
                                         return crc32_ieee(crc, body, n);
                                       });
                    }});
    work.back().frame();
    if (*out != *cells) std::abort();
    work.push_back({"isal_reassemble" + suffix, Cells(length), [cells, reassembled] {
                      if (!ReferenceReassemble(cells->data(), cells->size(), reassembled->data(), 0, false,
                                               [](std::uint32_t crc, const std::uint8_t* body, std::size_t n) {
                                                 return crc32_ieee(crc, body, n);
                                               })) {
                        std::abort();
                      }
                    }});
#endif
  }
  return work;
}

// Keeps each benchmark's cells per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A smoke run's few iterations say nothing of speed, so it judges no goal and prints none.
  RatioReporter(OutputOptions options, bool smoke) : ConsoleReporter(options), smoke_(smoke) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("cells/s");
      if (found != run.counters.end() && run.run_type == Run::RT_Iteration) rates_[run.benchmark_name()] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf(smoke_ ? "\nper-cell cost, driver against the references (a smoke run: no goal judged)\n"
                       : "\nper-cell cost, driver against the references (goals: <= 1.5x ISA-L, >= 4x faster than "
                         "byte-wise)\n");
    auto judged = [this](bool met) { return smoke_ ? "" : met ? " (goal met)" : " (goal missed)"; };
    for (std::size_t length : kFrameLengths) {
      const std::string suffix = "/" + std::to_string(length);
      double driver = Rate("driver_segment" + suffix), bytewise = Rate("bytewise_segment" + suffix);
      if (driver <= 0) continue;
      double slower = bytewise > 0 ? driver / bytewise : 0.0;
      std::printf("  %4zu bytes: driver %.3g cells/s; byte-wise table is %.2fx slower%s", length, driver, slower,
                  judged(slower >= 4));
      double isal = Rate("isal_segment" + suffix);
      if (isal > 0) {
        std::printf("; driver costs %.2fx ISA-L's%s", isal / driver, judged(isal / driver <= 1.5));
      } else {
        std::printf("; ISA-L not built in");
      }
      std::printf("\n");
    }
    // Every reference beside the driver, as the driver's cost over the reference's (below 1: the
    // driver is cheaper). Wall time on a shared machine is noisy: callgrind_cells.sh gives the
    // same ratios in instructions.
    std::printf("\ndriver cost / reference cost per cell (wall time)\n");
    for (const char* work : {"segment", "reassemble"}) {
      for (std::size_t length : kFrameLengths) {
        const std::string suffix = std::string(work) + "/" + std::to_string(length);
        const double driver = Rate("driver_" + suffix);
        if (driver <= 0) continue;
        std::printf("  %-10s %4zu bytes:", work, length);
        for (const char* reference : {"isal", "bytewise", "floor"}) {
          const double rate = Rate(std::string(reference) + "_" + suffix);
          if (rate > 0) std::printf("  / %s %.2f", reference, rate / driver);
        }
        std::printf("\n");
      }
    }
    for (std::size_t length : kFrameLengths) {
      const double one = Rate("driver_reassemble/" + std::to_string(length));
      const double interleaved = Rate("driver_interleaved/" + std::to_string(length));
      if (one > 0 && interleaved > 0) {
        std::printf("  reassemble %4zu bytes, %u VCs interleaved: / one VC %.2f\n", length, unsigned{kInterleavedVcs},
                    one / interleaved);
      }
    }
  }

 private:
  double Rate(const std::string& name) const {
    auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> rates_;
  bool smoke_;
};

// The reporter is ours, so --benchmark_color does not reach it: it is read here, with colour on
// a terminal when not given, as the library does.
benchmark::ConsoleReporter::OutputOptions ReporterOptions(int argc, char** argv) {
  bool color = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") color = false;
    if (arg == "--benchmark_color=true" || arg == "--benchmark_color=yes") color = true;
  }
  return color ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

int RunForCallgrind(const std::vector<Work>& work, const std::string& name, long frames) {
  for (const Work& item : work) {
    if (item.name != name) continue;
    for (long i = 0; i < frames; ++i) item.frame();
    std::printf("%s cells_per_frame=%zu\n", name.c_str(), item.cells);
    return 0;
  }
  std::fprintf(stderr, "no work named %s\n", name.c_str());
  return 2;
}

// What --help prints.
void PrintHelp() {
  velarion::bench::PrintHelp(
      "bench_atm",
      "The cost per cell of the driver's own AAL5 segmentation and reassembly, through its send and receive\n"
      "paths, beside reference segmentations whose CRC is a byte-wise table or ISA-L's crc32_ieee and a\n"
      "floor without any CRC, and the same for reassembly; the run ends with the ratios and their goals\n"
      "(none judged when VELARION_BENCH_SMOKE is set).",
      "  --list-work            print the names of the pieces of work and exit\n"
      "  --callgrind=WORK       run that piece of work without the benchmark library, for\n"
      "                         bench/callgrind_cells.sh\n"
      "  --frames=N             with --callgrind: how many times (default 1000)\n",
      "Exit status: 0 when the runs ended (a missed goal is printed, not an error), 2 for a --callgrind\n"
      "work of no such name.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Work> work = MakeWork();
  std::string callgrind;
  long frames = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--callgrind=", 0) == 0) callgrind = arg.substr(12);
    if (arg.rfind("--frames=", 0) == 0) frames = std::atol(arg.c_str() + 9);
    if (arg == "--list-work") {
      for (const Work& item : work) std::printf("%s\n", item.name.c_str());
      return 0;
    }
  }
  if (!callgrind.empty()) return RunForCallgrind(work, callgrind, frames);

  for (const Work& item : work) {
    benchmark::RegisterBenchmark(item.name.c_str(), [&item](benchmark::State& state) {
      for (auto _ : state) item.frame();
      state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations() * item.cells),
                                                     benchmark::Counter::kIsRate);
    });
  }
  RatioReporter reporter(ReporterOptions(argc, argv), std::getenv("VELARION_BENCH_SMOKE") != nullptr);
  benchmark::Initialize(&argc, argv, PrintHelp);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
