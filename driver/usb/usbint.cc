// The interrupt pipe: messages from the modem's DSP, two transfers always out. Each message
// goes up through the interrupt-data routine in records that the receiver frees.
#include <cstring>

#include "driver/usb/usbparse.h"
#include "driver/usb/usbphy_internal.h"

namespace {

constexpr ULONG kInFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// The buffer is zeroed for every transfer, so that bytes of an earlier message (an old CMV
// reply) can never be taken for part of a short new one.
void BuildInterrupt(UsbPhy* phy, UsbTransferResource* resource) {
  std::memset(resource->Buffer, 0, resource->Pipe->TransferSize);
  std::memset(resource->Urb, 0, resource->UrbSize);
  UsbBuildInterruptOrBulkTransferRequest(resource->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         phy->Pipes[kPipeInterrupt].Handle, resource->Buffer, nullptr,
                                         resource->Pipe->TransferSize, kInFlags, nullptr);
}

void DeliverMessage(UsbPhy* phy, const UCHAR* bytes, ULONG length) {
  USHORT words[kInterruptMessageWords];
  if (!UsbPhyParseInterruptTransfer(bytes, length, words) || phy->InterruptData == nullptr) return;
  auto* message = static_cast<USHORT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(words), kUsbPhyPoolTag));
  auto* record = static_cast<InterruptMessageRecord*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(InterruptMessageRecord), kUsbPhyPoolTag));
  if (message == nullptr || record == nullptr) {
    if (message != nullptr) ExFreePoolWithTag(message, kUsbPhyPoolTag);
    if (record != nullptr) ExFreePoolWithTag(record, kUsbPhyPoolTag);
    return;
  }
  std::memcpy(message, words, sizeof(words));
  record->Message = message;
  record->WordCount = kInterruptMessageWords;
  phy->InterruptData(phy->UserContext, record);
}

void UsbPhyInterruptComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  PURB urb = resource->Urb;
  if (UsbPhyStopped(phy, pipe) || UsbPhyCancelled(resource->Irp, urb) ||
      UsbPhyNoteError(phy, pipe, urb->UrbHeader.Status)) {
    UsbPipeRetire(resource);
    return;
  }
  if (NT_SUCCESS(resource->Irp->IoStatus.Status) && urb->UrbHeader.Status == USBD_STATUS_SUCCESS) {
    ULONG length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    DeliverMessage(phy, resource->Buffer, length < pipe->TransferSize ? length : pipe->TransferSize);
  }
  BuildInterrupt(phy, resource);
  UsbPipeSubmit(resource);
  UsbPhyLowerIo(phy, pipe);
}

}  // namespace

NTSTATUS UsbPhyStartInterrupt(UsbPhy* phy) {
  UsbPipe* pipe = &phy->Pipes[kPipeInterrupt];
  UsbPhyResetPipe(phy, pipe);
  NTSTATUS status = UsbPipeAllocate(phy, pipe, phy->InterruptIrpCount, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                    phy->InterruptBufferSize, UsbPhyInterruptComplete);
  if (!NT_SUCCESS(status)) return status;
  InterlockedExchange(&pipe->Stopped, 0);
  for (ULONG i = 0; i < pipe->ResourceCount; ++i) {
    UsbTransferResource* resource = UsbPipeTake(pipe);
    if (resource == nullptr) break;
    BuildInterrupt(phy, resource);
    status = UsbPipeSubmit(resource);
    if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
      UsbPipeStop(phy, pipe);
      return status;
    }
  }
  return STATUS_SUCCESS;
}
