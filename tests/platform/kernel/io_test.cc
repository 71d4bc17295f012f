/*
 * Runs small drivers against the kernel's I/O manager and checks what a caller sees and what the
 * driver was sent. The first half loads a control-device driver whose control codes each complete,
 * pend, fail or misbehave in a fixed way, and opens it by path. The second half puts a function
 * driver's device on top of a bus device and sends PnP, power and internal requests down the two.
 * Both drivers keep their state in a global that the entry routine resets, so a test changes its
 * settings only after its fixture has loaded the driver. Time moves on the fixture's clock, which
 * lets tests name exact instants.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/io/pnp.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace violation = kernel::violation;

constexpr ULONG kIoTag = kernel::PoolTag("TSTd");
// These codes are METHOD_BUFFERED, so input and output share the one SystemBuffer: a handler finds
// the input there and overwrites it with its output.
constexpr ULONG kEcho = CTL_CODE(0x8555, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kFailWithData = CTL_CODE(0x8555, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kWarnWithData = CTL_CODE(0x8555, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPendWorkItem = CTL_CODE(0x8555, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPendTimer = CTL_CODE(0x8555, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kCompleteTwice = CTL_CODE(0x8555, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kLeakOnce = CTL_CODE(0x8555, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A small control-device driver: an exclusive device and a shared one, each with a link.
struct ControlDriver {
  // MakeDevice fills these two and ControlUnload deletes them. A test that deletes a device itself
  // must set its pointer to null, or the unload would delete it again.
  PDEVICE_OBJECT exclusive = nullptr;
  PDEVICE_OBJECT shared = nullptr;
  int opens = 0;
  int closes = 0;
  int cleanups = 0;
  int late_completions = 0;
  // One slot for one timer request: a second kPendTimer before the first has fired would overwrite
  // the IRP held here.
  PIRP pended = nullptr;
  // Only the address is used, as the identity of the timer; the value is not read.
  int timer = 0;
  // Opens and cleanups complete from a work item, an open with open_status.
  bool pend_opens_and_cleanups = false;
  // Read when the create is dispatched, so it must be set before the call to Open.
  NTSTATUS open_status = STATUS_SUCCESS;
};
// ControlEntry resets this at each load, so the counters start from zero in every test of the
// fixture.
ControlDriver driver_state;

// Carries a request from the dispatch routine to the worker. It lives in pool because the queued
// item must stay valid after the dispatch routine has returned.
struct PendedWork {
  WORK_QUEUE_ITEM item;
  PIRP irp;
  NTSTATUS status;
};

// The length comes from the current stack location and must be read before the completion, after
// which the IRP is no longer the driver's to touch. Information is set to the full length even for
// an error status, which lets a test see that the status decides whether data reaches the caller.
void FillAndComplete(PIRP irp, UCHAR value, NTSTATUS status) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::memset(irp->AssociatedIrp.SystemBuffer, value, length);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = length;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completes the IRP with status from a work item; a device control's output is filled with 0x42.
NTSTATUS CompleteFromWorkItem(PIRP irp, NTSTATUS status) {
  auto* work = static_cast<PendedWork*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PendedWork), kIoTag));
  work->irp = irp;
  work->status = status;
  // Marked before the item is queued: once queued, the worker may complete the IRP, and marking it
  // after that would touch a request already given up.
  IoMarkIrpPending(irp);
  ExInitializeWorkItem(&work->item, [](PVOID context) {
    auto* pended = static_cast<PendedWork*>(context);
    // Both fields are copied out first, since the block is wiped and freed before the request is
    // completed.
    PIRP request = pended->irp;
    NTSTATUS result = pended->status;
    std::memset(pended, 0, sizeof(*pended));
    ExFreePoolWithTag(pended, kIoTag);
    // Only a device control has the output length that FillAndComplete reads; for a create or a
    // cleanup that part of the stack location means something else.
    if (IoGetCurrentIrpStackLocation(request)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      FillAndComplete(request, 0x42, result);
      return;
    }
    request->IoStatus.Status = result;
    IoCompleteRequest(request, IO_NO_INCREMENT);
  }, work);
  ExQueueWorkItem(&work->item, DelayedWorkQueue);
  return STATUS_PENDING;
}

// A case that breaks out of the switch is completed with success at the bottom; a case that
// returns has already completed its IRP or left it pending. A new case must do one or the other,
// or the request is completed twice or not at all.
NTSTATUS ControlDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      ++driver_state.opens;
      if (driver_state.pend_opens_and_cleanups) return CompleteFromWorkItem(irp, driver_state.open_status);
      break;
    case IRP_MJ_CLEANUP:
      ++driver_state.cleanups;
      if (driver_state.pend_opens_and_cleanups) return CompleteFromWorkItem(irp, STATUS_SUCCESS);
      break;
    case IRP_MJ_CLOSE: ++driver_state.closes; break;
    case IRP_MJ_DEVICE_CONTROL: {
      auto& control = stack->Parameters.DeviceIoControl;
      auto* buffer = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
      switch (control.IoControlCode) {
        case kEcho:
          // Works in place, each byte read before it is overwritten. Input {1, 2} with room for 4
          // gives {2, 3, 0, 0}; input beyond the output length is ignored.
          for (ULONG i = 0; i < control.OutputBufferLength; ++i) {
            buffer[i] = static_cast<unsigned char>(i < control.InputBufferLength ? buffer[i] + 1 : 0);
          }
          irp->IoStatus.Information = control.OutputBufferLength;
          break;
        // Fills the buffer and reports a length, yet fails: none of the 0xEE bytes may reach the
        // caller.
        case kFailWithData:
          FillAndComplete(irp, 0xEE, STATUS_UNSUCCESSFUL);
          return STATUS_UNSUCCESSFUL;
        // STATUS_BUFFER_OVERFLOW is a warning and not an error, so here the data does go back to
        // the caller along with the status.
        case kWarnWithData:
          FillAndComplete(irp, 0x77, STATUS_BUFFER_OVERFLOW);
          return STATUS_BUFFER_OVERFLOW;
        case kPendWorkItem:
          return CompleteFromWorkItem(irp, STATUS_SUCCESS);
        case kPendTimer: {
          // The input holds the delay in milliseconds.
          ULONG delay_ms = 0;
          // The copy is capped at the size of delay_ms. A shorter input leaves the upper bytes
          // zero, and an empty one gives a delay of 0.
          std::memcpy(&delay_ms, buffer, std::min<ULONG>(control.InputBufferLength, 4));
          driver_state.pended = irp;
          // As with the work item, the IRP is marked pending before anything that could complete
          // it is set up.
          IoMarkIrpPending(irp);
          kernel::Kernel::Current().executor().SetTimer(
              &driver_state.timer, std::chrono::milliseconds(delay_ms), [] {
                ++driver_state.late_completions;
                // The exchange empties the slot before the IRP is completed, so no pointer to a
                // finished request stays behind.
                FillAndComplete(std::exchange(driver_state.pended, nullptr), 0x99, STATUS_SUCCESS);
              }, "completion timer");
          return STATUS_PENDING;
        }
        // Breaks the rule of one completion on purpose. The return value is a constant because the
        // IRP may not be read any more.
        case kCompleteTwice:
          irp->IoStatus.Status = STATUS_SUCCESS;
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_SUCCESS;
        case kLeakOnce:
          // The pointer is dropped on purpose, leaving one block of 24 bytes under kIoTag for the
          // unload report to find. The request itself succeeds through the shared completion
          // below.
          ExAllocatePoolWithTag(NonPagedPool, 24, kIoTag);
          break;
        default:
          // Completes here and returns, because the code after the switch would turn the status
          // into success.
          irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_INVALID_DEVICE_REQUEST;
      }
      break;
    }
    default: break;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// The device pointer is stored through the last argument before the link is made, so it is set
// even when the link fails. The returned status is then that of the link.
NTSTATUS MakeDevice(PDRIVER_OBJECT driver, const char16_t* name, const char16_t* link,
                    BOOLEAN exclusive, PDEVICE_OBJECT* device) {
  UNICODE_STRING device_name, link_name;
  RtlInitUnicodeString(&device_name, name);
  RtlInitUnicodeString(&link_name, link);
  NTSTATUS status = IoCreateDevice(driver, 0, &device_name, FILE_DEVICE_UNKNOWN, 0, exclusive, device);
  if (!NT_SUCCESS(status)) return status;
  return IoCreateSymbolicLink(&link_name, &device_name);
}

void ControlUnload(PDRIVER_OBJECT) {
  for (const char16_t* link : {u"\\DosDevices\\VelTest", u"\\DosDevices\\VelShared"}) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, link);
    IoDeleteSymbolicLink(&name);
  }
  for (PDEVICE_OBJECT device : {driver_state.exclusive, driver_state.shared}) {
    // Null when the device was never created or when a test has already deleted it.
    if (device != nullptr) IoDeleteDevice(device);
  }
}

NTSTATUS ControlEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Must come before MakeDevice, which stores the device pointers in this same state.
  driver_state = ControlDriver{};
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[major] = ControlDispatch;
  }
  driver->DriverUnload = ControlUnload;
  NTSTATUS status = MakeDevice(driver, u"\\Device\\VelTest", u"\\DosDevices\\VelTest", TRUE,
                               &driver_state.exclusive);
  if (!NT_SUCCESS(status)) return status;
  return MakeDevice(driver, u"\\Device\\VelShared", u"\\DosDevices\\VelShared", FALSE,
                    &driver_state.shared);
}

class ControlDeviceTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // Starts as a failure, so a load that never wrote the status would not pass for a success.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    driver_ = kernel().io().LoadDriver("veltest", ControlEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(driver_, nullptr);
  }
  kernel::IoManager& io() { return kernel().io(); }
  // A failed open is recorded but does not end the test; the caller then goes on with 0 unless
  // Open wrote something else.
  std::uint32_t OpenOrFail(std::string_view path) {
    std::uint32_t handle = 0;
    EXPECT_EQ(io().Open(path, &handle), STATUS_SUCCESS);
    return handle;
  }
  PDRIVER_OBJECT driver_ = nullptr;
};

// One row of the table below: the code to send and what the caller must find afterwards, for a
// 2-byte input and a 4-byte output buffer.
struct ControlCase {
  const char* name;
  ULONG code;
  NTSTATUS status;
  std::array<unsigned char, 4> output;  // what the caller's buffer holds afterwards
  ULONG bytes;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
  // raw bytes.
  friend void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }
};

class ControlCodeTest : public ControlDeviceTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCodeTest, OutputIsCopiedBackOnlyWhenTheStatusIsNotAnError) {
  const ControlCase& c = GetParam();
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  const std::array<std::byte, 2> input{std::byte{1}, std::byte{2}};
  // Filled with 0x20, which no handler writes for this input, so an untouched buffer can be told
  // from one that was copied to. The 1234 in bytes does the same for the count, which must become
  // 0 even on an error.
  std::array<std::byte, 4> output;
  output.fill(std::byte{0x20});
  ULONG bytes = 1234;
  EXPECT_EQ(io().DeviceIoControl(handle, c.code, input, output, &bytes), c.status);
  EXPECT_EQ(bytes, c.bytes);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(output[i], std::byte{c.output[i]}) << i;
  EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
}

// The "Unknown" row uses a code with no case in ControlDispatch, so it takes the default branch.
// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, ControlCodeTest,
    ::testing::Values(
        ControlCase{"Success", kEcho, STATUS_SUCCESS, {2, 3, 0, 0}, 4},
        ControlCase{"Error", kFailWithData, STATUS_UNSUCCESSFUL, {0x20, 0x20, 0x20, 0x20}, 0},
        ControlCase{"Warning", kWarnWithData, STATUS_BUFFER_OVERFLOW, {0x77, 0x77, 0x77, 0x77}, 4},
        ControlCase{"Unknown", 0x12345, STATUS_INVALID_DEVICE_REQUEST, {0x20, 0x20, 0x20, 0x20}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlDeviceTest, AnExclusiveDeviceRefusesASecondOpenUntilTheFirstCloses) {
  std::uint32_t first = OpenOrFail("\\\\.\\VelTest");
  std::uint32_t second = 0;
  // The lower-case spelling still finds the device, so the refusal comes from its being exclusive.
  // The count of opens stays at 1, which shows the driver is not asked about a refused open.
  EXPECT_EQ(io().Open("\\\\.\\veltest", &second), STATUS_ACCESS_DENIED);
  EXPECT_EQ(driver_state.opens, 1);
  // The shared device takes any number.
  std::uint32_t shared_a = OpenOrFail("\\\\.\\VelShared");
  std::uint32_t shared_b = OpenOrFail("\\\\.\\VelShared");
  EXPECT_EQ(io().Close(first), STATUS_SUCCESS);
  EXPECT_EQ(driver_state.cleanups, 1);
  EXPECT_EQ(driver_state.closes, 1);
  // A handle is dead once closed; closing it again is refused and sends the driver nothing more.
  EXPECT_EQ(io().Close(first), STATUS_INVALID_HANDLE);
  second = OpenOrFail("\\\\.\\VelTest");
  std::uint32_t missing = 0;
  EXPECT_EQ(io().Open("\\\\.\\NoSuchDevice", &missing), STATUS_OBJECT_NAME_NOT_FOUND);
  for (std::uint32_t handle : {second, shared_a, shared_b}) EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
}

TEST_F(ControlDeviceTest, ADeviceDeletedWithAHandleOpenServesItUntilItCloses) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  // What a Halt does with the control device while the utility still has it open.
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\VelTest");
  {
    kernel::ScopedOwner owner(driver_);
    IoDeleteSymbolicLink(&link);
    // The exchange clears the pointer so that ControlUnload skips this device. With the link gone
    // a new open finds no name, while the open handle still reaches the device and gets its echo
    // of 1 + 1 = 2.
    IoDeleteDevice(std::exchange(driver_state.exclusive, nullptr));
  }
  std::uint32_t other = 0;
  EXPECT_EQ(io().Open("\\\\.\\VelTest", &other), STATUS_OBJECT_NAME_NOT_FOUND);
  const std::array<std::byte, 1> input{std::byte{1}};
  std::array<std::byte, 1> output{};
  EXPECT_EQ(io().DeviceIoControl(handle, kEcho, input, output, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(output[0], std::byte{2});
  EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(driver_state.closes, 1);
}

TEST_F(ControlDeviceTest, ASecondCompletionIsCaughtWithWhereItHappened) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  std::array<std::byte, 4> output{};
  EXPECT_EQ(io().DeviceIoControl(handle, kCompleteTwice, {}, output, nullptr), STATUS_SUCCESS);
  auto found = TakeViolations(violation::kDoubleCompletion);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("io_test.cc:"));
  // The second completion must not disturb the count: the one request is finished, so none is left
  // in flight.
  EXPECT_EQ(io().irps_in_flight(), 0u);
  io().Close(handle);
}

TEST_F(ControlDeviceTest, APendingRequestCompletesFromAWorkItem) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  std::array<std::byte, 3> output{};
  ULONG bytes = 0;
  EXPECT_EQ(io().DeviceIoControl(handle, kPendWorkItem, {}, output, &bytes, 1s), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(output[2], std::byte{0x42});
  io().Close(handle);
}

// The refused open reaches the driver but gets no cleanup or close, as no handle came of it. That
// is why two opens end with one cleanup and one close.
TEST_F(ControlDeviceTest, AnOpenAndACleanupThatPendAreWaitedForWithTheirStatus) {
  driver_state.pend_opens_and_cleanups = true;
  driver_state.open_status = STATUS_ACCESS_DENIED;
  std::uint32_t refused = 0;
  EXPECT_EQ(io().Open("\\\\.\\VelTest", &refused), STATUS_ACCESS_DENIED);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(io().open_handles("\\\\.\\VelTest"), 0u);
  driver_state.open_status = STATUS_SUCCESS;
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  EXPECT_EQ(driver_state.opens, 2);
  EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(driver_state.cleanups, 1);
  EXPECT_EQ(driver_state.closes, 1);
  EXPECT_EQ(io().open_handles("\\\\.\\VelTest"), 0u);
  EXPECT_EQ(io().irps_in_flight(), 0u);
}

TEST_F(ControlDeviceTest, AClientThatGaveUpIsNeverWrittenToWhenTheRequestCompletesLater) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  // The request needs 3000 ms and the caller waits 2000, so the call gives up at exactly 2000 with
  // the IRP still held by the driver.
  ULONG delay_ms = 3000;
  std::array<std::byte, 4> input;
  std::memcpy(input.data(), &delay_ms, 4);
  // On the heap so that it can be freed while the request is pending.
  auto output = std::make_unique<std::array<std::byte, 64>>();
  ULONG bytes = 77;
  EXPECT_EQ(io().DeviceIoControl(handle, kPendTimer, input, *output, &bytes, 2000ms), STATUS_IO_TIMEOUT);
  EXPECT_EQ(clock().Now(), 2000ms);
  EXPECT_EQ(bytes, 0u);
  // Under the address sanitizer a write into the freed buffer would stop the test here.
  output.reset();
  // The handle counts as open until it is closed, pending request or not.
  std::uint32_t other = 0;
  EXPECT_EQ(io().Open("\\\\.\\VelTest", &other), STATUS_ACCESS_DENIED);
  EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(io().irps_in_flight(), 1u);
  // Moves the clock from 2000 to 3500 ms, past the completion due at 3000. Only then does the
  // count in flight fall to zero and the exclusive device open again.
  RunFor(1500ms);
  EXPECT_EQ(driver_state.late_completions, 1);
  EXPECT_EQ(io().irps_in_flight(), 0u);
  other = OpenOrFail("\\\\.\\VelTest");
  io().Close(other);
}

TEST_F(ControlDeviceTest, AHandleClosedWithRequestsPendingIsCleanedUpAtOnceAndClosedAfterTheLast) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  // What one request's callback saw: how often it ran, with which status and when.
  struct Done {
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    core::Instant at{};
  };
  Done timer_done, work_done;
  // The callback holds a reference to its Done, so that object must outlive the request.
  auto record = [this](Done& done) {
    return [this, &done](NTSTATUS status, std::span<const std::byte>) {
      ++done.calls;
      done.status = status;
      done.at = clock().Now();
    };
  };
  ULONG delay_ms = 1000;
  std::array<std::byte, 4> input;
  std::memcpy(input.data(), &delay_ms, 4);
  io().SubmitDeviceControl(handle, kPendTimer, input, 4, record(timer_done));
  io().SubmitDeviceControl(handle, kPendWorkItem, {}, 4, record(work_done));
  // Closed at time 0 with two requests out: the work item, done within the first 500 ms, and the
  // timer, due at 1000. The driver gets its close only after the second.
  EXPECT_EQ(io().Close(handle), STATUS_SUCCESS);
  EXPECT_EQ(driver_state.cleanups, 1) << "the cleanup goes at once";
  EXPECT_EQ(driver_state.closes, 0) << "the close waits for the requests";
  EXPECT_EQ(io().open_handles("\\\\.\\VelTest"), 1u);
  std::uint32_t other = 0;
  EXPECT_EQ(io().Open("\\\\.\\VelTest", &other), STATUS_ACCESS_DENIED) << "the handle still counts";
  // The closing handle still blocks another open, but it takes no new requests.
  EXPECT_EQ(io().DeviceIoControl(handle, kEcho, {}, {}, nullptr), STATUS_INVALID_HANDLE);

  RunFor(500ms);
  EXPECT_EQ(work_done.calls, 1);
  EXPECT_EQ(work_done.status, STATUS_SUCCESS);
  EXPECT_EQ(driver_state.closes, 0) << "one request is still pending";

  RunFor(1000ms);
  EXPECT_EQ(timer_done.calls, 1);
  EXPECT_EQ(timer_done.status, STATUS_SUCCESS);
  // The clock has reached 1500 by now; the callback recorded the instant the timer fired and not
  // the end of the run.
  EXPECT_EQ(timer_done.at, 1000ms);
  EXPECT_EQ(driver_state.cleanups, 1);
  EXPECT_EQ(driver_state.closes, 1);
  EXPECT_EQ(io().irps_in_flight(), 0u);
  EXPECT_EQ(io().open_handles("\\\\.\\VelTest"), 0u);
  other = OpenOrFail("\\\\.\\VelTest");
  EXPECT_EQ(io().Close(other), STATUS_SUCCESS);
  EXPECT_EQ(driver_state.closes, 2) << "with nothing pending the close follows the cleanup";
}

TEST_F(ControlDeviceTest, UnloadReportsLeftBlocksAndDevices) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  std::array<std::byte, 4> output{};
  io().DeviceIoControl(handle, kLeakOnce, {}, output, nullptr);
  io().Close(handle);
  // Without an unload routine nothing is tidied up, so both devices are left as well as the block
  // from kLeakOnce: one leak and two devices to report.
  driver_->DriverUnload = nullptr;
  io().UnloadDriver(driver_);
  auto leaks = TakeViolations(violation::kLeak);
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_THAT(leaks[0].text, HasSubstr("'TSTd': 1 block(s), 24 bytes, the first taken at io_test.cc:"));
  EXPECT_EQ(TakeViolations(violation::kDeviceLeftAtUnload).size(), 2u);
}

TEST_F(ControlDeviceTest, ATimerStillQueuedAtUnloadIsReportedAndNeverRuns) {
  std::uint32_t handle = OpenOrFail("\\\\.\\VelTest");
  ULONG delay_ms = 5000;
  std::array<std::byte, 4> input;
  std::memcpy(input.data(), &delay_ms, 4);
  std::array<std::byte, 4> output{};
  // Gives up after 10 ms, which leaves the 5000 ms timer queued when the driver is unloaded.
  EXPECT_EQ(io().DeviceIoControl(handle, kPendTimer, input, output, nullptr, 10ms), STATUS_IO_TIMEOUT);
  io().Close(handle);
  io().UnloadDriver(driver_);
  auto queued = TakeViolations(violation::kQueuedAtHalt);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_THAT(queued[0].text, HasSubstr("completion timer of driver veltest"));
  // Runs well past the 5000 ms mark, so a timer that had survived the unload would have fired by
  // now.
  RunFor(10s);
  EXPECT_EQ(driver_state.late_completions, 0);
}

// Sets an unload routine that fails the test if it is called, takes a 12-byte block and then
// reports failure. The block is the one leak the test expects.
NTSTATUS FailingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  EXPECT_EQ(kernel::ToUtf8(*registry_path),
            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\failing");
  driver->DriverUnload = [](PDRIVER_OBJECT) { ADD_FAILURE() << "unload after a failed entry"; };
  ExAllocatePoolWithTag(NonPagedPool, 12, kIoTag);
  return STATUS_INSUFFICIENT_RESOURCES;
}

// Uses the plain fixture, because the driver under test is meant not to load.
TEST_F(KernelTest, AFailedEntryIsNotUnloadedButWhatItLeftIsReported) {
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(kernel().io().LoadDriver("failing", FailingEntry, &status), nullptr);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(TakeViolations(violation::kLeak).size(), 1u);
}

TEST_F(ControlDeviceTest, TokensNameOnlyLiveRegisteredBuffersAndIrps) {
  std::array<std::byte, 16> buffer{};
  std::uint32_t token = io().RegisterUserBuffer(buffer);
  // The length may be up to that of the registered buffer: 16 passes and 17 gives an empty span.
  EXPECT_EQ(io().ValidateUserBuffer(token, 16).data(), buffer.data());
  EXPECT_TRUE(io().ValidateUserBuffer(token, 17).empty());
  EXPECT_TRUE(io().ValidateUserBuffer(token + 4, 1).empty());
  // Asks for the null pointer and not for emptiness, since a span of length 0 would be empty even
  // if the token were accepted.
  EXPECT_TRUE(io().ValidateUserBuffer(0, 0).data() == nullptr);
  io().UnregisterUserBuffer(token);
  EXPECT_TRUE(io().ValidateUserBuffer(token, 1).empty());

  PIRP irp = IoAllocateIrp(1, FALSE);
  std::uint32_t irp_token = io().TokenForIrp(irp);
  EXPECT_EQ(io().IrpForToken(irp_token), irp);
  // A token that named a buffer is not accepted as an IRP, and an IRP's own token stops working
  // once the IRP is freed.
  EXPECT_EQ(io().IrpForToken(token), nullptr);
  IoFreeIrp(irp);
  EXPECT_EQ(io().IrpForToken(irp_token), nullptr);
}

// ---- A device stack: a PDO from a bus and a function driver's FDO ----

struct BusDevice {
  std::vector<std::string> seen;
  // When true, requests complete later from a DPC, so drivers above take their waiting path; when
  // false, they complete inside the call.
  bool pend = true;
};
// The two pointers are set by StackAddDevice, and the two statuses are how the driver answers the
// matching query.
struct StackDriver {
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  std::vector<std::string> seen;
  NTSTATUS query_remove = STATUS_SUCCESS;
  NTSTATUS query_stop = STATUS_SUCCESS;
};
StackDriver stack_driver;

// Both numbers are decimal: IRP_MJ_PNP is 0x1B and a start has minor code 0, so a start reads
// "27/0". Power requests read "22/...".
std::string Name(PIO_STACK_LOCATION stack) {
  return std::to_string(stack->MajorFunction) + "/" + std::to_string(stack->MinorFunction);
}

// The bus completes what reaches the PDO, from a DPC when asked to, as a USB bus does.
NTSTATUS BusDispatch(PDEVICE_OBJECT pdo, PIRP irp) {
  // The extension holds a pointer to the state, not the state itself, so it is read through twice.
  auto* device = *static_cast<BusDevice**>(pdo->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  device->seen.push_back(Name(stack));
  if (stack->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
  // Argument1 must point to a ULONG of the sender, which stays valid until the request completes;
  // the added 1 proves the request got here.
  if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
    *static_cast<ULONG*>(stack->Parameters.Others.Argument1) += 1;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  if (!device->pend) {
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  IoMarkIrpPending(irp);
  kernel::Kernel::Current().executor().QueueDpc([irp] { IoCompleteRequest(irp, IO_NO_INCREMENT); },
                                                "bus completion");
  return STATUS_PENDING;
}

// Signals only if a lower driver returned pending; otherwise ForwardAndWait does not wait. The
// returned status halts the completion, so the IRP stays with the function driver, which must
// complete it again itself.
NTSTATUS SignalAndStop(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Forwards the IRP down and waits for it, keeping it for a completion of its own.
NTSTATUS ForwardAndWait(PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // Copied and not skipped, because the completion routine needs a stack location of its own below
  // this one.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalAndStop, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(stack_driver.lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // Reading the IRP is allowed here only because SignalAndStop halted its completion. The event
    // is on this stack, so the function may not return before it is signalled.
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS StackPnp(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack_driver.seen.push_back(Name(stack));
  switch (stack->MinorFunction) {
    // The lower device must have started before this one reports its result, so the request goes
    // down first and is completed on the way back.
    case IRP_MN_START_DEVICE: {
      NTSTATUS status = ForwardAndWait(irp);
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE: {
      NTSTATUS answer = stack->MinorFunction == IRP_MN_QUERY_STOP_DEVICE ? stack_driver.query_stop
                                                                        : stack_driver.query_remove;
      // A refusal is completed here and never reaches the bus; an agreement falls through to the
      // common forwarding below.
      if (!NT_SUCCESS(answer)) {
        irp->IoStatus.Status = answer;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return answer;
      }
      break;
    }
    case IRP_MN_REMOVE_DEVICE: {
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      // The request goes down before the device is detached and deleted, as the driver below must
      // still be reached. The status is kept in a local because the IRP may be gone after the
      // call.
      NTSTATUS status = IoCallDriver(stack_driver.lower, irp);
      IoDetachDevice(stack_driver.lower);
      IoDeleteDevice(stack_driver.fdo);
      return status;
    }
    default: break;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(stack_driver.lower, irp);
}

NTSTATUS StackPower(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The enumeration has PowerDeviceUnspecified as 0 and PowerDeviceD0 as 1, so taking 1 off gives
  // the usual number: PowerDeviceD3 is 4 and is written "D3".
  stack_driver.seen.push_back(Name(stack) + " D" + std::to_string(stack->Parameters.Power.State.DeviceState - 1));
  // Must come before the skip, while the current stack location is still this driver's.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(stack_driver.lower, irp);
}

NTSTATUS StackAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  NTSTATUS status = IoCreateDevice(driver, 8, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &stack_driver.fdo);
  if (!NT_SUCCESS(status)) return status;
  stack_driver.lower = IoAttachDeviceToDeviceStack(stack_driver.fdo, pdo);
  // A device made in AddDevice keeps this flag until its driver clears it, which is done last,
  // once the device is attached.
  stack_driver.fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS StackEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  stack_driver = StackDriver{};
  driver->MajorFunction[IRP_MJ_PNP] = StackPnp;
  driver->MajorFunction[IRP_MJ_POWER] = StackPower;
  driver->DriverExtension->AddDevice = StackAddDevice;
  return STATUS_SUCCESS;
}

class DeviceStackTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The order matters: the PDO's extension must point at the bus state before the device is
    // presented, because BusDispatch reads it on the first request.
    bus_ = kernel::CreateBusDriver("testbus", BusDispatch);
    ASSERT_EQ(kernel::CreatePdo(bus_, sizeof(BusDevice*), &pdo_), STATUS_SUCCESS);
    *static_cast<BusDevice**>(pdo_->DeviceExtension) = &bus_device_;
    NTSTATUS status;
    driver_ = kernel().io().LoadDriver("stack", StackEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  PDRIVER_OBJECT bus_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  // The bus's state for its one device; the PDO's extension points here.
  BusDevice bus_device_;
  BusDevice* device_ = &bus_device_;
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(DeviceStackTest, StartPowerAndSurpriseRemovalTravelDownTheStack) {
  ASSERT_EQ(kernel::PresentDevice(pdo_, driver_), STATUS_SUCCESS);
  EXPECT_EQ(stack_driver.lower, pdo_);
  // One location for the PDO and one for the device attached above it.
  EXPECT_EQ(stack_driver.fdo->StackSize, 2);
  EXPECT_EQ(kernel::SetDevicePower(pdo_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(kernel::SetDevicePower(pdo_, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Surprise), STATUS_SUCCESS);
  // A surprise removal sends 23 and then the remove, 2, with no query before them. The bus sees
  // the same five requests, without the power state that only StackPower adds.
  EXPECT_THAT(stack_driver.seen, ElementsAre("27/0", "22/2 D3", "22/2 D0", "27/23", "27/2"));
  EXPECT_THAT(device_->seen, ElementsAre("27/0", "22/2", "22/2", "27/23", "27/2"));
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);
}

TEST_F(DeviceStackTest, RefusedQueriesAreCancelledAndLeaveTheDeviceInPlace) {
  device_->pend = false;
  ASSERT_EQ(kernel::PresentDevice(pdo_, driver_), STATUS_SUCCESS);
  stack_driver.query_stop = STATUS_DEVICE_BUSY;
  EXPECT_EQ(kernel::StopDevice(pdo_), STATUS_DEVICE_BUSY);
  stack_driver.query_stop = STATUS_SUCCESS;
  EXPECT_EQ(kernel::StopDevice(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(kernel::RestartDevice(pdo_), STATUS_SUCCESS);
  // The refused stop is a query, 5, and its cancel, 6; the accepted one is a query and the stop,
  // 4; the restart is a second start, 0.
  EXPECT_THAT(stack_driver.seen, ElementsAre("27/0", "27/5", "27/6", "27/5", "27/4", "27/0"));
  stack_driver.seen.clear();
  stack_driver.query_remove = STATUS_DEVICE_BUSY;
  EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Orderly), STATUS_DEVICE_BUSY);
  stack_driver.query_remove = STATUS_SUCCESS;
  EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Orderly), STATUS_SUCCESS);
  // The same pattern for removal: query 1 and cancel 3 when refused, then query 1 and remove 2.
  EXPECT_THAT(stack_driver.seen, ElementsAre("27/1", "27/3", "27/1", "27/2"));
}

TEST_F(DeviceStackTest, ASynchronousInternalRequestWaitsForACompletionFromADpc) {
  ASSERT_EQ(kernel::PresentDevice(pdo_, driver_), STATUS_SUCCESS);
  // The function driver's own pattern: build, send down, wait when pending.
  ULONG urb = 41;
  KEVENT event;
  IO_STATUS_BLOCK status_block{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 0, METHOD_NEITHER, 0), stack_driver.lower,
                                           nullptr, 0, nullptr, 0, TRUE, &event, &status_block);
  ASSERT_NE(irp, nullptr);
  // The argument goes into the next location, which is the one the bus will read as its current.
  // The value 41 comes back as 42.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  NTSTATUS status = IoCallDriver(stack_driver.lower, irp);
  EXPECT_EQ(status, STATUS_PENDING);
  // urb, the event and the status block are all on this stack, so the wait must end before the
  // test goes on. The IRP is not freed here, as one built this way is released when it completes.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(status_block.Status, STATUS_SUCCESS);
  EXPECT_EQ(urb, 42u);
  EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Surprise), STATUS_SUCCESS);
}

TEST_F(DeviceStackTest, AnAllocatedIrpIsReusedAfterItsRoutineTakesItBack) {
  device_->pend = false;
  ASSERT_EQ(kernel::PresentDevice(pdo_, driver_), STATUS_SUCCESS);
  // Sized for the devices below only, so the sender has no location of its own and its completion
  // routine is passed a null device.
  PIRP irp = IoAllocateIrp(stack_driver.lower->StackSize, FALSE);
  // Static because a lambda used as a plain function pointer cannot capture. It is set to 0
  // separately so that a repeated run starts afresh.
  static int completions = 0;
  completions = 0;
  for (int round = 0; round < 3; ++round) {
    ULONG urb = 0;
    // Filled in again in each round, as the reuse clears what the previous one had set. The
    // routine's return value keeps the IRP from being freed, which is what makes the reuse legal.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = &urb;
    IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT device, PIRP, PVOID) {
      EXPECT_EQ(device, nullptr);  // the creator has no stack location of its own
      ++completions;
      return STATUS_MORE_PROCESSING_REQUIRED;
    }, nullptr, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack_driver.lower, irp), STATUS_SUCCESS);
    EXPECT_EQ(urb, 1u);
    IoReuseIrp(irp, STATUS_SUCCESS);
  }
  EXPECT_EQ(completions, 3);
  IoFreeIrp(irp);
  // Freed a second time on purpose: exactly one misuse must be reported, and the kernel must still
  // be able to remove the device afterwards.
  IoFreeIrp(irp);
  EXPECT_EQ(TakeViolations(violation::kIrpMisuse).size(), 1u);
  EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Surprise), STATUS_SUCCESS);
}

}  // namespace
}  // namespace velarion::testing
