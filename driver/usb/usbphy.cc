/*
 * Connects a modem on USB to the ATM layer above it: binding allocates one UsbPhy, checks what the
 * device says about itself and opens a pipe for each direction in use. A blank controller gets its
 * firmware instead and opens no pipes. Each pipe owns a pool of reusable transfers that move
 * between its free list, the lower driver and the pipe's handler. Two counts guard lifetime: a
 * pipe's InFlight must reach zero before its pool is freed, and the device-wide PendingIoCount
 * before the UsbPhy is. Teardown therefore runs in a fixed order: mark stopped, abort, wait, free.
 */
#include "driver/usb/usbphy.h"

#include <algorithm>
#include <cstring>

#include "driver/usb/usbparse.h"
#include "driver/usb/usbphy_internal.h"
#include "records/internal_request.h"

namespace {

// The kDefault values stand in when the bind input leaves the matching field at zero.
constexpr ULONG kDefaultBulkInIrps = 24;
constexpr ULONG kDefaultBulkInBufferSize = 3392;
constexpr ULONG kDefaultSendResources = 50;
constexpr ULONG kDefaultIsoPackets = 12;
constexpr ULONG kInterface1TransferSize = 10240;
constexpr ULONG kInterface2TransferSize = 0x8000;
constexpr UCHAR kCommunicationsClass = 2;
constexpr UCHAR kDataClass = 10;
constexpr UCHAR kBlankClass = 0xFF;
constexpr LONGLONG kMillisecond = 10000;  // in 100 ns units
// A stop that finds its pipe not drained after this long aborts it again: a completion may
// have resubmitted a transfer just as the pipe was being stopped.
constexpr LONGLONG kDrainRetry = 100 * kMillisecond;

// Bind copies from here and refuses to run while Driver is null, so the hooks must be set before
// the first bind.
UsbPhyHooks registered_hooks{};

PVOID Allocate(SIZE_T size) { return ExAllocatePoolWithTag(NonPagedPool, size, kUsbPhyPoolTag); }

// The size must be the one the block was allocated with, because the whole block is wiped before
// it is freed; a larger one would write past its end. Null is accepted, which lets the cleanup
// paths call this without checking.
void Release(PVOID block, SIZE_T size) {
  if (block == nullptr) return;
  std::memset(block, 0, size);
  ExFreePoolWithTag(block, kUsbPhyPoolTag);
}

NTSTATUS CallLowerAndWait(UsbPhy* phy, ULONG code, PVOID argument) {
  return SendInternalRequestAndWait(phy->LowerDevice, code, argument);
}

// The received length is cut to the buffer's size, so the parsers can take it as the number of
// bytes they may read: a reported 300 for a 256-byte buffer becomes 256. It is set on failure too,
// so the status has to be looked at first.
NTSTATUS ReadDescriptor(UsbPhy* phy, UCHAR type, UCHAR index, USHORT language, PVOID buffer,
                        ULONG length, ULONG* received) {
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, language,
                               buffer, nullptr, length, nullptr);
  NTSTATUS status = UsbPhySubmitUrbSynchronous(phy, &urb);
  *received = std::min(urb.UrbControlDescriptorRequest.TransferBufferLength, length);
  return status;
}

// Copies the pipe handles out of a select request's answer, so the request can be freed
// afterwards. The index is the position in the list UsbPhyConfigure builds: 0 communications, 1
// output, 2 input. Each branch checks the pipes before it writes, so a refused interface leaves
// the recorded pipes as they were.
NTSTATUS UsbPhyTakeInterfacePipes(UsbPhy* phy, ULONG interface_index,
                                  const USBD_INTERFACE_INFORMATION* interface) {
  if (interface_index == 0) {
    const USBD_PIPE_INFORMATION& pipe = interface->Pipes[0];
    if (interface->NumberOfPipes < 1 || pipe.PipeType != UsbdPipeTypeInterrupt) return STATUS_UNSUCCESSFUL;
    phy->Pipes[kPipeInterrupt].Handle = pipe.PipeHandle;
    phy->Pipes[kPipeInterrupt].MaximumPacketSize = pipe.MaximumPacketSize;
  } else if (interface_index == 1) {
    // Both pipes must lead out to the device. Their order is what tells them apart: the first
    // becomes the IDMA pipe, the second bulk out.
    if (interface->NumberOfPipes < 2 || USB_ENDPOINT_DIRECTION_IN(interface->Pipes[0].EndpointAddress) ||
        USB_ENDPOINT_DIRECTION_IN(interface->Pipes[1].EndpointAddress))
      return STATUS_UNSUCCESSFUL;
    phy->Pipes[kPipeIdma].Handle = interface->Pipes[0].PipeHandle;
    phy->Pipes[kPipeIdma].MaximumPacketSize = interface->Pipes[0].MaximumPacketSize;
    phy->Pipes[kPipeBulkOut].Handle = interface->Pipes[1].PipeHandle;
    phy->Pipes[kPipeBulkOut].MaximumPacketSize = interface->Pipes[1].MaximumPacketSize;
  } else {
    const USBD_PIPE_INFORMATION& pipe = interface->Pipes[0];
    if (interface->NumberOfPipes < 1 || !USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)) return STATUS_UNSUCCESSFUL;
    // On the input interface alternate 0 is the bulk setting and any other is isochronous, and the
    // pipe type must agree: alternate 3 with a bulk pipe is refused.
    bool iso = interface->AlternateSetting != 0;
    if (iso != (pipe.PipeType == UsbdPipeTypeIsochronous)) return STATUS_UNSUCCESSFUL;
    UsbPipe& taken = phy->Pipes[iso ? kPipeIso : kPipeBulkIn];
    UsbPipe& other = phy->Pipes[iso ? kPipeBulkIn : kPipeIso];
    taken.Handle = pipe.PipeHandle;
    taken.MaximumPacketSize = iso ? UsbPhyIsoPacketSize(interface->AlternateSetting) : pipe.MaximumPacketSize;
    // Only one input pipe exists at a time. The null handle makes abort and reset requests for the
    // other one succeed without being sent.
    other.Handle = nullptr;
  }
  return STATUS_SUCCESS;
}

// Reads and checks the loaded modem's descriptors, takes its address and selects its
// configuration with the alternate settings for the input.
NTSTATUS UsbPhyConfigure(UsbPhy* phy) {
  auto* configuration = static_cast<UCHAR*>(Allocate(kUsbConfigurationReadSize));
  auto* text = static_cast<UCHAR*>(Allocate(kUsbStringReadSize));
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  PURB select = nullptr;
  ULONG received = 0;
  UCHAR mac_index = 0;
  USHORT language = 0;
  // The loop runs once; each break leads to the shared cleanup below it. Before every check that
  // yields no status of its own, status is set to STATUS_UNSUCCESSFUL, so that a break there
  // reports failure and not the success of the read before it.
  do {
    if (configuration == nullptr || text == nullptr) break;
    status = ReadDescriptor(phy, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configuration,
                            kUsbConfigurationReadSize, &received);
    if (!NT_SUCCESS(status)) break;
    status = STATUS_UNSUCCESSFUL;
    // The index given back is never 0, since the check refuses that; string 0 is the language
    // table, which is read next to learn the language for the MAC string.
    if (!UsbPhyCheckModemConfiguration(configuration, received, &mac_index)) break;
    status = ReadDescriptor(phy, USB_STRING_DESCRIPTOR_TYPE, 0, 0, text, kUsbStringReadSize, &received);
    if (!NT_SUCCESS(status)) break;
    status = STATUS_UNSUCCESSFUL;
    if (!UsbPhyFirstLanguage(text, received, &language)) break;
    // The buffer is used for both strings; clearing it keeps bytes of the language table from
    // being left behind a shorter second answer.
    std::memset(text, 0, kUsbStringReadSize);
    status = ReadDescriptor(phy, USB_STRING_DESCRIPTOR_TYPE, mac_index, language, text,
                            kUsbStringReadSize, &received);
    if (!NT_SUCCESS(status)) break;
    status = STATUS_UNSUCCESSFUL;
    if (!UsbPhyParseMacString(text, received, phy->Address)) break;

    auto* descriptor = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration);
    UCHAR alternate1 = phy->InChannel == 0 && phy->OutChannel != 0 ? 1 : 0;
    UCHAR alternate2 = 0;
    if (phy->InChannel == 1) {
      // Picks the isochronous alternate from the rate, one step per 1000 and at most 8: 2500 gives
      // 2 + 1 = 3, while 9000 gives 10 and is cut to 8. The result is at least 1, as alternate 0
      // would select the bulk pipe.
      alternate2 = static_cast<UCHAR>(std::min<ULONG>(phy->MaxDataRate / 1000 + 1, 8));
      phy->ChosenRate = phy->MaxDataRate;
    }
    // The value -1 matches anything. The first interface is found by class and subclass, whatever
    // its number; the other two by number, alternate and class. The entry with a null descriptor
    // ends the list for USBD_CreateConfigurationRequestEx.
    USBD_INTERFACE_LIST_ENTRY list[4] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, -1, -1, kCommunicationsClass, 7, -1),
         nullptr},
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, alternate1, kDataClass, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 2, alternate2, kDataClass, -1, -1), nullptr},
        {nullptr, nullptr}};
    if (list[0].InterfaceDescriptor == nullptr || list[1].InterfaceDescriptor == nullptr ||
        list[2].InterfaceDescriptor == nullptr)
      break;
    // This call also points each list entry's Interface into the new request. The transfer limits
    // have to be written there before it is submitted, and the pipe handles are read from there
    // after, so the request is freed only at the end.
    select = USBD_CreateConfigurationRequestEx(descriptor, list);
    if (select == nullptr) break;
    list[1].Interface->Pipes[0].MaximumTransferSize = kInterface1TransferSize;
    list[2].Interface->Pipes[0].MaximumTransferSize = kInterface2TransferSize;
    status = UsbPhySubmitUrbSynchronous(phy, select);
    if (!NT_SUCCESS(status)) break;
    phy->ConfigurationHandle = select->UrbSelectConfiguration.ConfigurationHandle;
    // The interface numbers are kept for UsbPhySelectAlternate, which has to name the interface
    // again. The first interface with unexpected pipes ends the loop and its status is returned.
    for (ULONG i = 0; i < 3 && NT_SUCCESS(status); ++i) {
      phy->InterfaceNumbers[i] = list[i].Interface->InterfaceNumber;
      status = UsbPhyTakeInterfacePipes(phy, i, list[i].Interface);
    }
  } while (false);
  if (select != nullptr) UsbFreeConfigurationRequest(select);
  Release(configuration, kUsbConfigurationReadSize);
  Release(text, kUsbStringReadSize);
  return status;
}

// Runs when the lower driver completes a transfer. If UsbPipeSubmit is already past its
// IoCallDriver, the handler is called here; otherwise only the mark is left and UsbPipeSubmit
// finishes the transfer. Once the mark is left, the resource belongs to the submitter and must not
// be touched here.
NTSTATUS UsbPipeComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* resource = static_cast<UsbTransferResource*>(context);
  if (InterlockedExchange(&resource->Handshake, kTransferCompleted) == kTransferReturned)
    resource->Pipe->Handler(resource);
  // Keeps the I/O manager from completing the IRP any further: it belongs to the resource and is
  // used again for the next transfer.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A pipe without a handle was never opened, so there is nothing to abort or reset and the answer
// is success. That lets teardown go over all pipes, even after a start that failed early.
NTSTATUS SimplePipeRequest(UsbPhy* phy, USHORT function, UsbPipe* pipe) {
  if (pipe->Handle == nullptr) return STATUS_SUCCESS;
  URB urb{};
  UsbBuildPipeRequest(&urb, function, pipe->Handle);
  return UsbPhySubmitUrbSynchronous(phy, &urb);
}

}  // namespace

// ---- bind, start, unbind ----

void UsbPhySetHooks(const UsbPhyHooks& hooks) { registered_hooks = hooks; }

// On success the caller owns the context and gives it back through PhyUnbind. A failed start is
// undone by UsbPhyUnbind, which also frees the object, so phy must not be used after that call. A
// blank device binds successfully as well.
ULONG UsbPhyBind(BindInput* input, BindOutput* output) {
  if (input == nullptr || output == nullptr || registered_hooks.Driver == nullptr) return ATM_UNI_FAILURE;
  auto* phy = static_cast<UsbPhy*>(Allocate(sizeof(UsbPhy)));
  if (phy == nullptr) return ATM_UNI_NO_RESOURCES;
  // Pipes begin as stopped and drained, so that unbinding before any of them has started finds
  // nothing to wait for.
  for (UsbPipe& pipe : phy->Pipes) {
    KeInitializeSpinLock(&pipe.Lock);
    KeInitializeEvent(&pipe.Drained, NotificationEvent, TRUE);
    pipe.Stopped = 1;
  }
  KeInitializeSpinLock(&phy->IsoRingLock);
  KeInitializeSpinLock(&phy->PendingIoLock);
  KeInitializeEvent(&phy->NoPendingIo, NotificationEvent, TRUE);
  phy->UserContext = input->UserContext;
  phy->UserReceive = input->ReceiveRoutine;
  phy->UserSendComplete = input->SendCompleteRoutine;
  phy->LineStatus = input->LineStatusRoutine;
  phy->Driver = registered_hooks.Driver;
  // The routine and its context are taken as a pair from one source; the registered hook wins over
  // the routine in the bind input.
  if (registered_hooks.InterruptData != nullptr) {
    phy->InterruptData = registered_hooks.InterruptData;
    phy->InterruptContext = registered_hooks.InterruptContext;
  } else {
    phy->InterruptData = input->InterruptDataRoutine;
    phy->InterruptContext = input->UserContext;
  }
  phy->LowerDevice = input->PhyDeviceHandle;
  phy->SendResourceCount = input->SendIrpCount != 0 ? input->SendIrpCount : kDefaultSendResources;
  phy->BulkInIrpCount = input->BulkInIrpCount != 0 ? input->BulkInIrpCount : kDefaultBulkInIrps;
  phy->BulkInBufferSize = input->ReceiveBufferSize != 0 ? input->ReceiveBufferSize : kDefaultBulkInBufferSize;
  phy->OutChannel = input->OutChannel;
  phy->InChannel = input->InChannel;
  phy->MaxDataRate = input->MaxDataRate;
  // No packets would make isochronous transfers of nothing: the default count stands in.
  phy->IsoNumPackets = input->IsoNumPackets != 0 ? input->IsoNumPackets : kDefaultIsoPackets;
  phy->InterruptIrpCount = 2;
  // The eight-word interrupt message ends at byte 26, and UsbPhyParseInterruptTransfer drops
  // anything shorter, so this size must not go below that.
  phy->InterruptBufferSize = 32;
  if (phy->LowerDevice == nullptr || !NT_SUCCESS(UsbPhyStart(phy))) {
    UsbPhyUnbind(phy);
    return ATM_UNI_FAILURE;
  }
  output->PhyContext = phy;
  output->PhySend = UsbPhySend;
  output->PhyUnbind = UsbPhyUnbind;
  std::memcpy(output->PhyUniqueId, phy->Address, sizeof(phy->Address));
  return ATM_UNI_SUCCESS;
}

// Returns at the first failure and leaves what has already started running; UsbPhyBind cleans up
// through UsbPhyUnbind.
NTSTATUS UsbPhyStart(UsbPhy* phy) {
  // Channel 2 asks for automatic choice: input starts on the bulk pipe, and AutomaticInput records
  // that the choice was left open.
  if (phy->InChannel == 2) {
    phy->InChannel = 0;
    phy->ChosenRate = 0;
    phy->AutomaticInput = TRUE;
  }
  USB_DEVICE_DESCRIPTOR device{};
  ULONG received = 0;
  NTSTATUS status = ReadDescriptor(phy, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &device, sizeof(device), &received);
  if (!NT_SUCCESS(status) || received < sizeof(device) || device.bLength < sizeof(device))
    return STATUS_UNSUCCESSFUL;
  // The first device to get here sets the revision; a later start with the same Driver leaves it
  // alone.
  if (!phy->Driver->DeviceRevisionKnown) {
    phy->Driver->DeviceRevision = device.bcdDevice;
    phy->Driver->DeviceRevisionKnown = TRUE;
  }
  if (device.bDeviceClass == kBlankClass && device.bDeviceSubClass == kBlankClass &&
      device.bDeviceProtocol == kBlankClass) {
    // The controller leaves the bus after the download and comes back as the modem, a new
    // device with an adapter of its own; this one opens no pipes.
    UsbPhyDownloadFirmware(phy);
    phy->Driver->BlankDevice = TRUE;
    LARGE_INTEGER pause;
    // A negative time is relative: 100 times 10000 units of 100 ns is 100 ms from now.
    pause.QuadPart = -100 * kMillisecond;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    return STATUS_SUCCESS;
  }
  if (device.bDeviceClass != 2 || device.bDeviceSubClass != 0 || device.bDeviceProtocol != 0)
    return STATUS_UNSUCCESSFUL;
  status = UsbPhyConfigure(phy);
  if (!NT_SUCCESS(status)) return status;
  // This choice has to match the alternate UsbPhyConfigure selected, because only the pipe of that
  // setting has a handle.
  if (phy->InChannel == 0) {
    status = UsbPhyStartBulkIn(phy);
  } else {
    status = UsbPhyStartIso(phy);
  }
  if (NT_SUCCESS(status)) status = UsbPhyStartBulkOut(phy);
  if (NT_SUCCESS(status)) status = UsbPhyStartIdma(phy);
  if (NT_SUCCESS(status)) status = UsbPhyStartInterrupt(phy);
  return status;
}

// Frees the object, so the context is invalid afterwards; null is accepted. The stop flags go up
// before the aborts so that a completion that checks them retires its transfer instead of sending
// it again. Buffers and the ring are freed only after the wait, as the lower driver may write to
// them until then.
void UsbPhyUnbind(PVOID phy_context) {
  auto* phy = static_cast<UsbPhy*>(phy_context);
  if (phy == nullptr) return;
  __atomic_fetch_or(&phy->State, kUsbPhyStateUnbinding, __ATOMIC_SEQ_CST);
  for (UsbPipe& pipe : phy->Pipes) InterlockedExchange(&pipe.Stopped, 1);
  InterlockedExchange(&phy->Driver->Stopped, 1);
  // The IDMA pipe is aborted too: a write that never completes would otherwise hold the
  // wait below for ever.
  for (ULONG pipe : {kPipeBulkIn, kPipeBulkOut, kPipeInterrupt, kPipeIso, kPipeIdma})
    UsbPhyAbortPipe(phy, &phy->Pipes[pipe]);
  UsbPhyWaitNoPendingIo(phy);
  for (ULONG pipe : {kPipeInterrupt, kPipeBulkOut, kPipeBulkIn, kPipeIdma, kPipeIso})
    UsbPipeFree(&phy->Pipes[pipe]);
  UsbPhyFreeIsoRing(phy);
  // A null configuration descriptor puts the device back in its unconfigured state. It is sent
  // only if a configuration was selected, and must precede the release because the request uses
  // phy.
  if (phy->ConfigurationHandle != nullptr) {
    URB urb{};
    UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    UsbPhySubmitUrbSynchronous(phy, &urb);
  }
  Release(phy, sizeof(UsbPhy));
}

// ---- requests to the lower device ----

NTSTATUS UsbPhySubmitUrbSynchronous(UsbPhy* phy, PURB urb) {
  UsbPhyRaiseIo(phy, nullptr);
  NTSTATUS status = CallLowerAndWait(phy, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
  UsbPhyLowerIo(phy, nullptr);
  return UrbRequestStatus(status, *urb);
}

NTSTATUS UsbPhyAbortPipe(UsbPhy* phy, UsbPipe* pipe) {
  return SimplePipeRequest(phy, URB_FUNCTION_ABORT_PIPE, pipe);
}

NTSTATUS UsbPhyResetPipe(UsbPhy* phy, UsbPipe* pipe) {
  return SimplePipeRequest(phy, URB_FUNCTION_RESET_PIPE, pipe);
}

// Takes no count on PendingIoCount, so UsbPhyUnbind does not wait for it; the caller has to keep
// phy bound until it returns.
NTSTATUS UsbPhyGetBusInfo(UsbPhy* phy, USB_BUS_NOTIFICATION* information) {
  return CallLowerAndWait(phy, IOCTL_INTERNAL_USB_GET_BUS_INFO, information);
}

// Switches one interface while the configuration stays selected. Selecting gives the interface new
// pipe handles, so they are taken again from the answer; if the selection fails, the recorded ones
// stay.
NTSTATUS UsbPhySelectAlternate(UsbPhy* phy, UCHAR interface_index, UCHAR alternate) {
  auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_SELECT_INTERFACE)));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildSelectInterfaceRequest(urb, sizeof(_URB_SELECT_INTERFACE), phy->ConfigurationHandle,
                                 phy->InterfaceNumbers[interface_index], alternate);
  ULONG size = interface_index == 2 ? kInterface2TransferSize : kInterface1TransferSize;
  urb->UrbSelectInterface.Interface.Pipes[0].MaximumTransferSize = size;
  urb->UrbSelectInterface.Interface.Pipes[1].MaximumTransferSize = size;
  NTSTATUS status = UsbPhySubmitUrbSynchronous(phy, urb);
  if (NT_SUCCESS(status)) status = UsbPhyTakeInterfacePipes(phy, interface_index, &urb->UrbSelectInterface.Interface);
  Release(urb, sizeof(_URB_SELECT_INTERFACE));
  return status;
}

// ---- counts and errors ----

void UsbPhyRaiseIo(UsbPhy* phy, UsbPipe* pipe) {
  if (pipe != nullptr) InterlockedIncrement(&pipe->InFlight);
  InterlockedIncrement(&phy->PendingIoCount);
}

void UsbPhyLowerIo(UsbPhy* phy, UsbPipe* pipe) {
  // The pipe's count goes down first. The pipe lies inside phy, and the device count still held
  // here keeps phy from being freed while the event is set.
  if (pipe != nullptr && InterlockedDecrement(&pipe->InFlight) <= 0) KeSetEvent(&pipe->Drained, IO_NO_INCREMENT, FALSE);
  // Nothing may touch the object once the lock is given back with no count left: unbind may
  // free it then. The count alone is not enough, since its waiter may see it at zero before
  // the event is set.
  KIRQL irql;
  KeAcquireSpinLock(&phy->PendingIoLock, &irql);
  if (InterlockedDecrement(&phy->PendingIoCount) <= 0) KeSetEvent(&phy->NoPendingIo, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&phy->PendingIoLock, irql);
}

void UsbPhyWaitNoPendingIo(UsbPhy* phy) {
  for (;;) {
    // The event is cleared before the count is read. A transfer ending before the clear shows in
    // the count, and one ending after it sets the event again, so no wake-up is lost. Reading
    // under the lock also makes sure the last UsbPhyLowerIo is done with the event.
    KeClearEvent(&phy->NoPendingIo);
    KIRQL irql;
    KeAcquireSpinLock(&phy->PendingIoLock, &irql);
    LONG pending = phy->PendingIoCount;
    KeReleaseSpinLock(&phy->PendingIoLock, irql);
    if (pending <= 0) return;
    KeWaitForSingleObject(&phy->NoPendingIo, Executive, KernelMode, FALSE, nullptr);
  }
}

// A cancel can show in any of three places: the IRP's cancel flag, its final status, or the URB
// status of an aborted pipe.
bool UsbPhyCancelled(PIRP irp, PURB urb) {
  return irp->Cancel || irp->IoStatus.Status == STATUS_CANCELLED || urb->UrbHeader.Status == USBD_STATUS_CANCELED;
}

void UsbPhyFail(UsbPhy* phy) {
  __atomic_fetch_or(&phy->State, kUsbPhyStateFailed, __ATOMIC_SEQ_CST);
  InterlockedExchange(&phy->Driver->Stopped, 1);
}

// Returns true only for a real device error, and then stops this pipe and marks the whole device
// failed.
bool UsbPhyNoteError(UsbPhy* phy, UsbPipe* pipe, USBD_STATUS status) {
  // An aborted transfer comes back with the cancelled status, which is of the error class
  // too; it says the pipe was stopped on purpose, not that the device failed.
  if (!USBD_HALTED(status) || status == USBD_STATUS_CANCELED) return false;
  InterlockedExchange(&pipe->Stopped, 1);
  UsbPhyFail(phy);
  return true;
}

bool UsbPhyStopped(UsbPhy* phy, UsbPipe* pipe) {
  // The compare-exchange of 0 with 0 changes nothing; it serves as an atomic read.
  return InterlockedCompareExchange(&pipe->Stopped, 0, 0) != 0 || UsbPhyDriverStopped(phy);
}

// ---- pipe resources ----

NTSTATUS UsbPipeAllocate(UsbPhy* phy, UsbPipe* pipe, ULONG count, ULONG urb_size, ULONG buffer_size,
                         UsbTransferHandler handler) {
  // A pipe started again without a stop first (a power-up the device did not see a
  // power-down for) must not free transfers that are still out.
  UsbPipeStop(phy, pipe);
  pipe->Resources = static_cast<UsbTransferResource*>(Allocate(count * sizeof(UsbTransferResource)));
  if (pipe->Resources == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // UsbPipeFree goes by this count and by TransferSize to wipe and free the blocks, so both must
  // stay unchanged while the pool exists.
  pipe->ResourceCount = count;
  pipe->Handler = handler;
  pipe->TransferSize = buffer_size;
  pipe->InFlight = 0;
  KeSetEvent(&pipe->Drained, IO_NO_INCREMENT, FALSE);
  for (ULONG i = 0; i < count; ++i) {
    UsbTransferResource& resource = pipe->Resources[i];
    resource.Owner = phy;
    resource.Pipe = pipe;
    resource.Index = i;
    KeInitializeEvent(&resource.Done, NotificationEvent, FALSE);
    resource.Irp = IoAllocateIrp(static_cast<CCHAR>(phy->LowerDevice->StackSize + 1), FALSE);
    resource.Urb = static_cast<PURB>(Allocate(urb_size));
    if (buffer_size != 0) resource.Buffer = static_cast<PUCHAR>(Allocate(buffer_size));
    resource.UrbSize = urb_size;
    if (resource.Irp == nullptr || resource.Urb == nullptr || (buffer_size != 0 && resource.Buffer == nullptr)) {
      UsbPipeFree(pipe);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Each resource is pushed at the head, so the last one is taken first: with a count of 3 the
    // order is 2, 1, 0.
    resource.NextFree = pipe->FreeList;
    pipe->FreeList = &resource;
  }
  return STATUS_SUCCESS;
}

// The pipe must be drained, since the IRPs and buffers go away here. A second call finds Resources
// null and does nothing, so unbind can free pipes that were already stopped.
void UsbPipeFree(UsbPipe* pipe) {
  if (pipe->Resources == nullptr) return;
  for (ULONG i = 0; i < pipe->ResourceCount; ++i) {
    UsbTransferResource& resource = pipe->Resources[i];
    if (resource.Irp != nullptr) IoFreeIrp(resource.Irp);
    Release(resource.Urb, resource.UrbSize);
    Release(resource.Buffer, pipe->TransferSize);
  }
  Release(pipe->Resources, pipe->ResourceCount * sizeof(UsbTransferResource));
  pipe->Resources = nullptr;
  pipe->ResourceCount = 0;
  pipe->FreeList = nullptr;
}

// Returns null when every transfer is out.
UsbTransferResource* UsbPipeTake(UsbPipe* pipe) {
  KIRQL irql;
  KeAcquireSpinLock(&pipe->Lock, &irql);
  UsbTransferResource* resource = pipe->FreeList;
  if (resource != nullptr) pipe->FreeList = resource->NextFree;
  KeReleaseSpinLock(&pipe->Lock, irql);
  return resource;
}

void UsbPipeGive(UsbPipe* pipe, UsbTransferResource* resource) {
  KIRQL irql;
  KeAcquireSpinLock(&pipe->Lock, &irql);
  resource->NextFree = pipe->FreeList;
  pipe->FreeList = resource;
  KeReleaseSpinLock(&pipe->Lock, irql);
}

// The resource goes back on the list before the count drops. Once InFlight is zero, UsbPipeStop
// may free the pool, and the give would then write into freed memory. The owner and pipe are read
// beforehand for the same kind of reason: after the give another thread may take the resource.
void UsbPipeRetire(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  UsbPipeGive(pipe, resource);
  UsbPhyLowerIo(phy, pipe);
}

NTSTATUS UsbPipeSubmit(UsbTransferResource* resource) {
  UsbPhy* phy = resource->Owner;
  PIRP irp = resource->Irp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = resource->Urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  IoSetCompletionRoutine(irp, UsbPipeComplete, resource, TRUE, TRUE, TRUE);
  InterlockedExchange(&resource->Handshake, kTransferSubmitting);
  UsbPhyRaiseIo(phy, resource->Pipe);
  NTSTATUS status = IoCallDriver(phy->LowerDevice, irp);
  // Whichever side comes second finishes the transfer, so it is finished once and not before
  // IoCallDriver has returned. If the completion has not run yet, the resource is its own from
  // here on and must not be touched. A transfer completed with a failing status is retired without
  // calling the handler.
  if (InterlockedExchange(&resource->Handshake, kTransferReturned) == kTransferCompleted) {
    if (status == STATUS_SUCCESS || status == STATUS_PENDING) {
      resource->Pipe->Handler(resource);
    } else {
      UsbPipeRetire(resource);
    }
  }
  return status;
}

NTSTATUS UsbPipeStartIn(UsbPhy* phy, UsbPipe* pipe, ULONG count, ULONG urb_size, ULONG buffer_size,
                        UsbTransferHandler handler, UsbTransferBuilder build, bool check_submissions) {
  UsbPhyResetPipe(phy, pipe);
  NTSTATUS status = UsbPipeAllocate(phy, pipe, count, urb_size, buffer_size, handler);
  if (!NT_SUCCESS(status)) return status;
  // Has to follow UsbPipeAllocate, which sets Stopped through UsbPipeStop, and precede the first
  // submit, or an early completion would find the pipe stopped and retire its transfer.
  InterlockedExchange(&pipe->Stopped, 0);
  for (ULONG i = 0; i < pipe->ResourceCount; ++i) {
    UsbTransferResource* resource = UsbPipeTake(pipe);
    if (resource == nullptr) break;
    build(phy, resource);
    status = UsbPipeSubmit(resource);
    // Without check_submissions a refused transfer is simply back on the free list and the loop
    // goes on, so the start succeeds even with fewer transfers out. With it, the first refusal
    // stops the pipe and frees its pool.
    if (check_submissions && status != STATUS_SUCCESS && status != STATUS_PENDING) {
      UsbPipeStop(phy, pipe);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// The buffer was all zero when its transfer went out, and the lower driver writes it only up to
// the length it reports back, so clearing that much leaves it all zero again. A transfer that
// never completed still has the whole buffer's length in its URB, and a fresh resource's URB is
// zero (its buffer too).
void UsbPipeBuildIn(UsbPhy*, UsbTransferResource* resource) {
  UsbPipe* pipe = resource->Pipe;
  // Must come before the URB is cleared, since the length to wipe is read from it.
  std::memset(resource->Buffer, 0, UsbPipeReceivedLength(resource));
  std::memset(resource->Urb, 0, resource->UrbSize);
  UsbBuildInterruptOrBulkTransferRequest(resource->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Handle,
                                         resource->Buffer, nullptr, pipe->TransferSize,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
}

// Cut to the buffer's size, so the result can be used as a copy or clear length whatever the URB
// reports.
ULONG UsbPipeReceivedLength(const UsbTransferResource* resource) {
  return std::min(resource->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength, resource->Pipe->TransferSize);
}

void UsbPipeResubmit(UsbTransferResource* resource, UsbTransferBuilder build) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  build(phy, resource);
  UsbPipeSubmit(resource);
  // The count of the finished transfer goes last: the new one already holds the object.
  UsbPhyLowerIo(phy, pipe);
}

// True means the transfer has been retired, and the caller must not touch or resubmit it. The
// error check comes last, so a stopped or cancelled transfer is not counted as a device failure;
// without errors_stop a device error leaves the transfer to the caller.
bool UsbPipeEnded(UsbTransferResource* resource, bool errors_stop) {
  UsbPhy* phy = resource->Owner;
  UsbPipe* pipe = resource->Pipe;
  if (UsbPhyStopped(phy, pipe) || UsbPhyCancelled(resource->Irp, resource->Urb) ||
      (errors_stop && UsbPhyNoteError(phy, pipe, resource->Urb->UrbHeader.Status))) {
    UsbPipeRetire(resource);
    return true;
  }
  return false;
}

// Waits for the pipe's transfers, so it must not be called from a handler, whose own transfer is
// still counted. A pipe without a pool is only marked as stopped.
void UsbPipeStop(UsbPhy* phy, UsbPipe* pipe) {
  InterlockedExchange(&pipe->Stopped, 1);
  if (pipe->Resources == nullptr) return;
  UsbPhyAbortPipe(phy, pipe);
  UsbPipeWaitDrained(phy, pipe, true);
  UsbPipeFree(pipe);
}

// Clears the event before reading the count, as UsbPhyWaitNoPendingIo does. With abort_again each
// wait lasts at most 100 ms and a timeout repeats the abort; without it the wait has no limit.
void UsbPipeWaitDrained(UsbPhy* phy, UsbPipe* pipe, bool abort_again) {
  LARGE_INTEGER retry;
  retry.QuadPart = -kDrainRetry;
  for (;;) {
    KeClearEvent(&pipe->Drained);
    if (InterlockedCompareExchange(&pipe->InFlight, 0, 0) <= 0) return;
    if (KeWaitForSingleObject(&pipe->Drained, Executive, KernelMode, FALSE, abort_again ? &retry : nullptr) ==
        STATUS_TIMEOUT)
      UsbPhyAbortPipe(phy, pipe);
  }
}
