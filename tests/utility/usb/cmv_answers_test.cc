// The CMV engine's answers that the real driver gives only in a race or not at all: a small
// control device of the test's own answers each user CMV from a script (busy, a status, a reply
// that does not decode, or a failed request) and echoes every other request.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "driver/cmv/cmv.h"
#include "driver/ioctl/control_records.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/io.h"
#include "platform/kernel/io_manager.h"
#include "tests/platform/kernel/kernel_test.h"
#include "utility/core/cmv_engine.h"
#include "utility/core/control_client.h"

namespace velarion::testing {
namespace {

using namespace control_records;

struct Answer {
  enum Kind { kStatus, kBadReply, kNothingCopied } kind = kStatus;
  std::uint32_t status = 0;
};

std::mutex g_script_lock;
std::deque<Answer> g_script;
std::size_t g_cmvs = 0;

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
      stack->Parameters.DeviceIoControl.InputBufferLength == kUserBufferSize) {
    auto* form = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    Answer answer;
    {
      std::lock_guard guard(g_script_lock);
      ++g_cmvs;
      if (!g_script.empty()) {
        answer = g_script.front();
        g_script.pop_front();
      }
    }
    // The reply the DSP would give: the request's type, its subtype + 2, to the host, the reply
    // nibble set, and data 0x1234.
    std::uint16_t word1 = core::LoadLe16(form + 15 + 2);
    core::StoreLe16(form + 15 + 2,
                    static_cast<std::uint16_t>((word1 & 0xF000) | (((word1 >> 8) & 0xF) + 2) << 8 | 0x0001));
    core::StoreLe16(form + 15 + 14, 0x1234);
    if (answer.kind == Answer::kBadReply) core::StoreLe16(form + 15, 0x5353);
    core::StoreLe32(form + 260, answer.status);
    information = kUserBufferSize;
    if (answer.kind == Answer::kNothingCopied) information = 0;
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

PDEVICE_OBJECT g_device = nullptr;

void Unload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\CvlUsbAdsl");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g_device);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[major] = Dispatch;
  }
  driver->DriverUnload = Unload;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\CvlUsbAdsl");
  RtlInitUnicodeString(&link, u"\\DosDevices\\CvlUsbAdsl");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &g_device);
  if (!NT_SUCCESS(status)) return status;
  return IoCreateSymbolicLink(&link, &name);
}

class CmvAnswersTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    driver_ = kernel().io().LoadDriver("cmvanswers", Entry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::lock_guard guard(g_script_lock);
    g_script.clear();
    g_cmvs = 0;
  }
  void TearDown() override {
    if (driver_ != nullptr) kernel().io().UnloadDriver(driver_);
    KernelTest::TearDown();
  }
  static void Script(std::initializer_list<Answer> answers) {
    std::lock_guard guard(g_script_lock);
    g_script.assign(answers);
  }
  static std::size_t Cmvs() {
    std::lock_guard guard(g_script_lock);
    return g_cmvs;
  }
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(CmvAnswersTest, EachStatusWithItsMessage) {
  struct Case {
    Answer answer;
    int status;
    const char* message;
    std::uint32_t value;
  } cases[] = {
      {{Answer::kStatus, 0}, 0, " CMV SUCCESS ", 0x1234},
      {{Answer::kStatus, 21}, 4, "There was a Pending CMV! - Status <0x00000015>\n", 0},
      {{Answer::kStatus, 7}, 2, "CMV send failure - Status <0x00000007>\n", 0},
      {{Answer::kBadReply, 0}, 102, "Error: Could not decode ...\n", 0},
      // Done, but nothing copied back: the status stays at the 220 the client preset.
      {{Answer::kNothingCopied, 0}, 2, "CMV send failure - Status <0x000000dc>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Script({c.answer});
    CmvResult result;
    result.value = 99;
    CvlSendCmv("cr", {"0", "", "STAT", ""}, &result);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.value, c.value);
    EXPECT_EQ(result.valueText.empty(), c.status != 0);
  }
}

TEST_F(CmvAnswersTest, AMultiStepReaderWaitsOutTheBusyDriverBetweenItsSteps) {
  // STAT 0 answered, then INFO 19 busy twice: the reader waits 100 ms each time.
  Script({{Answer::kStatus, 0}, {Answer::kStatus, 21}, {Answer::kStatus, 21}, {Answer::kStatus, 0}, {Answer::kStatus, 0}});
  core::Instant start = clock().Now();
  DWORD vendor = 0;
  EXPECT_EQ(CvlReadCOVendorID_Auto(&vendor), 0);
  EXPECT_EQ(clock().Now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(Cmvs(), 5u);
  // Busy for good: the step gives up after five calls, and the reader with it.
  Script({{Answer::kStatus, 0}, {Answer::kStatus, 21}, {Answer::kStatus, 21}, {Answer::kStatus, 21},
          {Answer::kStatus, 21}, {Answer::kStatus, 21}});
  EXPECT_EQ(CvlReadCOVendorID_Auto(&vendor), 4);
  EXPECT_EQ(vendor, 0u);
}

}  // namespace
}  // namespace velarion::testing
