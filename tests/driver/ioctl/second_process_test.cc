// The control device from a second process over the device socket, with the adapter's line in
// this process's virtual time: the same requests, and a client killed while its CMV is pended.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "driver/line/state_machine.h"
#include "platform/win32/device_client.h"
#include "platform/kernel/io/device_server.h"
#include "records/control_records.h"
#include "tests/driver/ioctl/ioctl_stack_test.h"
#include "tests/driver/ioctl/socket_path.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;

// The lines the client prints for the "requests" scenario, and what they must say.
void ExpectTheRequestsAnswered(const std::string& output) {
  std::istringstream lines(output);
  std::string info, failed, cmv, answer;
  std::getline(lines, info);
  std::getline(lines, failed);
  std::getline(lines, cmv);
  std::getline(lines, answer);
  EXPECT_EQ(info, "info 00000000 00000000 02020908");
  EXPECT_EQ(failed, "failed 00000000 0 00050007");
  EXPECT_EQ(cmv, "cmv");
  EXPECT_EQ(answer, "answer 00000000 0 535c dcdc");
}

class SecondProcessTest : public IoctlStackTest {
 protected:
  void TearDown() override {
    if (client_.running()) client_.Stop(SIGKILL);
    if (server_) server_->Stop();
    server_.reset();
    IoctlStackTest::TearDown();
  }

  void Serve() {
    server_ = std::make_unique<kernel::DeviceServer>(kernel().io(), kernel::DeviceServer::DefaultPath(machine()));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(server_->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the owner reaches the device";
  }

  void Spawn(const char* scenario) {
    ASSERT_TRUE(client_.Start({VELARION_IOCTL_SOCKET_CLIENT, server_->path().string(), scenario}));
  }
  const std::string& Output() { return client_.Output(); }

  // Waits in real time for the other process; machine time stands still unless `advance`.
  bool WaitFor(const std::function<bool()>& done, bool advance) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (advance) {
        RunFor(10ms);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return false;
  }

  std::unique_ptr<kernel::DeviceServer> server_;
  ChildProcess client_;
};

TEST_F(SecondProcessTest, TheSameRequestsFromAnotherProcess) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  Serve();
  Spawn("requests");
  // The reads and writes while the line stands still, then the user CMV with the line running.
  ASSERT_TRUE(WaitFor([&] { return Output().find("cmv\n") != std::string::npos; }, false)) << Output();
  int exit_code = -1;
  ASSERT_TRUE(WaitFor([&] { return (exit_code = client_.Exited()) >= 0; }, true));
  EXPECT_EQ(exit_code, 0);
  ExpectTheRequestsAnswered(Output());
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 0);
  Halt();
}

TEST_F(SecondProcessTest, AClientKilledWithItsCmvPendedLeavesTheDeviceFree) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  Serve();
  std::size_t before = kernel().io().irps_in_flight();
  Spawn("hang");
  // The request bit is set last, once the CMV is stored and its request kept.
  ASSERT_TRUE(WaitFor([&] { return (SmReadRequestFlags(adapter()) & kSmRequestUserCmv) != 0; }, false));
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 1);
  EXPECT_EQ(kernel().io().irps_in_flight(), before + 1);
  client_.Stop(SIGKILL);
  // The host closes what the dead client left open; the cleanup completes its CMV. The handle
  // is gone once the I/O manager has finished the close (the driver counts it down inside it).
  ASSERT_TRUE(WaitFor([&] { return kernel().io().open_handles(kControlDevicePath) == 0; }, false));
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 0);
  EXPECT_EQ(kernel().io().irps_in_flight(), before);
  EXPECT_EQ(adapter()->Line.PendingUserRequest, nullptr);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & kSmRequestUserCmv, 0u);
  ControlReply next = client().User(CmvForm(Read("INFO", 10)));
  EXPECT_EQ(next.open, STATUS_SUCCESS);
  EXPECT_EQ(next.status, STATUS_SUCCESS);
  EXPECT_EQ(next.UserStatus(), 0u) << "neither busy nor refused";
  Halt();
}

// The thread stacks mapped in this process: the mappings of a default stack's size (8 MiB and
// its guard page), which a thread keeps until it is joined.
int ThreadStacks() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int stacks = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    unsigned long size = end - start;
    stacks += size >= (8ul << 20) && size <= (8ul << 20) + (64ul << 10);
  }
  return stacks;
}

TEST_F(SecondProcessTest, TheThreadsOfEndedConnectionsAreJoined) {
  // The utility connects for every request it makes; each connection's thread must go with it,
  // stack and all, not stay until the server stops.
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  Serve();
  auto round_trip = [&] {
    std::string error;
    auto client = win32::DeviceClient::Connect(server_->path(), &error);
    ASSERT_NE(client, nullptr) << error;
    std::uint32_t handle = 0;
    ASSERT_EQ(client->Open(kControlDevicePath, &handle, 10s), STATUS_SUCCESS);
    ASSERT_EQ(client->Close(handle, 10s), STATUS_SUCCESS);
  };
  for (int i = 0; i < 4; ++i) round_trip();
  const int before = ThreadStacks();
  ASSERT_GT(before, 0) << "the test's own threads have stacks";
  constexpr int kConnections = 64;
  for (int i = 0; i < kConnections; ++i) round_trip();
  // A connection's thread may still be ending, or ended and not yet joined, when the next one
  // is served; on a busy machine a few more than usual are. Kept until the server stops, all
  // 64 would be.
  EXPECT_LT(ThreadStacks() - before, 16);
  Halt();
}

// A second server on the socket is refused before it touches it, naming the first's process;
// the first serves on, and once it stops another may start.
TEST_F(SecondProcessTest, ASecondServerIsRefusedAndTheFirstServesOn) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  Serve();
  kernel::DeviceServer second(kernel().io(), server_->path());
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find(server_->path().string() + " is served already by "), std::string::npos) << error;
  EXPECT_NE(error.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << error;
  auto client = win32::DeviceClient::Connect(server_->path(), &error);
  ASSERT_NE(client, nullptr) << error;
  std::uint32_t handle = 0;
  EXPECT_EQ(client->Open(kControlDevicePath, &handle, 10s), STATUS_SUCCESS);
  EXPECT_EQ(client->Close(handle, 10s), STATUS_SUCCESS);
  client.reset();
  server_->Stop();
  EXPECT_TRUE(second.Start(&error)) << error;
  second.Stop();
  Halt();
}

// A connection from a process of another user is refused (SO_PEERCRED), beside the socket's
// rights: here the server serves another user than this process's, so this one is refused.
TEST_F(SecondProcessTest, AClientOfAnotherUserIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  server_ = std::make_unique<kernel::DeviceServer>(kernel().io(), kernel::DeviceServer::DefaultPath(machine()));
  server_->ServeOnlyUser(::geteuid() + 1);
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  auto client = win32::DeviceClient::Connect(server_->path(), &error);
  ASSERT_NE(client, nullptr) << error;
  std::uint32_t handle = 0;
  EXPECT_NE(client->Open(kControlDevicePath, &handle, 10s), STATUS_SUCCESS);
  EXPECT_EQ(server_->refused_peers(), 1u);
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 0);
  client.reset();
  // Its own user is served again.
  server_->Stop();
  server_ = std::make_unique<kernel::DeviceServer>(kernel().io(), kernel::DeviceServer::DefaultPath(machine()));
  ASSERT_TRUE(server_->Start(&error)) << error;
  client = win32::DeviceClient::Connect(server_->path(), &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(client->Open(kControlDevicePath, &handle, 10s), STATUS_SUCCESS);
  EXPECT_EQ(client->Close(handle, 10s), STATUS_SUCCESS);
  client.reset();
  Halt();
}

// The same requests to the WAN driver loaded by the kernel host, which runs in real time: the
// modem arrives blank, takes its firmware, boots and trains, and then another process asks.
class KernelHostRequestTest : public MachineTest {
 protected:
  static constexpr auto kLimit = 180s;  // a start and a training under a sanitizer

  void TearDown() override {
    if (client_.running()) client_.Stop(SIGKILL);
    if (host_.running()) host_.Stop(SIGTERM);
    MachineTest::TearDown();
  }

  ChildProcess host_;
  ChildProcess client_;
};

TEST_F(KernelHostRequestTest, TheSameRequestsFromAnotherProcess) {
  ASSERT_TRUE(host_.Start({VELARION_KERNEL_HOST, "--root", root().string(), "--driver", VELARION_WAN_DRIVER,
                           "--mode", "1"}));
  std::string ready = host_.FirstLine(kLimit);
  ASSERT_TRUE(ready.starts_with("ready ")) << host_.Output();
  std::string socket = ready.substr(6);

  // Showtime as the utility sees it: the line state the control device reports.
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::uint32_t state = 0;
  while (state != STATE_OPERATIONAL && std::chrono::steady_clock::now() < deadline) {
    std::string error;
    auto connection = win32::DeviceClient::Connect(socket, &error);
    ASSERT_NE(connection, nullptr) << error;
    SocketPath path(std::move(connection), 30s);
    ControlReply reply = UtilityClient(path).Function(IOCTL_USBADSL_GET_LINE_STATE, UtilityClient::Record(0));
    // Before the driver has its adapter, or while it reloads for the loaded controller, the
    // device may be missing or the request refused.
    state = reply.status == STATUS_SUCCESS ? reply.U32(8) : 0;
    if (state != STATE_OPERATIONAL) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(state, STATE_OPERATIONAL);

  ASSERT_TRUE(client_.Start({VELARION_IOCTL_SOCKET_CLIENT, socket, "requests"}));
  int exit_code = -1;
  while ((exit_code = client_.Exited()) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(exit_code, 0) << client_.Output();
  ExpectTheRequestsAnswered(client_.Output());
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << "the host's verifier found a broken rule";
}

}  // namespace
}  // namespace velarion::testing
