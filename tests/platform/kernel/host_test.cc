// The kernel host in a process of its own, reached through the device socket the way the
// utility will reach the drivers.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/device_client.h"
#include "platform/kernel/io/device_server.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_test.h"
#include "tools/test_driver.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using win32::DeviceClient;
using test_driver::IOCTL_VELTEST_ECHO;
using test_driver::IOCTL_VELTEST_PEND;

// Generous limits for a process that starts under a sanitizer; none of them is what a test
// checks.
constexpr auto kStartLimit = 60s;
constexpr DeviceClient::Timeout kReplyLimit = 30s;

class KernelHostTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::vector<std::string> arguments = {VELARION_KERNEL_HOST, "--root", root().string()};
    for (const std::string& argument : DriverArguments()) arguments.push_back(argument);
    ASSERT_TRUE(host_.Start(arguments));
    std::string ready = host_.FirstLine(kStartLimit);
    ASSERT_TRUE(ready.starts_with("ready ")) << "the kernel host did not start: " << host_.Output();
    socket_ = ready.substr(6);
  }

  virtual std::vector<std::string> DriverArguments() { return {"--driver", VELARION_TEST_DRIVER}; }

  void TearDown() override {
    if (host_.running()) host_.Stop(SIGTERM);
    MachineTest::TearDown();
  }

  std::unique_ptr<DeviceClient> Connect() {
    std::string error;
    auto client = DeviceClient::Connect(socket_, &error);
    EXPECT_NE(client, nullptr) << error;
    return client;
  }

  // Ends the host and returns its exit status: 0 when its verifier found nothing.
  int StopHost() { return host_.Stop(SIGTERM); }

  ChildProcess host_;
  std::string socket_;
};

std::array<std::byte, 4> Delay(std::uint32_t ms) {
  std::array<std::byte, 4> bytes;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>(ms >> (8 * i));
  return bytes;
}

TEST_F(KernelHostTest, APendingRequestCompletedByAWorkItemReachesAnotherProcess) {
  struct stat info {};
  ASSERT_EQ(stat(socket_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto client = Connect();
  ASSERT_NE(client, nullptr);
  std::uint32_t handle = 0;
  ASSERT_EQ(client->Open(test_driver::kDevicePath, &handle, kReplyLimit), STATUS_SUCCESS);

  std::array<std::byte, 8> output{};
  ULONG bytes = 0;
  auto input = Delay(20);
  ASSERT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_PEND, input, output, &bytes, kReplyLimit),
            STATUS_SUCCESS);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(output[7], std::byte{0x5A});

  const std::array<std::byte, 3> echo_in{std::byte{1}, std::byte{2}, std::byte{3}};
  std::array<std::byte, 3> echo_out{};
  ASSERT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit),
            STATUS_SUCCESS);
  EXPECT_EQ(echo_out[2], std::byte{4});

  // Another process is refused while the handle is open, and served once it is closed.
  auto other = Connect();
  std::uint32_t other_handle = 0;
  EXPECT_EQ(other->Open(test_driver::kDevicePath, &other_handle, kReplyLimit), STATUS_ACCESS_DENIED);
  EXPECT_EQ(other->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(client->Close(handle, kReplyLimit), STATUS_SUCCESS);
  ASSERT_EQ(other->Open(test_driver::kDevicePath, &other_handle, kReplyLimit), STATUS_SUCCESS);
  // A client that goes away without closing still releases the exclusive device, once the
  // host has seen it go.
  other.reset();
  NTSTATUS reopened = STATUS_ACCESS_DENIED;
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (reopened == STATUS_ACCESS_DENIED && std::chrono::steady_clock::now() < deadline) {
    reopened = client->Open(test_driver::kDevicePath, &handle, kReplyLimit);
    if (reopened == STATUS_ACCESS_DENIED) usleep(5000);
  }
  EXPECT_EQ(reopened, STATUS_SUCCESS);
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(KernelHostTest, ADeviceControlTheDriverKeepsIsSaidPendingAtOnceAndAnsweredLater) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  std::uint32_t handle = 0;
  ASSERT_EQ(client->Open(test_driver::kDevicePath, &handle, kReplyLimit), STATUS_SUCCESS);
  const std::array<std::byte, 1> echo_in{std::byte{9}};
  std::array<std::byte, 1> echo_out{};
  ULONG bytes = 0;
  bool pending = true;
  EXPECT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit, &pending),
            STATUS_SUCCESS);
  EXPECT_FALSE(pending);
  EXPECT_EQ(echo_out[0], std::byte{10});

  std::array<std::byte, 8> output;
  output.fill(std::byte{0x20});
  auto input = Delay(100);
  EXPECT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_PEND, input, output, &bytes, kReplyLimit, &pending),
            STATUS_PENDING);
  EXPECT_TRUE(pending);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit),
            STATUS_DEVICE_BUSY);
  ASSERT_EQ(client->AwaitDeviceIoControl(output, {}, &bytes, kReplyLimit), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 8u);
  for (std::byte b : output) EXPECT_EQ(b, std::byte{0x5A});
  echo_out[0] = std::byte{0};
  EXPECT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit),
            STATUS_SUCCESS);
  EXPECT_EQ(echo_out[0], std::byte{10});
  EXPECT_EQ(client->Close(handle, kReplyLimit), STATUS_SUCCESS);
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(KernelHostTest, AClientThatBreaksTheProtocolIsDroppedAndOthersAreServed) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd, garbage, sizeof(garbage), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(garbage)));
  // The host hangs up without an answer.
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 30000), 1);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  close(fd);

  auto client = Connect();
  std::uint32_t handle = 0;
  EXPECT_EQ(client->Open(test_driver::kDevicePath, &handle, kReplyLimit), STATUS_SUCCESS);
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(KernelHostTest, AClientThatGaveUpKeepsWorkingAndTheHostStaysClean) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  std::uint32_t handle = 0;
  ASSERT_EQ(client->Open(test_driver::kDevicePath, &handle, kReplyLimit), STATUS_SUCCESS);
  std::array<std::byte, 16> output;
  output.fill(std::byte{0x20});
  ULONG bytes = 5;
  auto input = Delay(300);
  EXPECT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_PEND, input, output, &bytes, 20ms),
            STATUS_IO_TIMEOUT);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(output[0], std::byte{0x20});
  // The late reply, whenever it comes, is not taken for this one's.
  const std::array<std::byte, 1> echo_in{std::byte{9}};
  std::array<std::byte, 1> echo_out{};
  ASSERT_EQ(client->DeviceIoControl(handle, IOCTL_VELTEST_ECHO, echo_in, echo_out, &bytes, kReplyLimit),
            STATUS_SUCCESS);
  EXPECT_EQ(echo_out[0], std::byte{10});
  EXPECT_EQ(output[0], std::byte{0x20});
  // Ending the host with the request possibly still pending: the driver cancels it at cleanup.
  EXPECT_EQ(StopHost(), 0);
}

// The WAN driver: the host drives it through the NDIS host, with its parameters and data files
// written before the modem arrives.
class WanKernelHostTest : public KernelHostTest {
 protected:
  std::vector<std::string> DriverArguments() override {
    return {"--driver", VELARION_WAN_DRIVER, "--mode", "2", "--vci", "35"};
  }
};

TEST_F(WanKernelHostTest, TheWanDriverGetsItsModeVcAndDataFiles) {
  struct stat info {};
  ASSERT_EQ(stat(socket_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The stop may come before the first adapter has started: the driver is then unloaded
  // without a Halt and must still leave nothing behind (its control device included).
  EXPECT_EQ(StopHost(), 0);
  std::ifstream registry(root() / "registry.reg");
  std::string text((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"Rfc2364Mode\"=dword:00000002"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Rfc2364Vci\"=dword:00000023"), std::string::npos) << text;
  core::Drive::Resolved fpga;
  ASSERT_EQ(machine().drive().Resolve(machine().os().drivers_directory() + "\\fpga.bin", fpga), ERROR_SUCCESS);
  EXPECT_TRUE(fpga.exists);
}

}  // namespace
}  // namespace velarion::testing
