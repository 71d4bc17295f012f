// The utility's round trip to the network driver's control device: `CvlUsbDeviceIoControl` with
// function 0 (the driver's information), which opens the device, makes the one request and
// closes it again. Measured in this process's kernel (the WAN driver over the simulated modem,
// in virtual time) and over the device socket to a kernel host in another process; beside the
// second, in the same run, the bare Unix-socket exchange of the same frames: a connection, then
// the open, the request and the close, each written and its reply read, with the very sizes the
// device protocol gives them, against a server that does nothing else. The goal is judged by
// BM_SocketAgainstBare, which takes the two round trips in turns, each timed on its own, so that
// both meet the same load of a shared machine: the ratio of their medians.
//   bench_control                                     Google Benchmark runs and the socket ratio
//   bench_control --callgrind=in_process --frames=N   N round trips in this process, for
//                                                     bench/callgrind_control.sh
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_help.h"
#include "bench/bench_machine.h"
#include "driver/miniport/atmusb.h"
#include "hosts/wan_host.h"
#include "platform/core/byte_order.h"
#include "platform/core/machine.h"
#include "platform/device_socket/device_protocol.h"
#include "platform/kernel/kernel.h"
#include "records/control_records.h"
#include "tests/support/child_process.h"
#include "utility/core/control_client.h"

namespace {

namespace core = velarion::core;
namespace host = velarion::host;
namespace protocol = velarion::device_protocol;
using namespace std::chrono_literals;
using namespace control_records;

// One round trip the utility's way; false when the driver did not answer with its information.
bool RoundTrip() {
  BYTE input[kRecordSize];
  BYTE output[kRecordSize];
  velarion::utility::BlankRecord(input, 0);
  std::memset(output, 0x20, sizeof output);
  int result = CvlUsbDeviceIoControl(IOCTL_USBADSL_GET_DRIVER_INFO, input, sizeof input, output, sizeof output);
  if (result < 0) return false;
  return core::LoadLe32(output + offsetof(DRIVER_INFO_RECORD, Version)) != 0;
}

// The machine, the kernel and the WAN driver with its adapter over the loaded modem, in
// virtual time; the calling thread is the utility's.
class InProcess {
 public:
  InProcess() {
    host::WanHostOptions options;
    options.blank_modem = false;
    world_ = std::make_unique<host::WanHost>(machine_.kernel(), options);
    std::string error;
    if (!world_->Load("cvlusbaw", DriverEntry, &error)) throw std::runtime_error(error);
    world_->PlugInModem();
    if (!world_->RunUntil([&] { return world_->ShowtimeLinkSpeed().has_value(); }, 120s, 10ms)) {
      throw std::runtime_error("the line did not reach showtime");
    }
  }
  ~InProcess() { world_.reset(); }

 private:
  velarion::bench::BenchMachine machine_;
  std::unique_ptr<host::WanHost> world_;
};

// A kernel host with the WAN driver on a machine root of its own, and this process as its
// client on the same root, in real time: the requests go over the device socket.
class OverTheSocket {
 public:
  OverTheSocket() : root_(velarion::bench::MakeTemporaryRoot()) {
    if (!host_.Start({"/bin/sh", "-c",
                      std::string("exec ") + VELARION_KERNEL_HOST + " --root " + root_.string() + " --driver " +
                          VELARION_WAN_DRIVER + " --modem loaded 2>/dev/null"}) ||
        !host_.FirstLine(120s).starts_with("ready ")) {
      throw std::runtime_error("the kernel host did not start");
    }
    core::MachineOptions options;
    options.root = root_;
    options.clock.kind = core::ClockKind::Real;
    machine_ = std::make_unique<core::Machine>(options);
    current_ = std::make_unique<core::Machine::ScopedCurrent>(*machine_);
    registration_ = machine_->clock().RegisterThread("bench");
    // The adapter takes its modem in the host's own time.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!RoundTrip()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the control device did not come");
      std::this_thread::sleep_for(10ms);
    }
  }
  ~OverTheSocket() {
    registration_.Release();
    current_.reset();
    machine_.reset();
    host_.Stop(SIGTERM);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

 private:
  std::filesystem::path root_;
  velarion::testing::ChildProcess host_;
  std::unique_ptr<core::Machine> machine_;
  std::unique_ptr<core::Machine::ScopedCurrent> current_;
  core::Clock::Registration registration_;
};

// The frames of one round trip over the device socket, as the protocol encodes them.
struct Exchange {
  std::size_t request = 0;
  std::size_t reply = 0;
};
std::vector<Exchange> SocketExchanges() {
  auto size = [](const protocol::Frame& frame) { return protocol::Encode(frame).size(); };
  protocol::Request open;
  open.type = protocol::kOpen;
  open.path = kControlDevicePath;
  protocol::Request control;
  control.type = protocol::kDeviceControl;
  control.code = IOCTL_USBADSL_GET_DRIVER_INFO;
  control.output_length = kRecordSize;
  control.input.resize(kRecordSize);
  protocol::Request close;
  close.type = protocol::kClose;
  protocol::Reply open_reply;
  open_reply.type = protocol::kOpen;
  protocol::Reply control_reply;
  control_reply.type = protocol::kDeviceControl;
  control_reply.output.resize(kRecordSize);
  protocol::Reply close_reply;
  close_reply.type = protocol::kClose;
  return {{size(protocol::EncodeRequest(open, 1)), size(protocol::EncodeReply(open_reply, 1))},
          {size(protocol::EncodeRequest(control, 2)), size(protocol::EncodeReply(control_reply, 2))},
          {size(protocol::EncodeRequest(close, 3)), size(protocol::EncodeReply(close_reply, 3))}};
}

bool ReadAll(int fd, std::byte* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t got = read(fd, bytes, length);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}
bool WriteAll(int fd, const std::byte* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

// A Unix-socket server that answers each connection's requests with replies of the given sizes
// and nothing else, on a thread of its own.
class BareServer {
 public:
  explicit BareServer(std::vector<Exchange> exchanges) : root_(velarion::bench::MakeTemporaryRoot()), exchanges_(std::move(exchanges)) {
    address_.sun_family = AF_UNIX;
    std::string path = (root_ / "bare.sock").string();
    std::strncpy(address_.sun_path, path.c_str(), sizeof address_.sun_path - 1);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        listen(listen_, 16) != 0) {
      throw std::runtime_error("no bare socket");
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~BareServer() {
    stopping_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  // One connection with the exchanges of a round trip; false when a reply did not come whole.
  bool RoundTrip() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool whole = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    for (std::size_t i = 0; whole && i < exchanges_.size(); ++i) {
      whole = WriteAll(fd, bytes_.data(), exchanges_[i].request) && ReadAll(fd, bytes_.data(), exchanges_[i].reply);
    }
    if (fd >= 0) close(fd);
    return whole;
  }

 private:
  void Serve() {
    std::vector<std::byte> bytes(protocol::kMaxPayload);
    while (!stopping_) {
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      for (const Exchange& exchange : exchanges_) {
        if (!ReadAll(fd, bytes.data(), exchange.request) || !WriteAll(fd, bytes.data(), exchange.reply)) break;
      }
      close(fd);
    }
  }
  std::filesystem::path root_;
  std::vector<Exchange> exchanges_;
  sockaddr_un address_{};
  int listen_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::byte> bytes_ = std::vector<std::byte>(protocol::kMaxPayload);
};

void Count(benchmark::State& state) {
  state.counters["round trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InProcess(benchmark::State& state) {
  InProcess world;
  for (auto _ : state) {
    if (!RoundTrip()) {
      state.SkipWithError("the driver did not answer");
      break;
    }
  }
  Count(state);
}
BENCHMARK(BM_InProcess)->Unit(benchmark::kMicrosecond);

// The kernel host and this process as its client; null, with the benchmark skipped, when the
// host did not come.
std::unique_ptr<OverTheSocket> StartOverTheSocket(benchmark::State& state) {
  try {
    return std::make_unique<OverTheSocket>();
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return nullptr;
  }
}

// The host's threads do part of the work, so these are timed on the wall clock.
void BM_OverTheSocket(benchmark::State& state) {
  std::unique_ptr<OverTheSocket> world = StartOverTheSocket(state);
  if (world == nullptr) return;
  for (auto _ : state) {
    if (!RoundTrip()) {
      state.SkipWithError("the driver did not answer");
      break;
    }
  }
  Count(state);
}
BENCHMARK(BM_OverTheSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareSocket(benchmark::State& state) {
  BareServer server(SocketExchanges());
  for (auto _ : state) {
    if (!server.RoundTrip()) {
      state.SkipWithError("a reply did not come whole");
      break;
    }
  }
  Count(state);
}
BENCHMARK(BM_BareSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void BM_SocketAgainstBare(benchmark::State& state) {
  std::unique_ptr<OverTheSocket> world = StartOverTheSocket(state);
  if (world == nullptr) return;
  BareServer server(SocketExchanges());
  std::vector<double> socket_seconds;
  std::vector<double> bare_seconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool answered = RoundTrip();
    auto middle = std::chrono::steady_clock::now();
    bool whole = server.RoundTrip();
    auto end = std::chrono::steady_clock::now();
    if (!answered || !whole) {
      state.SkipWithError(answered ? "a reply did not come whole" : "the driver did not answer");
      break;
    }
    socket_seconds.push_back(std::chrono::duration<double>(middle - start).count());
    bare_seconds.push_back(std::chrono::duration<double>(end - middle).count());
  }
  double socket = Median(std::move(socket_seconds));
  double bare = Median(std::move(bare_seconds));
  state.counters["socket us"] = socket * 1e6;
  state.counters["bare us"] = bare * 1e6;
  state.counters["ratio"] = bare > 0 ? socket / bare : 0;
}
BENCHMARK(BM_SocketAgainstBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the medians of the round trips taken in turns for the ratio of the socket's against the
// bare one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A smoke run's few iterations say nothing of speed, so it judges no goal.
  // Plain tables: the reporter is ours, and --benchmark_color does not reach it.
  explicit RatioReporter(bool smoke) : ConsoleReporter(OO_Tabular), smoke_(smoke) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0 &&
          run.run_name.function_name == "BM_SocketAgainstBare") {
        socket_us_ = run.counters.at("socket us");
        bare_us_ = run.counters.at("bare us");
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    if (bare_us_ <= 0) return;
    double ratio = socket_us_ / bare_us_;
    std::printf("\nround trips in turns, medians: over the device socket %.1f us, the bare exchange of the same "
                "frames %.1f us: %.2fx%s\n",
                socket_us_, bare_us_, ratio,
                smoke_ ? " (a smoke run: no goal judged)" : ratio <= 2.0 ? " (goal <= 2x: met)" : " (goal <= 2x: missed)");
    std::printf("in-process instructions a round trip: bench/callgrind_control.sh%s\n",
                smoke_ ? "" : " (goal under 20000)");
  }

 private:
  bool smoke_;
  double socket_us_ = 0;
  double bare_us_ = 0;
};

// What --help prints.
void PrintHelp() {
  velarion::bench::PrintHelp(
      "bench_control",
      "The utility's round trip to the network driver's control device (CvlUsbDeviceIoControl, function\n"
      "0) in this process's kernel and over the device socket to a kernel host in another process, beside\n"
      "the bare Unix-socket exchange of the same frames; the run ends with the ratio of the socket's\n"
      "round trip to the bare one and its goal (none judged when VELARION_BENCH_SMOKE is set).",
      "  --callgrind=in_process --frames=N\n"
      "                         N round trips in this process without the benchmark library, for\n"
      "                         bench/callgrind_control.sh\n",
      "Exit status: 0 when the runs ended, 1 when a round trip failed, 2 for a --callgrind other than\n"
      "in_process or no --frames.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* work = nullptr;
  long frames = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--callgrind=", 12) == 0) work = argv[i] + 12;
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::strtol(argv[i] + 9, nullptr, 10);
  }
  setenv("VELARION_LOG", "warning", 0);
  if (work != nullptr) {
    if (std::strcmp(work, "in_process") != 0 || frames <= 0) {
      std::fprintf(stderr, "bench_control: --callgrind=in_process --frames=N\n");
      return 2;
    }
    InProcess world;
    for (long i = 0; i < frames; ++i) {
      if (!RoundTrip()) {
        std::fprintf(stderr, "bench_control: round trip %ld failed\n", i);
        return 1;
      }
    }
    return 0;
  }
  RatioReporter reporter(std::getenv("VELARION_BENCH_SMOKE") != nullptr);
  benchmark::Initialize(&argc, argv, PrintHelp);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
