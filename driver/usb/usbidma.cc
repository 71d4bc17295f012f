// The IDMA pipe: DSP program pages written by the DSP loader, one caller's buffer per write.
#include <cstring>

#include "driver/usb/usbphy_internal.h"

namespace {

constexpr ULONG kIdmaResources = 50;
// Kernel timeouts count in units of 100 ns, and negative ones are relative: 10,000 units make 1
// ms, times 1000.
constexpr LONGLONG kIdmaWait = -10000LL * 1000;  // 1 second, relative

constexpr NTSTATUS kIdmaWritten = 0;
constexpr NTSTATUS kIdmaFailed = 1;
constexpr NTSTATUS kIdmaStillPending = 2;
constexpr NTSTATUS kIdmaNoResource = 3;

// The result is read before UsbPipeRetire, after which the resource is no longer the writer's.
NTSTATUS WriteResult(UsbTransferResource* resource) {
  NTSTATUS result = resource->Result;
  UsbPipeRetire(resource);
  return NT_SUCCESS(result) ? kIdmaWritten : kIdmaFailed;
}

// The writer and this completion each swap their own mark into Writer, and the old value tells
// whichever comes second that the other is through. Result is stored before the swap because a
// writer that finds kIdmaCompleted reads it at once.
void UsbPhyIdmaSendComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  USBD_STATUS urb_status = resource->Urb->UrbHeader.Status;
  UsbPhyNoteError(phy, pipe, urb_status);
  resource->Result = NT_SUCCESS(resource->Irp->IoStatus.Status) && !USBD_ERROR(urb_status)
                         ? STATUS_SUCCESS
                         : STATUS_UNSUCCESSFUL;
  // A writer that gave up waiting has left the resource to us; else it takes it back.
  if (InterlockedExchange(&resource->Writer, kIdmaCompleted) == kIdmaWriterGone) {
    UsbPipeRetire(resource);
  } else {
    KeSetEvent(&resource->Done, IO_NO_INCREMENT, FALSE);
  }
}

}  // namespace

NTSTATUS UsbPhyStartIdma(UsbPhy* phy) {
  UsbPipe* pipe = &phy->Pipes[kPipeIdma];
  UsbPhyResetPipe(phy, pipe);
  NTSTATUS status = UsbPipeAllocate(phy, pipe, kIdmaResources, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 0,
                                    UsbPhyIdmaSendComplete);
  if (NT_SUCCESS(status)) InterlockedExchange(&pipe->Stopped, 0);
  return status;
}

// Blocks for up to a second, so it must be called where waiting is allowed. On kIdmaStillPending
// the transfer still uses the caller's buffer, which must stay valid until UsbPhyIdmaWaitForWrites
// returns.
NTSTATUS UsbPhyIdmaWrite(UsbPhy* phy, UsbBufferRecord* buffer) {
  if (phy == nullptr || buffer == nullptr) return kIdmaFailed;
  UsbPipe* pipe = &phy->Pipes[kPipeIdma];
  if (InterlockedCompareExchange(&pipe->Stopped, 0, 0) != 0) return kIdmaFailed;
  UsbTransferResource* resource = UsbPipeTake(pipe);
  if (resource == nullptr) return kIdmaNoResource;
  std::memset(resource->Urb, 0, resource->UrbSize);
  UsbBuildInterruptOrBulkTransferRequest(resource->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Handle,
                                         buffer->Data, nullptr, buffer->Length, 0, nullptr);
  // Result, Writer and the event are set up before the submit, since the completion may run inside
  // it. Clearing the event afterwards could erase its signal and cost the full wait.
  resource->Result = STATUS_PENDING;
  InterlockedExchange(&resource->Writer, kIdmaWriterWaiting);
  KeClearEvent(&resource->Done);
  NTSTATUS status = UsbPipeSubmit(resource);
  if (status != STATUS_SUCCESS && status != STATUS_PENDING) return kIdmaFailed;
  LARGE_INTEGER timeout;
  timeout.QuadPart = kIdmaWait;
  if (KeWaitForSingleObject(&resource->Done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
    return WriteResult(resource);
  // The completion may slip in just after the timeout. If it swapped first, the write is finished
  // and its result counts; otherwise the completion will find kIdmaWriterGone and retire the
  // resource itself.
  if (InterlockedExchange(&resource->Writer, kIdmaWriterGone) == kIdmaCompleted) return WriteResult(resource);
  return kIdmaStillPending;
}

void UsbPhyIdmaWaitForWrites(UsbPhy* phy) {
  if (phy == nullptr) return;
  UsbPipeWaitDrained(phy, &phy->Pipes[kPipeIdma], false);
}
