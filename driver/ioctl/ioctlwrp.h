#pragma once

// The driver's control device, \Device\CvlUsbAdsl with the link \DosDevices\CvlUsbAdsl,
// through which the utility reads the driver's state and drives the modem. Created once at
// driver load, deleted at Halt unless a Plug and Play stop is in progress.

#include "platform/kernel/io.h"
#include "platform/kernel/ndis.h"

NTSTATUS IoctlCreateControlDevice(PDRIVER_OBJECT driver_object);
void IoctlDeleteControlDevice();
void IoctlSetWrapperHandle(NDIS_HANDLE wrapper_handle);
NTSTATUS IoctlDispatch(PDEVICE_OBJECT device_object, PIRP irp);
