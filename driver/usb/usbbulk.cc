// The cell pipes: bulk out (the ATM layer's transmit buffers to the modem) and bulk in (cells
// from the modem, 24 transfers always out).
#include <cstring>

#include "driver/usb/usbphy_internal.h"

namespace {

// The buffer and context are copied out before UsbPipeGive, because another send may take the
// resource and overwrite them from then on. Giving it back before the upcall also lets a send made
// from inside UserSendComplete use it.
void UsbPhySendComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  USBD_STATUS urb_status = resource->Urb->UrbHeader.Status;
  BOOLEAN failed = !NT_SUCCESS(resource->Irp->IoStatus.Status) || USBD_ERROR(urb_status);
  UsbPhyNoteError(phy, pipe, urb_status);
  TxBuffer* buffer = resource->Transmit;
  PVOID context = resource->CallerContext;
  UsbPipeGive(pipe, resource);
  if (phy->UserSendComplete != nullptr) phy->UserSendComplete(phy->UserContext, buffer, context, failed);
  UsbPhyLowerIo(phy, pipe);
}

void UsbPhyBulkReceiveComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  PURB urb = resource->Urb;
  // Once the pipe has ended the transfer, the resource is no longer this routine's to read or
  // resubmit.
  if (UsbPipeEnded(resource, true)) return;
  if (NT_SUCCESS(resource->Irp->IoStatus.Status) && urb->UrbHeader.Status == USBD_STATUS_SUCCESS) {
    PhyReceiveBuffer received{resource->Buffer, UsbPipeReceivedLength(resource)};
    if (received.Length != 0 && phy->UserReceive != nullptr) phy->UserReceive(phy->UserContext, &received);
  }
  // A failed or empty transfer is resubmitted too, so errors do not shrink the number of transfers
  // out. The same buffer is filled again, which is why the cells must be used up during
  // UserReceive.
  UsbPipeResubmit(resource, UsbPipeBuildIn);
}

}  // namespace

// Stopped is cleared last, so UsbPhySend refuses buffers until the resources exist. The buffer
// size is 0 because each URB points at the ATM layer's own data.
NTSTATUS UsbPhyStartBulkOut(UsbPhy* phy) {
  UsbPipe* pipe = &phy->Pipes[kPipeBulkOut];
  UsbPhyResetPipe(phy, pipe);
  NTSTATUS status = UsbPipeAllocate(phy, pipe, phy->SendResourceCount, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                    0, UsbPhySendComplete);
  if (NT_SUCCESS(status)) InterlockedExchange(&pipe->Stopped, 0);
  return status;
}

ULONG UsbPhySend(PVOID phy_context, TxBuffer* buffer, PVOID send_context) {
  auto* phy = static_cast<UsbPhy*>(phy_context);
  UsbPipe* pipe = &phy->Pipes[kPipeBulkOut];
  // Comparing with 0 and exchanging 0 reads the flag atomically without changing it.
  if (InterlockedCompareExchange(&pipe->Stopped, 0, 0) != 0 || buffer == nullptr) return ATM_UNI_FAILURE;
  UsbTransferResource* resource = UsbPipeTake(pipe);
  if (resource == nullptr) return ATM_UNI_NO_RESOURCES;
  // Filled in before the submit, since the completion can run before UsbPipeSubmit returns.
  resource->Transmit = buffer;
  resource->CallerContext = send_context;
  std::memset(resource->Urb, 0, resource->UrbSize);
  UsbBuildInterruptOrBulkTransferRequest(resource->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Handle,
                                         buffer->Data, nullptr, buffer->Length, 0, nullptr);
  NTSTATUS status = UsbPipeSubmit(resource);
  if (status == STATUS_SUCCESS) return ATM_UNI_SUCCESS;
  if (status == STATUS_PENDING) return ATM_UNI_PENDING;
  return ATM_UNI_FAILURE;
}

NTSTATUS UsbPhyStartBulkIn(UsbPhy* phy) {
  return UsbPipeStartIn(phy, &phy->Pipes[kPipeBulkIn], phy->BulkInIrpCount, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                        phy->BulkInBufferSize, UsbPhyBulkReceiveComplete, UsbPipeBuildIn, true);
}
