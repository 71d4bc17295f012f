#pragma once

// A small control device of the test's own in place of the network driver's: it answers each
// user CMV from a script (busy, a status, a reply that does not decode, or nothing copied back)
// and echoes every other request, for the answers the real driver gives only in a race or not
// at all.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/core/byte_order.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/io/io_manager.h"
#include "records/control_records.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing::scripted_control {

using namespace control_records;

struct Answer {
  enum Kind { kStatus, kBadReply, kNothingCopied } kind = kStatus;
  std::uint32_t status = 0;
};

inline std::mutex g_script_lock;
inline std::deque<Answer> g_script;
inline std::size_t g_cmvs = 0;

inline NTSTATUS ScriptedDispatch(PDEVICE_OBJECT, PIRP irp) {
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

inline PDEVICE_OBJECT g_scripted_device = nullptr;

inline void ScriptedUnload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\CvlUsbAdsl");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g_scripted_device);
}

inline NTSTATUS ScriptedEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[major] = ScriptedDispatch;
  }
  driver->DriverUnload = ScriptedUnload;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\CvlUsbAdsl");
  RtlInitUnicodeString(&link, u"\\DosDevices\\CvlUsbAdsl");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &g_scripted_device);
  if (!NT_SUCCESS(status)) return status;
  return IoCreateSymbolicLink(&link, &name);
}

class ScriptedControlDeviceTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    driver_ = kernel().io().LoadDriver("cmvanswers", ScriptedEntry, &status);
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

}  // namespace velarion::testing::scripted_control
