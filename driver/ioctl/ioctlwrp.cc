#include "driver/ioctl/ioctlwrp.h"

#include "driver/adapter/driver_globals.h"

namespace {

const char16_t kDeviceName[] = u"\\Device\\CvlUsbAdsl";
const char16_t kLinkName[] = u"\\DosDevices\\CvlUsbAdsl";

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

NTSTATUS IoctlCreateControlDevice(PDRIVER_OBJECT driver_object) {
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_CLEANUP,
                      IRP_MJ_DEVICE_CONTROL}) {
    driver_object->MajorFunction[major] = IoctlDispatch;
  }
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, kDeviceName);
  RtlInitUnicodeString(&link, kLinkName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver_object, 0, &name, FILE_DEVICE_UNKNOWN, 0, TRUE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  g_Driver.ControlDevice = device;
  g_Driver.ControlOpenCount = 0;
  return STATUS_SUCCESS;
}

void IoctlDeleteControlDevice() {
  if (g_Driver.PnpStopping || g_Driver.ControlDevice == nullptr) return;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g_Driver.ControlDevice);
  g_Driver.ControlDevice = nullptr;
}

void IoctlSetWrapperHandle(NDIS_HANDLE wrapper_handle) { g_Driver.WrapperHandle = wrapper_handle; }

NTSTATUS IoctlDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      // Halt sets the stopped flag first, so that no new handle appears while it waits for the
      // open ones to close.
      if (g_Driver.Stopped) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
      InterlockedIncrement(&g_Driver.ControlOpenCount);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      InterlockedDecrement(&g_Driver.ControlOpenCount);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      // FIXME: the private requests.
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    default:
      return Complete(irp, STATUS_SUCCESS, 0);
  }
}
