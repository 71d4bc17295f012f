#include "driver/ioctl/ioctlwrp.h"

#include <cstring>

#include "driver/adapter/driver_globals.h"
#include "driver/ioctl/ioctl_internal.h"

using namespace control_records;

namespace {

const char16_t kDeviceName[] = u"\\Device\\CvlUsbAdsl";
const char16_t kLinkName[] = u"\\DosDevices\\CvlUsbAdsl";

constexpr IoctlHandler kHandlers[kFunctionCount] = {
    IoctlGetDriverInfo,   nullptr, IoctlGetVcInfo,    IoctlGetAdapterStats, IoctlNotSupported, IoctlDspWord,
    IoctlNotSupportedNoCheck, IoctlResetModem, nullptr, IoctlGetLineState, IoctlUserRequest, IoctlControlTransfer,
};

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// A request counts as a user request when its input is the 264-byte form. Inputs are absent,
// a record or the form; outputs are absent, a record, or the form for a user request, which
// must have it.
bool LengthsUsable(ULONG function, ULONG input_length, ULONG output_length) {
  bool user = input_length == kUserBufferSize;
  if (input_length != 0 && input_length != kRecordSize && !user) return false;
  if (output_length != 0 && output_length != kRecordSize && !(user && output_length == kUserBufferSize)) return false;
  if (user && output_length != kUserBufferSize) return false;
  // The user request handler reads and writes the whole form; with records it would run past
  // them, so function 10 takes the form both ways or nothing.
  return function != kUserRequestFunction || user;
}

NTSTATUS DeviceControl(PIRP irp, PIO_STACK_LOCATION stack) {
  // A request that arrives after Halt finds the stopped flag, or no adapter once the record
  // was freed, and goes no further.
  if (DriverStopped() || g_Driver.Adapter == nullptr) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG input_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG output_length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG function = ControlFunction(code);
  bool user = input_length == kUserBufferSize;
  IoctlHandler handler = function < kFunctionCount ? kHandlers[function] : nullptr;
  if (handler == nullptr) return Complete(irp, user ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, 0);
  if (!LengthsUsable(function, input_length, output_length)) return Complete(irp, STATUS_UNSUCCESSFUL, 0);

  // Both copies are as large as the whole form, so that no handler reads or writes past its
  // copy whatever lengths the caller gave; only output_length bytes go back.
  ULONG form = user ? kUserBufferSize : kRecordSize;
  PUCHAR input = IoctlAllocateCopy(form, kIoctlCopyTag);
  PUCHAR output = IoctlAllocateCopy(form, kIoctlCopyTag);
  if (input == nullptr || output == nullptr) {
    if (input != nullptr) IoctlFreeCopy(input, form, kIoctlCopyTag);
    if (output != nullptr) IoctlFreeCopy(output, form, kIoctlCopyTag);
    return Complete(irp, STATUS_UNSUCCESSFUL, 0);
  }
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (input_length != 0) std::memcpy(input, buffer, input_length);
  if (user) reinterpret_cast<USER_IOCTL_BUFFER*>(output)->RequestHandle = IoTokenForIrp(irp);

  // A user request may be completed from the line poll as soon as the line state machine sees
  // it, so it is marked pending before the handler runs and the dispatch then answers
  // STATUS_PENDING, also when the handler completed it here.
  bool may_pend = function == kUserRequestFunction;
  if (may_pend) IoMarkIrpPending(irp);
  ULONG information = 0;
  NTSTATUS status = handler(input, input_length, output, output_length, &information);
  if (status != STATUS_PENDING) {
    std::memcpy(buffer, output, output_length);
    // Failures travel inside the records; the request itself succeeds.
    Complete(irp, STATUS_SUCCESS, output_length);
  }
  IoctlFreeCopy(input, form, kIoctlCopyTag);
  IoctlFreeCopy(output, form, kIoctlCopyTag);
  return may_pend ? STATUS_PENDING : STATUS_SUCCESS;
}

}  // namespace

PUCHAR IoctlAllocateCopy(ULONG size, ULONG tag) {
  auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, tag));
  if (copy != nullptr) std::memset(copy, 0, size);
  return copy;
}

void IoctlFreeCopy(PUCHAR copy, ULONG size, ULONG tag) {
  std::memset(copy, 0, size);
  ExFreePoolWithTag(copy, tag);
}

NTSTATUS IoctlCreateControlDevice(PDRIVER_OBJECT driver_object) {
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_CLEANUP,
                      IRP_MJ_DEVICE_CONTROL}) {
    driver_object->MajorFunction[major] = IoctlDispatch;
  }
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, kDeviceName);
  RtlInitUnicodeString(&link, kLinkName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver_object, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  g_Driver.ControlDevice = device;
  InterlockedExchange(&g_Driver.ControlOpenCount, 0);
  return STATUS_SUCCESS;
}

void IoctlDeleteControlDevice() {
  if (g_Driver.PnpStopping || g_Driver.ControlDevice == nullptr) return;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g_Driver.ControlDevice);
  g_Driver.ControlDevice = nullptr;
}

void IoctlSetWrapperHandle(NDIS_HANDLE wrapper_handle) { g_Driver.WrapperHandle = wrapper_handle; }

NTSTATUS IoctlDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      // Halt sets the stopped flag first, so that no new handle appears while it waits for the
      // open ones to close.
      if (DriverStopped()) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
      InterlockedIncrement(&g_Driver.ControlOpenCount);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      InterlockedDecrement(&g_Driver.ControlOpenCount);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLEANUP:
      if (!DriverStopped() && g_Driver.Adapter != nullptr) IoctlCleanupHandle(g_Driver.Adapter, stack->FileObject);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      return DeviceControl(irp, stack);
    default:
      return Complete(irp, STATUS_UNSUCCESSFUL, 0);
  }
}

void IoctlCompletePendedRequest(PUCHAR pended_copy) {
  auto* form = reinterpret_cast<USER_IOCTL_BUFFER*>(pended_copy);
  PIRP irp = IoIrpForToken(form->RequestHandle);
  NTSTATUS status = form->Status == kUserStatusDone ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (irp != nullptr) std::memcpy(irp->AssociatedIrp.SystemBuffer, pended_copy, kUserBufferSize);
  IoctlFreeCopy(pended_copy, kUserBufferSize, kIoctlPendedTag);
  if (irp != nullptr) Complete(irp, status, kUserBufferSize);
}
