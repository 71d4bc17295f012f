// The loader's driver entry, AddDevice and its one dispatch routine for Plug and Play, power
// and system-control requests.
#include "loader/loader.h"

namespace {

LOADER_DEVICE_EXTENSION* ExtensionOf(PDEVICE_OBJECT device) {
  return static_cast<LOADER_DEVICE_EXTENSION*>(device->DeviceExtension);
}

// LoaderDispatchPnp takes a count on entry and each path gives it back once, so RemoveDevice can
// tell when no dispatch call is still using the extension.
void RaiseCount(LOADER_DEVICE_EXTENSION* extension) { InterlockedIncrement(&extension->PendingRequests); }

void LowerCount(LOADER_DEVICE_EXTENSION* extension) {
  // The device's own count keeps this above 0 between requests; only after RemoveDevice gives that
  // one up can the event be set.
  if (InterlockedDecrement(&extension->PendingRequests) == 0)
    KeSetEvent(&extension->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The status comes from the parameter because the IRP may already be freed once it is completed.
  return status;
}

NTSTATUS PassDown(LOADER_DEVICE_EXTENSION* extension, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(extension->LowerDeviceObject, irp);
}

NTSTATUS SignalForwarded(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops the completion here, so the IRP stays with this driver until ForwardAndWait's caller
  // completes it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and takes it back when the lower drivers are done with it; the
// caller completes it.
NTSTATUS ForwardAndWait(LOADER_DEVICE_EXTENSION* extension, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUEs call the routine on success, error and cancellation alike; otherwise the wait
  // below could last forever.
  IoSetCompletionRoutine(irp, SignalForwarded, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(extension->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // IoCallDriver returned only STATUS_PENDING, so the final result has to be read from the IRP.
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS StartDevice(LOADER_DEVICE_EXTENSION* extension, PIRP irp) {
  NTSTATUS status = ForwardAndWait(extension, irp);
  // The download talks to the device, so it waits until the lower drivers have started it; their
  // failure is returned unchanged.
  if (NT_SUCCESS(status)) status = LoaderStartDevice(extension);
  return Complete(irp, status);
}

// The removal waits for every request still inside the driver, which the count tells, before
// the device goes; requests that come meanwhile are refused at the door.
NTSTATUS RemoveDevice(PDEVICE_OBJECT device, LOADER_DEVICE_EXTENSION* extension, PIRP irp) {
  // Set before the counts are dropped, so that requests arriving from here on are turned away and
  // the wait can end.
  InterlockedExchange(&extension->RemovePending, 1);
  LowerCount(extension);  // this request's
  // With no other request inside, the count goes from 2 to 1 to 0 here; with one more it stops at
  // 1, and that request's LowerCount sets the event.
  LowerCount(extension);  // the device's own
  KeWaitForSingleObject(&extension->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
  // Kept in a local for the detach, which comes after the IRP has gone down and before the
  // extension is freed with the device.
  PDEVICE_OBJECT lower = extension->LowerDeviceObject;
  NTSTATUS status = PassDown(extension, irp);
  IoDetachDevice(lower);
  IoDeleteDevice(device);
  return status;
}

// The device may leave without warning: the controller does so after every download.
NTSTATUS QueryCapabilities(LOADER_DEVICE_EXTENSION* extension, PIRP irp) {
  DEVICE_CAPABILITIES* capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
  if (capabilities == nullptr || capabilities->Version == 0) return PassDown(extension, irp);
  NTSTATUS status = ForwardAndWait(extension, irp);
  // Set on the way back up, so that the lower drivers cannot overwrite it when they fill in the
  // structure.
  if (NT_SUCCESS(status)) capabilities->SurpriseRemovalOK = 1;
  return Complete(irp, status);
}

}  // namespace

NTSTATUS LoaderDispatchPnp(PDEVICE_OBJECT device_object, PIRP irp) {
  LOADER_DEVICE_EXTENSION* extension = ExtensionOf(device_object);
  // Counted before the flag is read: in the other order a removal could begin between the two
  // steps, see no request inside and delete the device under this one.
  RaiseCount(extension);
  // Exchanging 0 for 0 changes nothing; it is an interlocked read of the flag.
  if (InterlockedCompareExchange(&extension->RemovePending, 0, 0) != 0) {
    LowerCount(extension);
    return Complete(irp, STATUS_DELETE_PENDING);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  switch (stack->MajorFunction) {
    case IRP_MJ_POWER:
      // Has to run while the IRP's current stack location is still this driver's, so before the
      // skip.
      PoStartNextPowerIrp(irp);
      IoSkipCurrentIrpStackLocation(irp);
      status = PoCallDriver(extension->LowerDeviceObject, irp);
      break;
    case IRP_MJ_PNP:
      switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
          status = StartDevice(extension, irp);
          break;
        case IRP_MN_REMOVE_DEVICE:
          // Returns directly, since RemoveDevice has already given back this request's count and
          // freed the extension that LowerCount below would touch.
          return RemoveDevice(device_object, extension, irp);
        case IRP_MN_QUERY_CAPABILITIES:
          status = QueryCapabilities(extension, irp);
          break;
        default:
          status = PassDown(extension, irp);
          break;
      }
      break;
    default:  // IRP_MJ_SYSTEM_CONTROL
      status = PassDown(extension, irp);
      break;
  }
  LowerCount(extension);
  return status;
}

NTSTATUS LoaderAddDevice(PDRIVER_OBJECT driver_object, PDEVICE_OBJECT physical_device_object) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver_object, sizeof(LOADER_DEVICE_EXTENSION), nullptr, FILE_DEVICE_UNKNOWN,
                                   0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  device->Flags |= DO_DIRECT_IO;
  LOADER_DEVICE_EXTENSION* extension = ExtensionOf(device);
  extension->PhysicalDeviceObject = physical_device_object;
  extension->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, physical_device_object);
  // Without a stack to sit on, every later request would go to no device.
  if (extension->LowerDeviceObject == nullptr) {
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  // The device's own count, held until RemoveDevice. RemovePending starts at 0 because
  // IoCreateDevice zeroes the extension.
  extension->PendingRequests = 1;
  KeInitializeEvent(&extension->RemoveEvent, NotificationEvent, FALSE);
  return STATUS_SUCCESS;
}

// Nothing to free: each device is deleted by its own removal.
void LoaderUnload(PDRIVER_OBJECT) {}

NTSTATUS LoaderDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING) {
  LoaderResetRevision();
  driver_object->DriverUnload = LoaderUnload;
  driver_object->MajorFunction[IRP_MJ_PNP] = LoaderDispatchPnp;
  driver_object->MajorFunction[IRP_MJ_POWER] = LoaderDispatchPnp;
  driver_object->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = LoaderDispatchPnp;
  driver_object->DriverExtension->AddDevice = LoaderAddDevice;
  return STATUS_SUCCESS;
}
