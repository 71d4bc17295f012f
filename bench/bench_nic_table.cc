// One walk of the PC's interface table as the utility repeats it every second: Enumerate and
// GetRecords over the MIB-II agent, on a scripted network of 32 interfaces and 64 addresses.
// `--walks=N` runs N walks without the benchmark library, for bench/callgrind_nic_table.sh,
// which takes the instructions of one walk from the difference of two counts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench_help.h"
#include "platform/core/machine.h"
#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "sim/pcnet/scripted_network.h"
#include "utility/diag/nic_table.h"

namespace {

namespace core = velarion::core;
namespace net = velarion::net;

// Builds a machine with a scripted network attached and repeats the interface table's walk over
// it. The constructor makes everything once, so a walk reuses the same table and the same record
// buffer. Both the timed benchmark and the plain `--walks` loop in main go through it, and both
// take any count other than 64 as a failure.
class Pc {
 public:
  Pc()
      : root_(std::filesystem::temp_directory_path() / ("bench_nic_table_" + std::to_string(getpid()))),
        machine_(Options(root_)),
        current_(machine_),
        registration_(machine_.clock().RegisterThread("bench")),
        network_(std::make_shared<velarion::pcnet::ScriptedNetwork>(machine_.clock())) {
    // Two addresses per interface make the 64 rows a walk must give. Interface i = 3 gets index 5,
    // 0xC0A80302 and 0x0A000302; the shift by 8 puts each interface in a /24 of its own.
    for (std::uint32_t i = 0; i < 32; ++i) {
      net::InterfaceRecord record;
      record.index = 2 + i;
      record.description = "Fast Ethernet Adapter #" + std::to_string(i);
      record.physical_address = {0x00, 0x0A, 0xE6, 0x10, 0x00, static_cast<std::uint8_t>(i)};
      network_->AddInterface(record);
      network_->AddAddress({0xC0A80002 + (i << 8), 0xFFFFFF00, record.index});
      network_->AddAddress({0x0A000002 + (i << 8), 0xFFFFFF00, record.index});
    }
    net::AttachNetwork(machine_, network_);
    net::InstallNetworkModules();
    // Made last, once the network is attached and the modules are installed, so its constructor
    // runs with both in place.
    table_ = std::make_unique<CNicTable>();
  }
  ~Pc() {
    // Teardown runs against the order of setup: the table goes while the network is still
    // attached, and the members, machine included, are destroyed only after this body.
    table_.reset();
    net::DetachNetwork(machine_);
    registration_.Release();
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(root_, ignored);
  }

  int Walk() {
    table_->Enumerate(false, false);
    return table_->GetRecords(records_, 64);
  }

 private:
  static core::MachineOptions Options(const std::filesystem::path& root) {
    core::MachineOptions options;
    options.root = root;
    options.seed = 1;
    return options;
  }

  // Declared before the machine because members initialize in declaration order and Options reads
  // this path.
  std::filesystem::path root_;
  core::Machine machine_;
  core::Machine::ScopedCurrent current_;
  core::Clock::Registration registration_;
  std::shared_ptr<velarion::pcnet::ScriptedNetwork> network_;
  std::unique_ptr<CNicTable> table_;
  NicRecord records_[64];
};

void BM_NicTableWalk(benchmark::State& state) {
  // Built outside the loop, so the setup is not timed.
  Pc pc;
  for (auto _ : state) {
    if (pc.Walk() != 64) {
      state.SkipWithError("the walk did not give 64 rows");
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
}
BENCHMARK(BM_NicTableWalk);

// What --help prints.
void PrintHelp() {
  velarion::bench::PrintHelp(
      "bench_nic_table",
      "One walk of the PC's interface table as the utility repeats it every second (Enumerate and\n"
      "GetRecords over the MIB-II agent) on a scripted network of 32 interfaces and 64 addresses.",
      "  --walks=N              instead, N walks without the benchmark library, for\n"
      "                         bench/callgrind_nic_table.sh\n",
      "Exit status: 0 when the runs ended, 1 when a walk did not give its 64 rows.\n");
}

}  // namespace

int main(int argc, char** argv) {
  long walks = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--walks=", 8) == 0) walks = std::strtol(argv[i] + 8, nullptr, 10);
  }
  // A missing, non-numeric, zero or negative count falls through to the benchmark library.
  if (walks > 0) {
    Pc pc;
    for (long i = 0; i < walks; ++i) {
      if (pc.Walk() != 64) {
        std::fprintf(stderr, "bench_nic_table: the walk did not give 64 rows\n");
        return 1;
      }
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv, PrintHelp);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
