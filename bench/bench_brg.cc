// The Ethernet modem's client: the firmware image check over a 4 MB image beside a bare zlib
// CRC-32 pass over the same bytes, and (for callgrind) whole CMV exchanges against the
// simulated modem on a scripted network in virtual time.
//   bench_brg                      Google Benchmark runs
//   bench_brg --cmv-exchanges=N    N exchanges of "cr diag 27" and nothing else
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_help.h"
#include "platform/core/machine.h"
#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "sim/ethmodem/eth_modem.h"
#include "sim/pcnet/scripted_network.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_image.h"
#include "utility/core/brg_operations.h"

namespace {

using namespace velarion;

// A headered image of about 4 MB: blocks of 32 KiB of hexadecimal lines.
std::vector<std::uint8_t> FourMegabyteImage() {
  // The header starts as all spaces, and each replace below writes exactly as many characters as
  // it removes, so later fields keep their offsets. Offsets 18 to 25 stay blank until the CRC is
  // known.
  std::string text(kBrgImageHeaderSize, ' ');
  text.replace(0, 18, "FW BENCH IMAGE    ");
  text.replace(28, 8, "FFFFFFFF");
  text.replace(38, 2, "02");
  char pair[3];
  // The size is tested only between blocks, so the image ends on a whole block. One pass adds 17
  // characters of block heading and 512 lines of 130, which is 66577 bytes, and the 4 MiB mark is
  // overshot by less than that.
  while (text.size() < 4u << 20) {
    text += "5A\n00 80 00\nC33C\n";
    for (int line = 0; line < 512; ++line) {
      for (int i = 0; i < 64; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", (line * 7 + i) & 0xFF);
        text += pair;
      }
      text += "\r\n";
    }
  }
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The CRC cannot cover its own digits, so it runs over bytes 0 to 17 and then from 28 to the
  // end. Passing the first result into the second call gives the same value as one pass over the
  // two pieces joined.
  uLong crc = crc32(0, bytes.data(), 18);
  crc = crc32(crc, bytes.data() + 28, static_cast<uInt>(bytes.size() - 28));
  char digits[9];
  std::snprintf(digits, sizeof(digits), "%08lX", crc);
  // Only the eight digits are copied, not the terminator, so bytes 26 and 27 remain spaces.
  std::memcpy(bytes.data() + 18, digits, 8);
  return bytes;
}

// Built on the first call and shared afterwards; the benchmarks call it before their timed loops,
// so building is not measured.
const std::vector<std::uint8_t>& Image() {
  static const std::vector<std::uint8_t> image = FourMegabyteImage();
  return image;
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& image = Image();
  for (auto _ : state) {
    uLong crc = crc32(0, image.data(), static_cast<uInt>(image.size()));
    benchmark::DoNotOptimize(crc);
  }
  // The three benchmarks all count the full image size per iteration, so their byte rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ZlibCrc32);

void BM_ImageHeaderCheck(benchmark::State& state) {
  BrgMemoryImage input(Image());
  for (auto _ : state) {
    // Rewinding and a fresh offset make each iteration check the image from its start.
    input.Seek(0);
    std::uint64_t offset = 0;
    if (BrgCheckImageHeader(input, offset) != kBrgOk) state.SkipWithError("image refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Image().size()));
}
BENCHMARK(BM_ImageHeaderCheck);

// The header check and the walk over every block and line, as the upgrade does first.
void BM_ImageWholeCheck(benchmark::State& state) {
  BrgMemoryImage input(Image());
  for (auto _ : state) {
    input.Seek(0);
    std::uint64_t offset = 0;
    if (BrgCheckImage(input, offset) != kBrgOk) state.SkipWithError("image refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Image().size()));
}
BENCHMARK(BM_ImageWholeCheck);

// The modem behind the PC's adapter 192.168.1.2, answering on its segment.
struct Link final : sim::ethmodem::DatagramLink {
  // Holds only a reference, so the network must outlive the link.
  explicit Link(pcnet::ScriptedNetwork& network) : network(network) {}
  void Send(std::span<const std::uint8_t> datagram) override {
    network.DeliverMulticast(0xC0A80102, {{0xC0A80101, 3456}, {0xEA010409, 3456}, {datagram.begin(), datagram.end()}});
  }
  pcnet::ScriptedNetwork& network;
};

int RunExchanges(int count) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "velarion-bench-brg";
  std::filesystem::create_directories(root);
  core::MachineOptions options;
  options.root = root;
  core::Machine machine(options);
  core::Machine::ScopedCurrent current(machine);
  auto registration = machine.clock().RegisterThread("bench");
  auto network = std::make_shared<pcnet::ScriptedNetwork>(machine.clock());
  net::AttachNetwork(machine, network);
  net::InstallNetworkModules({});
  sim::ethmodem::EthModem modem(machine.clock());
  modem.SetReplyPolls(1);
  // The modem listens on the same group and port that Link::Send delivers to. The handler captures
  // the network and the modem by reference, and each Link lasts only for one Receive call.
  network->ListenMulticast(0xC0A80102, {0xEA010409, 3456}, [&](const pcnet::Datagram& d) {
    Link link(*network);
    modem.Receive(d.bytes, link);
  });
  net::InterfaceRecord record;
  record.index = 1;
  record.physical_address = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
  network->AddInterface(record);
  // The last field matches record.index, tying the address to the interface just added.
  network->AddAddress({0xC0A80102, 0xFFFFFF00, 1});
  if (!CvlBRGInitialize()) return 1;
  for (int i = 0; i < count; ++i) {
    BRG_ANSWER answer;
    std::uint32_t value = 0;
    // The socket and the modem index are fetched anew for each exchange, so those calls are part
    // of the counted work. The first failure ends the run with status 1.
    if (CvlBRGSendCMV(CvlBRGGetSocket(), CvlBRGGetModemIndex(), "cr diag 27", value, answer) != kBrgOk) return 1;
  }
  // The client drops its state while the network is still attached; the directory goes last.
  CvlBRGClearState();
  net::DetachNetwork(machine);
  std::filesystem::remove_all(root);
  return 0;
}

// What --help prints.
void PrintHelp() {
  velarion::bench::PrintHelp(
      "bench_brg",
      "The Ethernet modem's client: the firmware image check over a 4 MB image beside a bare zlib CRC-32\n"
      "pass over the same bytes.",
      "  --cmv-exchanges=N      instead, N whole CMV exchanges (\"cr diag 27\") against the simulated modem\n"
      "                         on a scripted network in virtual time, for callgrind\n",
      "Exit status: 0 when the runs ended.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* flag = "--cmv-exchanges=";
  // The exchange mode needs its flag to be the sole argument. A value that is not a number reads
  // as 0, which does the setup and teardown without an exchange.
  if (argc == 2 && std::strncmp(argv[1], flag, std::strlen(flag)) == 0) {
    return RunExchanges(std::atoi(argv[1] + std::strlen(flag)));
  }
  benchmark::Initialize(&argc, argv, PrintHelp);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
