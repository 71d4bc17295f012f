#pragma once

// The USB layer's own object and the pieces its modules share. Nothing outside driver/usb/
// includes this header; the rest of the driver holds the object only as an opaque UsbPhy*.

#include "driver/usb/usb_hooks.h"
#include "driver/usb/usbphy.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/usb/usb.h"

// Executive pool allocations of the driver.
inline constexpr ULONG kUsbPhyPoolTag = velarion::kernel::PoolTag("CVLu");
inline constexpr ULONG kIsoRatePoolTag = velarion::kernel::PoolTag("ISOb");

// State word.
inline constexpr ULONG kUsbPhyStateFailed = 0x01;
inline constexpr ULONG kUsbPhyStateUnbinding = 0x02;

enum UsbPipeIndex : ULONG {
  kPipeBulkIn = 0,
  kPipeBulkOut,
  kPipeInterrupt,
  kPipeIdma,
  kPipeIso,
  kPipeCount,
};

struct UsbPipe;
struct UsbTransferResource;

// What a pipe does with one of its transfers once the lower driver is done with it.
using UsbTransferHandler = void (*)(UsbTransferResource* resource);

// Who finishes a transfer: the submitter returns from IoCallDriver and the completion routine
// runs in either order, and whichever comes second hands the transfer to its pipe's handler.
// So a transfer that the lower driver refused at once and also completed is handled once.
inline constexpr LONG kTransferSubmitting = 0;
inline constexpr LONG kTransferReturned = 1;
inline constexpr LONG kTransferCompleted = 2;

// Between an IDMA writer waiting for its transfer and the completion: whichever comes second
// gives the resource back, so a writer that stopped waiting never loses it.
inline constexpr LONG kIdmaWriterWaiting = 0;
inline constexpr LONG kIdmaWriterGone = 1;
inline constexpr LONG kIdmaCompleted = 2;

struct UsbTransferResource {
  UsbTransferResource* NextFree;
  PURB Urb;
  ULONG UrbSize;
  PIRP Irp;
  UsbPhy* Owner;
  PVOID CallerContext;  // out pipes: the caller's context
  PUCHAR Buffer;        // in pipes: the resource's own buffer; out pipes: the caller's bytes
  ULONG Length;
  ULONG Index;
  UsbPipe* Pipe;
  TxBuffer* Transmit;  // bulk out: the ATM layer's buffer
  volatile LONG Handshake;
  // IDMA only: the writer waits for Done; Writer and Result travel between it and the
  // completion.
  KEVENT Done;
  volatile LONG Writer;
  NTSTATUS Result;
};

struct UsbPipe {
  USBD_PIPE_HANDLE Handle;
  USHORT MaximumPacketSize;
  // 1 while the pipe must not be used or resubmitted.
  volatile LONG Stopped;
  KSPIN_LOCK Lock;  // guards FreeList
  UsbTransferResource* Resources;
  ULONG ResourceCount;
  UsbTransferResource* FreeList;
  // The transfers of this pipe in flight, so that a stop can wait for exactly this pipe's
  // aborted transfers while other pipes (the interrupt pipe's always pending ones) go on.
  volatile LONG InFlight;
  KEVENT Drained;
  UsbTransferHandler Handler;
  ULONG TransferSize;  // bytes per in-pipe buffer
};

// One record of the isochronous delivery ring.
struct UsbIsoRecord {
  PhyReceiveBuffer Buffer;
  ULONG Capacity;
};
inline constexpr ULONG kIsoRingSize = 16;

struct UsbPhy {
  UsbPipe Pipes[kPipeCount];
  volatile LONG State;

  // From BindInput.
  PVOID UserContext;
  PhyReceiveRoutine UserReceive;
  PhySendCompleteRoutine UserSendComplete;
  PhyLineStatusRoutine LineStatus;  // kept, never called by this layer
  PDEVICE_OBJECT LowerDevice;

  // From the hooks registered before the bind (usb_hooks.h).
  DriverGlobals* Driver;
  PhyInterruptDataRoutine InterruptData;
  PVOID InterruptContext;
  USHORT SendResourceCount;
  USHORT BulkInIrpCount;
  USHORT BulkInBufferSize;
  UCHAR OutChannel;
  UCHAR InChannel;  // 0 bulk, 1 isochronous (the current input when automatic)
  USHORT MaxDataRate;
  ULONG IsoNumPackets;
  USHORT InterruptIrpCount;
  USHORT InterruptBufferSize;

  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  UCHAR InterfaceNumbers[3];

  KSPIN_LOCK IsoRingLock;  // guards IsoRingPosition
  USHORT IsoRingPosition;
  UsbIsoRecord IsoRing[kIsoRingSize];

  // The count is lowered, and the last count's event set, under PendingIoLock, and the waiter
  // reads the count under it: a waiter that finds no I/O left may free the object, so the
  // completion that took the count to zero must be done with the event by then.
  KSPIN_LOCK PendingIoLock;
  volatile LONG PendingIoCount;
  KEVENT NoPendingIo;

  UCHAR Address[7];
  BOOLEAN AutomaticInput;
  // The line rate the current isochronous setting was chosen for.
  ULONG ChosenRate;
};

// ---- usbphy.cc ----
NTSTATUS UsbPhyStart(UsbPhy* phy);
// The URB in an internal device-control IRP, waited for without limit when pending.
NTSTATUS UsbPhySubmitUrbSynchronous(UsbPhy* phy, PURB urb);
NTSTATUS UsbPhyAbortPipe(UsbPhy* phy, UsbPipe* pipe);
NTSTATUS UsbPhyResetPipe(UsbPhy* phy, UsbPipe* pipe);
NTSTATUS UsbPhyGetBusInfo(UsbPhy* phy, USB_BUS_NOTIFICATION* information);
// Selects an alternate setting of interface 1 or 2 and takes its pipe handles.
NTSTATUS UsbPhySelectAlternate(UsbPhy* phy, UCHAR interface_index, UCHAR alternate);
void UsbPhyRaiseIo(UsbPhy* phy, UsbPipe* pipe);
void UsbPhyLowerIo(UsbPhy* phy, UsbPipe* pipe);
void UsbPhyWaitNoPendingIo(UsbPhy* phy);
// The whole adapter is treated as gone: state bit 0 and the driver-wide stopped flag, until the
// device starts again (a power-up or a new Initialize).
void UsbPhyFail(UsbPhy* phy);
// An error-class URB status (not a cancellation): the pipe stops and the PHY fails.
bool UsbPhyNoteError(UsbPhy* phy, UsbPipe* pipe, USBD_STATUS status);
bool UsbPhyStopped(UsbPhy* phy, UsbPipe* pipe);
// The driver-wide stopped flag, read as every writer writes it: with an interlocked operation.
inline bool UsbPhyDriverStopped(const UsbPhy* phy) {
  return InterlockedCompareExchange(&phy->Driver->Stopped, 0, 0) != 0;
}
// True when the IRP came back because its pipe was aborted.
bool UsbPhyCancelled(PIRP irp, PURB urb);

// ---- pipe resources (usbphy.cc) ----
// Allocates count resources, each with an IRP, a URB of urb_size bytes and, when buffer_size
// is not 0, a buffer of its own; all go on the free list.
NTSTATUS UsbPipeAllocate(UsbPhy* phy, UsbPipe* pipe, ULONG count, ULONG urb_size,
                         ULONG buffer_size, UsbTransferHandler handler);
void UsbPipeFree(UsbPipe* pipe);
UsbTransferResource* UsbPipeTake(UsbPipe* pipe);
void UsbPipeGive(UsbPipe* pipe, UsbTransferResource* resource);
// Gives the resource back and lowers the counts: the transfer is over and not resubmitted.
void UsbPipeRetire(UsbTransferResource* resource);
// Sends the resource's URB down. Returns what IoCallDriver returned; the pipe's handler runs
// exactly once for a transfer that was accepted, and a refused one is retired here.
NTSTATUS UsbPipeSubmit(UsbTransferResource* resource);
// Fills a resource's URB (and clears its buffer) for its next transfer.
using UsbTransferBuilder = void (*)(UsbPhy* phy, UsbTransferResource* resource);
// A bulk or interrupt IN transfer into the resource's whole buffer. The buffer is all zero for
// every transfer (what the last one wrote is cleared), so that bytes of an earlier one (an old
// CMV reply) are never taken for part of a short new one.
void UsbPipeBuildIn(UsbPhy* phy, UsbTransferResource* resource);
// The bytes a completed bulk or interrupt IN transfer put in the resource's buffer, never more
// than the buffer holds whatever length the lower driver reports.
ULONG UsbPipeReceivedLength(const UsbTransferResource* resource);
// An in pipe's start: reset, resources, stop flag cleared, every transfer submitted. With
// check_submissions a refused first submission stops the pipe and fails the start.
NTSTATUS UsbPipeStartIn(UsbPhy* phy, UsbPipe* pipe, ULONG count, ULONG urb_size, ULONG buffer_size,
                        UsbTransferHandler handler, UsbTransferBuilder build, bool check_submissions);
// True (and the resource retired) when a completed in-pipe transfer is not to go on: its pipe
// or the driver stopped, it was cancelled, or (errors_stop) its status is of the error class.
bool UsbPipeEnded(UsbTransferResource* resource, bool errors_stop);
// Builds and submits the resource's next transfer, then lowers the finished one's count.
void UsbPipeResubmit(UsbTransferResource* resource, UsbTransferBuilder build);
// Stops a pipe: stop flag, abort, wait for its transfers to drain, free its resources.
void UsbPipeStop(UsbPhy* phy, UsbPipe* pipe);
// Waits until none of the pipe's transfers is in flight; with abort_again the pipe is aborted
// again whenever a wait of 100 ms passes without that.
void UsbPipeWaitDrained(UsbPhy* phy, UsbPipe* pipe, bool abort_again);

// ---- pipe starts (usbbulk.cc, usbint.cc, usbidma.cc, usbisodown.cc) ----
NTSTATUS UsbPhyStartBulkIn(UsbPhy* phy);
NTSTATUS UsbPhyStartBulkOut(UsbPhy* phy);
NTSTATUS UsbPhyStartInterrupt(UsbPhy* phy);
NTSTATUS UsbPhyStartIdma(UsbPhy* phy);
NTSTATUS UsbPhyStartIso(UsbPhy* phy);
void UsbPhyFreeIsoRing(UsbPhy* phy);
// The packet size of an isochronous alternate setting (1-8); 0 for others.
USHORT UsbPhyIsoPacketSize(UCHAR alternate);

// ---- usbvendor.cc ----
NTSTATUS UsbPhyControlRequest(UsbPhy* phy, BOOLEAN out, UCHAR request, USHORT value,
                              USHORT index, PVOID data, ULONG length,
                              PULONG received = nullptr);
