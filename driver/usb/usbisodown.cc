// The isochronous input: cells from the modem at line rate, 16 transfers of IsoNumPackets
// packets always out. Good packets of a transfer are joined in the next record of the
// delivery ring and handed up together.
#include <cstring>

#include "driver/usb/usbparse.h"
#include "driver/usb/usbphy_internal.h"

namespace {

constexpr ULONG kIsoTransfers = 16;
constexpr ULONG kIsoFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
// Bytes per packet of interface 2's alternate settings 1-8: whole cells of 53 bytes.
constexpr USHORT kIsoPacketSizes[8] = {159, 265, 424, 530, 636, 795, 901, 1007};

// The buffer was all zero when its transfer went out, and the lower driver writes each packet
// only up to the length it reports back, so clearing those lengths leaves the whole buffer zero
// again. Most transfers carry a few cells or none; the full buffer is up to 64 packets of
// 1007 bytes. A fresh resource has a zeroed URB, so nothing is cleared at the pipe's start.
void ClearReceivedPackets(UsbPhy* phy, UsbTransferResource* resource) {
  UsbPipe* pipe = resource->Pipe;
  _URB_ISOCH_TRANSFER& urb = resource->Urb->UrbIsochronousTransfer;
  ULONG packets = urb.NumberOfPackets < phy->IsoNumPackets ? urb.NumberOfPackets : phy->IsoNumPackets;
  for (ULONG i = 0; i < packets; ++i) {
    ULONG offset = i * pipe->MaximumPacketSize;
    ULONG length = UsbIsoPacket(urb, i)->Length;
    if (length > pipe->MaximumPacketSize) length = pipe->MaximumPacketSize;
    if (offset >= pipe->TransferSize) break;
    if (length > pipe->TransferSize - offset) length = pipe->TransferSize - offset;
    if (length != 0) std::memset(resource->Buffer + offset, 0, length);
  }
}

void BuildIso(UsbPhy* phy, UsbTransferResource* resource) {
  UsbPipe* pipe = resource->Pipe;
  ClearReceivedPackets(phy, resource);
  std::memset(resource->Urb, 0, resource->UrbSize);
  _URB_ISOCH_TRANSFER& urb = resource->Urb->UrbIsochronousTransfer;
  urb.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(phy->IsoNumPackets));
  urb.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  urb.PipeHandle = pipe->Handle;
  urb.TransferFlags = kIsoFlags;
  urb.TransferBufferLength = pipe->TransferSize;
  urb.TransferBuffer = resource->Buffer;
  urb.NumberOfPackets = phy->IsoNumPackets;
  for (ULONG i = 0; i < phy->IsoNumPackets; ++i) {
    UsbIsoPacket(urb, i)->Offset = i * pipe->MaximumPacketSize;
    UsbIsoPacket(urb, i)->Length = pipe->MaximumPacketSize;
  }
}

UsbIsoRecord* NextRingRecord(UsbPhy* phy) {
  KIRQL irql;
  KeAcquireSpinLock(&phy->IsoRingLock, &irql);
  phy->IsoRingPosition = static_cast<USHORT>((phy->IsoRingPosition + 1) % kIsoRingSize);
  UsbIsoRecord* record = &phy->IsoRing[phy->IsoRingPosition];
  KeReleaseSpinLock(&phy->IsoRingLock, irql);
  return record;
}

void Deliver(UsbPhy* phy, UsbTransferResource* resource) {
  UsbPipe* pipe = resource->Pipe;
  _URB_ISOCH_TRANSFER& urb = resource->Urb->UrbIsochronousTransfer;
  UsbIsoRecord* record = NextRingRecord(phy);
  ULONG packets = urb.NumberOfPackets < phy->IsoNumPackets ? urb.NumberOfPackets : phy->IsoNumPackets;
  record->Buffer.Length = UsbPhyGatherIsoPackets(UsbIsoPacket(urb, 0), packets, resource->Buffer, pipe->TransferSize,
                                                 pipe->MaximumPacketSize, record->Buffer.Data, record->Capacity);
  if (record->Buffer.Length != 0 && phy->UserReceive != nullptr) phy->UserReceive(phy->UserContext, &record->Buffer);
}

void UsbPhyIsoReceiveComplete(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  PURB urb = resource->Urb;
  // Isochronous errors only lose packets; they never stop the adapter.
  if (UsbPipeEnded(resource, false)) return;
  // A device that is gone answers every new transfer at once with the same status, so sending
  // this one again would go round on this thread until the removal reaches the driver. The pipe
  // stays quiet until the device's next start.
  if (urb->UrbHeader.Status == USBD_STATUS_DEVICE_GONE) {
    UsbPipeRetire(resource);
    return;
  }
  if (NT_SUCCESS(resource->Irp->IoStatus.Status) && USBD_SUCCESS(urb->UrbHeader.Status) &&
      urb->UrbIsochronousTransfer.TransferBufferLength != 0)
    Deliver(phy, resource);
  if (UsbPhyDriverStopped(phy)) {
    UsbPipeRetire(resource);
    return;
  }
  UsbPipeResubmit(resource, BuildIso);
}

}  // namespace

USHORT UsbPhyIsoPacketSize(UCHAR alternate) {
  return alternate >= 1 && alternate <= 8 ? kIsoPacketSizes[alternate - 1] : 0;
}

void UsbPhyFreeIsoRing(UsbPhy* phy) {
  for (UsbIsoRecord& record : phy->IsoRing) {
    if (record.Buffer.Data != nullptr) {
      std::memset(record.Buffer.Data, 0, record.Capacity);
      ExFreePoolWithTag(record.Buffer.Data, kUsbPhyPoolTag);
    }
    record = {};
  }
  phy->IsoRingPosition = 0;
}

NTSTATUS UsbPhyStartIso(UsbPhy* phy) {
  UsbPipe* pipe = &phy->Pipes[kPipeIso];
  ULONG size = pipe->MaximumPacketSize * phy->IsoNumPackets;
  if (pipe->Handle == nullptr || size == 0) return STATUS_UNSUCCESSFUL;
  UsbPhyFreeIsoRing(phy);
  for (UsbIsoRecord& record : phy->IsoRing) {
    record.Buffer.Data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbPhyPoolTag));
    if (record.Buffer.Data == nullptr) {
      UsbPhyFreeIsoRing(phy);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    record.Capacity = size;
  }
  // The start does not look at the submissions' results: a refused one is retired and the
  // others carry the input.
  return UsbPipeStartIn(phy, pipe, kIsoTransfers, GET_ISO_URB_SIZE(phy->IsoNumPackets), size,
                        UsbPhyIsoReceiveComplete, BuildIso, false);
}
