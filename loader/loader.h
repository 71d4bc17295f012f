#pragma once

// The firmware loader: a WDM function driver for the modem's blank USB controller. When its
// device starts it reads the device descriptor and, for a blank controller (class, subclass and
// protocol FF), downloads one of the images it carries and lets the controller's CPU run; the
// controller then leaves the bus and comes back as the modem, a new device that a network
// driver serves. It has no user interface, no control requests and no registry values.

#include "platform/kernel/executive.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/usb/usb.h"

inline constexpr ULONG kLoaderPoolTag = velarion::kernel::PoolTag("Wdm ");

struct LOADER_DEVICE_EXTENSION {
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;  // from attaching to the stack
  // Requests inside the driver, plus 1 for the device itself until its removal; changed with
  // interlocked operations.
  LONG PendingRequests;
  KEVENT RemoveEvent;  // set when PendingRequests falls to 0
  // Set when IRP_MN_REMOVE_DEVICE began; read and written with interlocked operations, since
  // requests arrive on other threads than the removal's.
  LONG RemovePending;
};

NTSTATUS LoaderDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path);
void LoaderUnload(PDRIVER_OBJECT driver_object);
NTSTATUS LoaderAddDevice(PDRIVER_OBJECT driver_object, PDEVICE_OBJECT physical_device_object);
// IRP_MJ_PNP, IRP_MJ_POWER and IRP_MJ_SYSTEM_CONTROL.
NTSTATUS LoaderDispatchPnp(PDEVICE_OBJECT device_object, PIRP irp);

// The start of a device whose lower drivers have started: the descriptor read and, for a
// blank controller, the download.
NTSTATUS LoaderStartDevice(LOADER_DEVICE_EXTENSION* extension);
// IOCTL_INTERNAL_USB_SUBMIT_URB to the lower device, waited for when pending.
NTSTATUS LoaderSubmitUrbSynchronous(PDEVICE_OBJECT lower, PURB urb);

// The driver-wide revision: the bcdDevice of the first device descriptor read since the driver
// was loaded (0 until then).
USHORT LoaderRevision();
// Forgets it: a driver entry starts with none, as a fresh load of the module would.
void LoaderResetRevision();
