// The interrupt pipe: messages from the modem's DSP, two transfers always out. Each message
// goes up through the interrupt-data routine in records that the receiver frees.
#include <cstring>

#include "driver/usb/usbparse.h"
#include "driver/usb/usbphy_internal.h"

namespace {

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
  phy->InterruptData(phy->InterruptContext, record);
}

void UsbPhyInterruptComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  PURB urb = resource->Urb;
  if (UsbPipeEnded(resource, true)) return;
  if (NT_SUCCESS(resource->Irp->IoStatus.Status) && urb->UrbHeader.Status == USBD_STATUS_SUCCESS)
    DeliverMessage(phy, resource->Buffer, UsbPipeReceivedLength(resource));
  UsbPipeResubmit(resource, UsbPipeBuildIn);
}

NTSTATUS StartInterrupt(UsbPhy* phy, bool check_submissions) {
  return UsbPipeStartIn(phy, &phy->Pipes[kPipeInterrupt], phy->InterruptIrpCount,
                        sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), phy->InterruptBufferSize, UsbPhyInterruptComplete,
                        UsbPipeBuildIn, check_submissions);
}

}  // namespace

NTSTATUS UsbPhyStartInterrupt(UsbPhy* phy) { return StartInterrupt(phy, true); }

void UsbPhyRestartInterrupt(UsbPhy* phy) {
  if (phy == nullptr) return;
  UsbPipe* pipe = &phy->Pipes[kPipeInterrupt];
  if (pipe->Handle == nullptr || pipe->Resources == nullptr || UsbPhyStopped(phy, pipe)) return;
  UsbPipeStop(phy, pipe);
  // A transfer the lower driver refuses now is retired as a refused resubmission would be; the
  // pipe goes on with the others, and the next hard reset tries again.
  StartInterrupt(phy, false);
}
