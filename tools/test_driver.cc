// The kernel host's test driver, built as a module that the host loads like a real driver.

#include "tools/test_driver.h"

#include <chrono>
#include <cstring>

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace velarion::test_driver;

// Answers two device-control requests: an echo finished inside the dispatch routine, and a delayed
// one finished later by a work item. The entry routine points four major functions at one
// dispatcher and then creates the device and its link. A delayed request occupies the single
// pending slot while a timer runs; the timer queues the work item, which frees the slot and
// completes the request. Cleanup of a handle can instead cancel the timer and complete the request
// itself.
constexpr ULONG kTag = velarion::kernel::PoolTag("VTst");

struct Pending {
  WORK_QUEUE_ITEM item;
  PIRP irp;
};

PDEVICE_OBJECT control_device = nullptr;
// Guards the pending request between the dispatch routine, the timer and the work item.
KSPIN_LOCK pending_lock;
Pending* pending VEL_GUARDED_BY(pending_lock) = nullptr;
// Only the address matters, as the key that ties SetTimer to CancelTimer; one key is enough
// because one request waits at a time.
int timer_key = 0;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void CompletePending(PVOID context) {
  auto* work = static_cast<Pending*>(context);
  KIRQL irql;
  KeAcquireSpinLock(&pending_lock, &irql);
  // The slot is emptied before the request completes, so a caller that sends its next delayed
  // request on completion is not refused as busy.
  pending = nullptr;
  KeReleaseSpinLock(&pending_lock, irql);
  PIRP irp = work->irp;
  std::memset(work, 0, sizeof(*work));
  ExFreePoolWithTag(work, kTag);
  // The length is read before Complete, since the request belongs to the I/O manager afterwards.
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, length);
  Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS Pend(PIRP irp, ULONG delay_ms) {
  auto* work = static_cast<Pending*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Pending), kTag));
  if (work == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  KIRQL irql;
  KeAcquireSpinLock(&pending_lock, &irql);
  bool busy = pending != nullptr;
  // Test and claim happen under one lock hold, so two simultaneous requests cannot both find the
  // slot empty.
  if (!busy) pending = work;
  KeReleaseSpinLock(&pending_lock, irql);
  if (busy) {
    ExFreePoolWithTag(work, kTag);
    return Complete(irp, STATUS_DEVICE_BUSY, 0);
  }
  work->irp = irp;
  ExInitializeWorkItem(&work->item, CompletePending, work);
  // Marked before the timer is armed, because with a short delay the work item may complete the
  // request before this routine returns.
  IoMarkIrpPending(irp);
  velarion::kernel::Kernel::Current().executor().SetTimer(
      &timer_key, std::chrono::milliseconds(delay_ms),
      [work] { ExQueueWorkItem(&work->item, DelayedWorkQueue); }, "test driver timer");
  return STATUS_PENDING;
}

// A handle that goes away takes its waiting request with it, unless the timer already fired.
void CancelPending() {
  if (!velarion::kernel::Kernel::Current().executor().CancelTimer(&timer_key)) return;
  KIRQL irql;
  KeAcquireSpinLock(&pending_lock, &irql);
  Pending* work = pending;
  pending = nullptr;
  KeReleaseSpinLock(&pending_lock, irql);
  if (work == nullptr) return;
  PIRP irp = work->irp;
  std::memset(work, 0, sizeof(*work));
  ExFreePoolWithTag(work, kTag);
  Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The cleanup request itself still goes on to the next line and succeeds.
  if (stack->MajorFunction == IRP_MJ_CLEANUP) CancelPending();
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS, 0);
  auto& control = stack->Parameters.DeviceIoControl;
  auto* buffer = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
  switch (control.IoControlCode) {
    case IOCTL_VELTEST_ECHO: {
      ULONG count = std::min(control.InputBufferLength, control.OutputBufferLength);
      // Input and output share the system buffer, so bytes change in place; 0xFF wraps to 0. With
      // 10 bytes in and room for 4, 4 are changed and reported.
      for (ULONG i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(buffer[i] + 1);
      return Complete(irp, STATUS_SUCCESS, count);
    }
    case IOCTL_VELTEST_PEND: {
      if (control.InputBufferLength < 4) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      // Little-endian: E8 03 00 00 gives 0x3E8, 1000 ms.
      ULONG delay_ms = static_cast<ULONG>(buffer[0]) | static_cast<ULONG>(buffer[1]) << 8 |
                       static_cast<ULONG>(buffer[2]) << 16 | static_cast<ULONG>(buffer[3]) << 24;
      return Pend(irp, delay_ms);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

void Unload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\VelarionTest");
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(control_device);
  control_device = nullptr;
}

}  // namespace

extern "C" NTSTATUS VelarionDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  KeInitializeSpinLock(&pending_lock);
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[major] = Dispatch;
  }
  driver->DriverUnload = Unload;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\VelarionTest");
  RtlInitUnicodeString(&link, u"\\DosDevices\\VelarionTest");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &control_device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    // A failed entry must leave no device behind.
    IoDeleteDevice(control_device);
    control_device = nullptr;
  }
  return status;
}
