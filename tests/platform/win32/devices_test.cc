// DeviceIoControl on a device of the kernel host, reached over its device socket: a request
// the driver completes in its dispatch routine is done when the call returns, and one the
// driver keeps pending is said to be and completes later into the caller's record, as on a
// device of this process's own kernel.

#include <signal.h>

#include <array>
#include <chrono>
#include <string>

#include "tests/platform/win32/win32_test.h"
#include "tests/support/child_process.h"
#include "tests/support/real_clock.h"
#include "tools/test_driver.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using test_driver::IOCTL_VELTEST_ECHO;
using test_driver::IOCTL_VELTEST_PEND;

class SocketDeviceTest : public OnTheRealClock<Win32Test> {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    ASSERT_TRUE(host_.Start({VELARION_KERNEL_HOST, "--root", root().string(), "--driver", VELARION_TEST_DRIVER}));
    ASSERT_TRUE(host_.FirstLine(60s).starts_with("ready ")) << host_.Output();
  }
  void TearDown() override {
    if (host_.running()) host_.Stop(SIGTERM);
    Win32Test::TearDown();
  }
  ChildProcess host_;
};

TEST_F(SocketDeviceTest, ARequestDoneInTheDispatchRoutineIsDoneAtOnceAndAPendingOneLater) {
  HANDLE device = CreateFileA(test_driver::kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;

  BYTE echo_in[2] = {9, 20};
  BYTE echo_out[2] = {};
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_VELTEST_ECHO, echo_in, 2, echo_out, 2, &bytes, &overlapped));
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(echo_out[0], 10);
  EXPECT_EQ(echo_out[1], 21);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // The driver holds this one until a timer of 100 ms fires.
  BYTE delay[4] = {100, 0, 0, 0};
  std::array<BYTE, 4> pended;
  pended.fill(0x20);
  bytes = 7;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_VELTEST_PEND, delay, 4, pended.data(), 4, &bytes, &overlapped));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(bytes, 0u);
  ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &bytes, TRUE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(pended, (std::array<BYTE, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // The handle is free for the next request once the pending one is done.
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_VELTEST_ECHO, echo_in, 1, echo_out, 1, &bytes, &overlapped));
  EXPECT_EQ(echo_out[0], 10);
  CloseHandle(event);
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << "the host's verifier found a broken rule";
}

}  // namespace
}  // namespace velarion::testing
