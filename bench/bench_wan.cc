// The whole WAN stack's cost per frame and per cell: 1500-byte PPP frames (`MTUSize` 1500,
// VC-multiplexed PPP) sent by NDISWAN, encapsulated by the driver, segmented into AAL5 cells,
// written on bulk out to the simulated modem, carried over the line to the far end and
// reassembled there; then the same frame back from the far end, over the line, up the modem's
// receive pipe, reassembled by the driver and indicated to NDISWAN. One round trip is 64
// cells. Everything runs in the machine's virtual time, so what is measured is the work, the
// platform's and the simulator's included. `--callgrind=round_trip/L --frames=N` runs N round
// trips of L-byte frames (1500 or 64) without the benchmark library, for
// bench/callgrind_cells.sh, which parts the cost per round trip from the cost per cell by the
// two lengths; it ends by printing the peak RSS.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/adapter/atmusb.h"
#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"
#include "sim/farend/aal5.h"
#include "sim/farend/ppp.h"
#include "tools/wan_host.h"

namespace {

namespace core = velarion::core;
namespace farend = velarion::sim::farend;
namespace host = velarion::host;
using namespace std::chrono_literals;

constexpr std::size_t kFrameLength = 1500;
constexpr std::size_t kSmallFrameLength = 64;
constexpr std::size_t kRecordLimit = 64;

// A machine in a temporary folder, the kernel, and the WAN stack with a connected call.
class Stack {
 public:
  explicit Stack(std::size_t frame_length = kFrameLength)
      : frame_length_(frame_length),
        root_(MakeRoot()),
        machine_(Options(root_)),
        current_(machine_),
        registration_(machine_.clock().RegisterThread("bench")),
        kernel_(machine_) {
    host::WanHostOptions options;
    options.mode = 1;
    options.blank_modem = false;
    options.parameters = {{"MTUSize", static_cast<std::uint32_t>(kFrameLength)}};
    // The benchmark reads none of the records the stack keeps, so it keeps few: a long run's
    // memory is then the stack's own, which must not grow with the round trips.
    options.far_end.record_limit = kRecordLimit;
    options.ppp.record_limit = kRecordLimit;
    world_ = std::make_unique<host::WanHost>(kernel_, options);
    world_->ndis().SetRecordLimit(kRecordLimit);
    std::string error;
    if (!world_->Load("cvlusbaw", DriverEntry, &error)) throw std::runtime_error(error);
    world_->PlugInModem();
    if (!world_->RunUntil([&] { return world_->ShowtimeLinkSpeed().has_value(); }, 120s, 10ms)) {
      throw std::runtime_error("the line did not reach showtime");
    }
    NDIS_STATUS status = world_->tapi().OpenLineAndCall("1");
    if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) throw std::runtime_error("the call failed");
    if (!world_->RunUntil([&] { return world_->CallLink().has_value(); }, 10s, 10ms)) {
      throw std::runtime_error("the call did not connect");
    }
    link_ = world_->CallLink()->context;
    std::vector<std::uint8_t> information(frame_length_ - 2);
    for (std::size_t i = 0; i < information.size(); ++i) information[i] = static_cast<std::uint8_t>(i * 13);
    up_ = farend::BuildPppFrame({false, farend::kPppIp, information});
    for (std::uint8_t byte : up_) up_bytes_.push_back(static_cast<std::byte>(byte));
    down_.data = up_;
  }

  ~Stack() {
    world_.reset();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  // One frame up and one down; false when either does not arrive intact.
  bool RoundTrip() {
    std::uint64_t before = world_->far_end().vc_counters(world_->vc()).frames_received;
    NDIS_STATUS sent = world_->wan().Send(link_, up_bytes_);
    if (sent != NDIS_STATUS_SUCCESS && sent != NDIS_STATUS_PENDING) return false;
    if (!world_->RunUntil([&] { return world_->far_end().vc_counters(world_->vc()).frames_received > before; }, 1s)) {
      return false;
    }
    world_->far_end().QueueFrame(world_->vc(), down_);
    std::vector<std::vector<std::byte>> received;
    if (!world_->RunUntil([&] { return !(received = world_->wan().TakeReceived(link_)).empty(); }, 1s)) return false;
    // Compared as memory: the element-wise comparison of std::byte vectors costs more than a
    // cell's share of the stack's own work, and this check is the benchmark's, not the stack's.
    return received.size() == 1 && received[0].size() == up_bytes_.size() &&
           std::memcmp(received[0].data(), up_bytes_.data(), up_bytes_.size()) == 0;
  }

  std::size_t CellsPerRoundTrip() const { return 2 * farend::Aal5CellCount(frame_length_); }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velarion-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
  }
  static core::MachineOptions Options(const std::filesystem::path& root) {
    core::MachineOptions options;
    options.root = root;
    options.clock.kind = core::ClockKind::Virtual;
    // One seed, so that every run does the same work and callgrind's counts can be subtracted.
    options.seed = 1;
    return options;
  }

  std::size_t frame_length_;
  std::filesystem::path root_;
  core::Machine machine_;
  core::Machine::ScopedCurrent current_;
  core::Clock::Registration registration_;
  velarion::kernel::Kernel kernel_;
  std::unique_ptr<host::WanHost> world_;
  NDIS_WAN_HANDLE link_ = 0;
  std::vector<std::uint8_t> up_;
  std::vector<std::byte> up_bytes_;
  farend::Aal5Frame down_;
};

void BM_WanRoundTrip(benchmark::State& state) {
  setenv("VELARION_LOG", "warning", 0);
  Stack stack;
  std::size_t round_trips = 0;
  for (auto _ : state) {
    if (!stack.RoundTrip()) {
      state.SkipWithError("a frame was lost or changed");
      break;
    }
    ++round_trips;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(2 * round_trips), benchmark::Counter::kIsRate);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(round_trips * stack.CellsPerRoundTrip()),
                                                 benchmark::Counter::kIsRate);
}
// Several threads do the work (the executor, the modem line), so the rates are per second of wall time.
BENCHMARK(BM_WanRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-work") == 0) {
      std::printf("round_trip/%zu\nround_trip/%zu\n", kFrameLength, kSmallFrameLength);
      return 0;
    }
  }
  const char* work = nullptr;
  long frames = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--callgrind=", 12) == 0) work = argv[i] + 12;
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::strtol(argv[i] + 9, nullptr, 10);
  }
  if (work != nullptr) {
    std::size_t length = 0;
    if (std::strcmp(work, "round_trip") == 0) length = kFrameLength;  // as before the two lengths
    if (std::strncmp(work, "round_trip/", 11) == 0) length = std::strtoul(work + 11, nullptr, 10);
    if ((length != kFrameLength && length != kSmallFrameLength) || frames <= 0) {
      std::fprintf(stderr, "bench_wan: --callgrind=round_trip/%zu or round_trip/%zu --frames=N\n", kFrameLength,
                   kSmallFrameLength);
      return 2;
    }
    setenv("VELARION_LOG", "warning", 0);
    Stack stack(length);
    for (long i = 0; i < frames; ++i) {
      if (!stack.RoundTrip()) {
        std::fprintf(stderr, "bench_wan: round trip %ld failed\n", i);
        return 1;
      }
    }
    std::printf("cells_per_frame=%zu\n", stack.CellsPerRoundTrip());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb=%ld\n", usage.ru_maxrss);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
