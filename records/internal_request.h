#pragma once

// A request to the lower driver of the USB stack, built with IoBuildDeviceIoControlRequest and
// waited for without limit when it pends, as the network drivers and the loader send theirs.
// Header-only: the loader links nothing of the drivers.

#include "platform/kernel/executive.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/usb/usb.h"

inline NTSTATUS SendInternalRequestAndWait(PDEVICE_OBJECT lower, ULONG code, PVOID argument) {
  KEVENT event;
  IO_STATUS_BLOCK status_block{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, lower, nullptr, 0, nullptr, 0, TRUE, &event, &status_block);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = status_block.Status;
  }
  return status;
}

// An IRP can succeed while its URB failed; the URB's error class then fails the request, so
// that a transfer that did not happen is never taken for one that did.
inline NTSTATUS UrbRequestStatus(NTSTATUS irp_status, const URB& urb) {
  return NT_SUCCESS(irp_status) && USBD_ERROR(urb.UrbHeader.Status) ? STATUS_UNSUCCESSFUL : irp_status;
}
