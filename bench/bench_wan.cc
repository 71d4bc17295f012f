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
//
// Beside it, in the same run, the Ethernet adapter's stack in its bridged LLC mode: 1514-byte
// Ethernet frames handed to the driver in a chain of three buffers (the header alone, then the
// payload in two), behind the 10-byte LLC header 32 cells up to the far end, and the same frame
// back, 32 cells, indicated to the protocol with its header and lookahead. Its round trip is 64
// cells too, so `--callgrind=lan_round_trip/1514` gives instructions per cell to set beside the
// WAN adapter's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_help.h"
#include "driver/miniport/atmusb.h"
#include "bench/bench_machine.h"
#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/farend/aal5.h"
#include "sim/farend/ppp.h"
#include "hosts/wan_host.h"

namespace {

namespace core = velarion::core;
namespace farend = velarion::sim::farend;
namespace host = velarion::host;
using namespace std::chrono_literals;

constexpr std::size_t kFrameLength = 1500;
constexpr std::size_t kSmallFrameLength = 64;
constexpr std::size_t kRecordLimit = 64;
constexpr std::size_t kEthernetFrameLength = 1514;
constexpr std::size_t kEthernetHeaderLength = 14;
// RFC 2684 bridged Ethernet, LLC encapsulated, without the LAN FCS.
constexpr std::uint8_t kLlcBridged[] = {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00};

// A machine, the kernel, and the WAN stack with a connected call.
class Stack {
 public:
  explicit Stack(std::size_t frame_length = kFrameLength)
      : frame_length_(frame_length) {
    host::WanHostOptions options;
    options.mode = 1;
    options.blank_modem = false;
    options.parameters = {{"MTUSize", static_cast<std::uint32_t>(kFrameLength)}};
    // The benchmark reads none of the records the stack keeps, so it keeps few: a long run's
    // memory is then the stack's own, which must not grow with the round trips.
    options.far_end.record_limit = kRecordLimit;
    options.ppp.record_limit = kRecordLimit;
    world_ = std::make_unique<host::WanHost>(machine_.kernel(), options);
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

  ~Stack() { world_.reset(); }

  // One frame up and one down; false when either does not arrive intact.
  bool RoundTrip() {
    std::uint64_t before = world_->far_end().vc_counters(world_->vc()).frames_received;
    NDIS_STATUS sent = world_->wan().Send(link_, up_bytes_);
    if (sent != NDIS_STATUS_SUCCESS && sent != NDIS_STATUS_PENDING) return false;
    // Each wait wakes on the traffic that can end it, not on a poll.
    if (!world_->RunUntilTraffic([&] { return world_->far_end().vc_counters(world_->vc()).frames_received > before; },
                                 1s)) {
      return false;
    }
    world_->far_end().QueueFrame(world_->vc(), down_);
    // Taken into the same room every time, which the link then keeps for the next frame.
    std::vector<std::vector<std::byte>>& received = received_;
    if (!world_->RunUntilTraffic([&] {
          world_->wan().TakeReceived(link_, received);
          return !received.empty();
        }, 1s)) {
      return false;
    }
    // Compared as memory: the element-wise comparison of std::byte vectors costs more than a
    // cell's share of the stack's own work, and this check is the benchmark's, not the stack's.
    return received.size() == 1 && received[0].size() == up_bytes_.size() &&
           std::memcmp(received[0].data(), up_bytes_.data(), up_bytes_.size()) == 0;
  }

  std::size_t CellsPerRoundTrip() const { return 2 * farend::Aal5CellCount(frame_length_); }

 private:
  std::size_t frame_length_;
  velarion::bench::BenchMachine machine_;
  std::unique_ptr<host::WanHost> world_;
  NDIS_WAN_HANDLE link_ = 0;
  std::vector<std::uint8_t> up_;
  std::vector<std::byte> up_bytes_;
  farend::Aal5Frame down_;
  std::vector<std::vector<std::byte>> received_;
};

// The protocol above the Ethernet adapter keeps the last frame indicated (header and lookahead
// together) and counts them; nothing else.
class LastFrame final : public velarion::kernel::NdisEthernetProtocol {
 public:
  void IndicateStatus(NDIS_STATUS, std::span<const std::byte>) override {}
  void IndicateReceive(NDIS_HANDLE, std::span<const std::byte> header, std::span<const std::byte> lookahead,
                       UINT) override {
    frame_.resize(header.size() + lookahead.size());
    std::memcpy(frame_.data(), header.data(), header.size());
    std::memcpy(frame_.data() + header.size(), lookahead.data(), lookahead.size());
    count_.fetch_add(1, std::memory_order_release);
    if (listener_) listener_();
  }
  void IndicateReceiveComplete() override {}
  // Called after each frame is counted; set before any frame comes.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
  // Read only once count() has moved past the frame's indication.
  const std::vector<std::byte>& frame() const { return frame_; }

 private:
  std::vector<std::byte> frame_;
  std::atomic<std::uint64_t> count_{0};
  std::function<void()> listener_;
};

// A machine, the kernel, and the Ethernet adapter's stack in mode 0 with the link up.
class LanStack {
 public:
  LanStack() {
    host::WanHostOptions options;
    options.blank_modem = false;
    options.ppp_peer = false;
    options.parameters = {{"Rfc1483Mode", 0}};
    options.far_end.record_limit = kRecordLimit;
    world_ = std::make_unique<host::WanHost>(machine_.kernel(), options);
    protocol_.SetListener([world = world_.get()] { world->NotifyTraffic(); });
    world_->ndis().SetRecordLimit(kRecordLimit);
    world_->ndis().SetMediumArray({NdisMedium802_3});
    world_->ndis().SetEthernetProtocol(&protocol_);
    std::string error;
    if (!world_->Load("cvlusbae", LanDriverEntry, &error)) throw std::runtime_error(error);
    world_->PlugInModem();
    std::optional<std::array<std::uint8_t, 6>> own;
    if (!world_->RunUntil([&] { return world_->MediaConnected() && (own = world_->EthernetAddress()); }, 120s,
                          10ms)) {
      throw std::runtime_error("the Ethernet adapter did not connect");
    }
    if (world_->SetPacketFilter(NDIS_PACKET_TYPE_DIRECTED) != NDIS_STATUS_SUCCESS) {
      throw std::runtime_error("the packet filter was refused");
    }
    const std::uint8_t peer[6] = {0x02, 0x46, 0x45, 0x00, 0x00, 0x02};
    std::vector<std::uint8_t> up(kEthernetFrameLength), down(kEthernetFrameLength);
    for (std::size_t i = kEthernetHeaderLength; i < kEthernetFrameLength; ++i) {
      up[i] = static_cast<std::uint8_t>(i * 13);
      down[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::memcpy(up.data(), peer, 6);
    std::memcpy(up.data() + 6, own->data(), 6);
    std::memcpy(down.data(), own->data(), 6);
    std::memcpy(down.data() + 6, peer, 6);
    up[12] = down[12] = 0x08;
    up[13] = down[13] = 0x00;
    // The header alone, then the payload in two buffers.
    const std::size_t cuts[] = {0, kEthernetHeaderLength, 700, kEthernetFrameLength};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
      velarion::kernel::NdisHost::BufferPiece piece;
      piece.bytes.resize(cuts[i + 1] - cuts[i]);
      std::memcpy(piece.bytes.data(), up.data() + cuts[i], piece.bytes.size());
      up_.push_back(std::move(piece));
    }
    down_.data.assign(std::begin(kLlcBridged), std::end(kLlcBridged));
    down_.data.insert(down_.data.end(), down.begin(), down.end());
    down_bytes_.resize(down.size());
    std::memcpy(down_bytes_.data(), down.data(), down.size());
  }

  ~LanStack() {
    world_->ndis().SetEthernetProtocol(nullptr);
    world_.reset();
  }

  // One frame up and one down; false when either does not arrive intact. The far end checks
  // the LLC header and the AAL5 trailer of what comes up; a frame that fails them is not counted.
  bool RoundTrip() {
    std::uint64_t before = world_->far_end().vc_counters(world_->vc()).frames_received;
    NDIS_STATUS sent = world_->ndis().SendChain(up_);
    if (sent != NDIS_STATUS_SUCCESS && sent != NDIS_STATUS_PENDING) return false;
    if (!world_->RunUntilTraffic(
            [&] { return world_->far_end().vc_counters(world_->vc()).frames_received > before; }, 1s)) {
      return false;
    }
    std::uint64_t indicated = protocol_.count();
    world_->far_end().QueueFrame(world_->vc(), down_);
    if (!world_->RunUntilTraffic([&] { return protocol_.count() > indicated; }, 1s)) return false;
    return protocol_.count() == indicated + 1 && protocol_.frame().size() == down_bytes_.size() &&
           std::memcmp(protocol_.frame().data(), down_bytes_.data(), down_bytes_.size()) == 0;
  }

  static std::size_t CellsPerRoundTrip() {
    return 2 * farend::Aal5CellCount(sizeof kLlcBridged + kEthernetFrameLength);
  }

 private:
  velarion::bench::BenchMachine machine_;
  LastFrame protocol_;
  std::unique_ptr<host::WanHost> world_;
  std::vector<velarion::kernel::NdisHost::BufferPiece> up_;
  farend::Aal5Frame down_;
  std::vector<std::byte> down_bytes_;
};

// Round trips on a stack of either kind, with the rates of frames and cells.
template <class StackKind>
void BM_RoundTrip(benchmark::State& state) {
  setenv("VELARION_LOG", "warning", 0);
  StackKind stack;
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
BENCHMARK(BM_RoundTrip<Stack>)->Name("BM_WanRoundTrip")->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BM_RoundTrip<LanStack>)->Name("BM_LanRoundTrip")->Unit(benchmark::kMicrosecond)->UseRealTime();

// What --help prints.
void PrintHelp() {
  velarion::bench::PrintHelp(
      "bench_wan",
      "The whole WAN stack's cost per frame and per cell: 1500-byte PPP frames from NDISWAN through the\n"
      "driver, the simulated modem and the line to the far end and back, in virtual time; beside it the\n"
      "Ethernet adapter's stack with 1514-byte frames in its bridged LLC mode.",
      "  --list-work            print the names of the pieces of work and exit\n"
      "  --callgrind=WORK       round_trip/1500, round_trip/64 or lan_round_trip/1514 without the\n"
      "                         benchmark library, for bench/callgrind_cells.sh; prints the cells per\n"
      "                         round trip (and the peak RSS for the WAN ones)\n"
      "  --frames=N             with --callgrind: how many round trips\n",
      "Exit status: 0 when the runs ended, 1 when a round trip failed, 2 for an unknown --callgrind work\n"
      "or no --frames.\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-work") == 0) {
      std::printf("round_trip/%zu\nround_trip/%zu\nlan_round_trip/%zu\n", kFrameLength, kSmallFrameLength,
                  kEthernetFrameLength);
      return 0;
    }
  }
  const char* work = nullptr;
  long frames = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--callgrind=", 12) == 0) work = argv[i] + 12;
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::strtol(argv[i] + 9, nullptr, 10);
  }
  if (work != nullptr && std::strncmp(work, "lan_round_trip/", 15) == 0) {
    if (std::strtoul(work + 15, nullptr, 10) != kEthernetFrameLength || frames <= 0) {
      std::fprintf(stderr, "bench_wan: --callgrind=lan_round_trip/%zu --frames=N\n", kEthernetFrameLength);
      return 2;
    }
    setenv("VELARION_LOG", "warning", 0);
    LanStack stack;
    for (long i = 0; i < frames; ++i) {
      if (!stack.RoundTrip()) {
        std::fprintf(stderr, "bench_wan: Ethernet round trip %ld failed\n", i);
        return 1;
      }
    }
    std::printf("cells_per_frame=%zu\n", LanStack::CellsPerRoundTrip());
    return 0;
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
  benchmark::Initialize(&argc, argv, PrintHelp);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
