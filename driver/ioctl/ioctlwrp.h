#pragma once

// The driver's control device, \Device\CvlUsbAdsl with the link \DosDevices\CvlUsbAdsl,
// through which the utility reads the driver's state and drives the modem. Created once at
// driver load, deleted at Halt unless a Plug and Play stop is in progress. Its records and
// codes are in records/control_records.h.
//
// Whoever opens the device may reset the line, write DSP memory and send any vendor request in
// either direction; the kernel host serves it on an owner-only socket, so those functions are
// the owner's alone.

#include "platform/kernel/io/io.h"
#include "platform/kernel/ndis/ndis.h"
#include "records/cmv.h"

struct ATMUSB_ADAPTER;

NTSTATUS IoctlCreateControlDevice(PDRIVER_OBJECT driver_object);
void IoctlDeleteControlDevice();
void IoctlSetWrapperHandle(NDIS_HANDLE wrapper_handle);
NTSTATUS IoctlDispatch(PDEVICE_OBJECT device_object, PIRP irp);

// The line state machine's CompleteUserCmv hook (LineHooks): completes the pending user CMV
// with the 16 reply bytes at bytes 15-30 and status 0, or with status 7 when reply is null.
void IoctlCompleteUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* reply, BOOLEAN success);
// Completes a kept user request from the driver's 264-byte copy of it, and frees the copy.
void IoctlCompletePendedRequest(PUCHAR pended_copy);
