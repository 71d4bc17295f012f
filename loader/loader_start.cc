// The start of a device: the descriptor read, the image choice and the download.
#include <cstring>

#include "loader/loader.h"
#include "loader/loader_images.h"
#include "platform/kernel/usb/usb.h"
#include "records/firmware_download.h"
#include "records/internal_request.h"

namespace {

constexpr UCHAR kBlankClass = 0xFF;
constexpr LONGLONG kMillisecond = 10000;  // in 100 ns units

// The driver-wide revision (a LONG, so that interlocked operations can set it once).
LONG g_Revision = 0;

PVOID Allocate(SIZE_T size) { return ExAllocatePoolWithTag(NonPagedPool, size, kLoaderPoolTag); }

void Release(PVOID block, SIZE_T size) {
  if (block == nullptr) return;
  std::memset(block, 0, size);
  ExFreePoolWithTag(block, kLoaderPoolTag);
}

// The whole descriptor or nothing: it is the device's word, and a short one is refused like an
// unreadable one, so that nothing past what came is ever looked at.
NTSTATUS ReadDeviceDescriptor(PDEVICE_OBJECT lower, USB_DEVICE_DESCRIPTOR* descriptor) {
  auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               descriptor, nullptr, sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
  NTSTATUS status = LoaderSubmitUrbSynchronous(lower, urb);
  ULONG received = urb->UrbControlDescriptorRequest.TransferBufferLength;
  Release(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  return NT_SUCCESS(status) && received >= sizeof(USB_DEVICE_DESCRIPTOR) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// CPUCS := 1, the image chosen by the driver-wide revision, then the download of the drivers'
// sequence. Its own status is not used: the start succeeds whether or not the controller took
// the image, since the modem it comes back as is a new device for a network driver.
void Download(PDEVICE_OBJECT lower) {
  auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)));
  if (urb == nullptr) return;
  auto write = [lower, urb](USHORT address, UCHAR* data, ULONG length) {
    std::memset(urb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0, kFirmwareLoadRequest, address, 0, data, nullptr, length,
                          nullptr);
    return LoaderSubmitUrbSynchronous(lower, urb);
  };
  WriteCpucs(write, 1);
  LoaderImage image = LoaderChooseImage(LoaderRevision());
  DownloadFirmwareImage(image.Records, image.Count, write);
  Release(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
}

}  // namespace

USHORT LoaderRevision() { return static_cast<USHORT>(InterlockedCompareExchange(&g_Revision, 0, 0)); }

void LoaderResetRevision() { InterlockedExchange(&g_Revision, 0); }

NTSTATUS LoaderSubmitUrbSynchronous(PDEVICE_OBJECT lower, PURB urb) {
  return UrbRequestStatus(SendInternalRequestAndWait(lower, IOCTL_INTERNAL_USB_SUBMIT_URB, urb), *urb);
}

NTSTATUS LoaderStartDevice(LOADER_DEVICE_EXTENSION* extension) {
  auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(Allocate(sizeof(USB_DEVICE_DESCRIPTOR)));
  if (descriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PDEVICE_OBJECT lower = extension->LowerDeviceObject;
  NTSTATUS status = ReadDeviceDescriptor(lower, descriptor);
  if (!NT_SUCCESS(status)) {
    Release(descriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    return STATUS_UNSUCCESSFUL;
  }
  // The first descriptor since the driver was loaded chooses the image of every later device,
  // as long as the driver stays loaded; the network drivers keep their revision the same way.
  InterlockedCompareExchange(&g_Revision, descriptor->bcdDevice.value(), 0);
  if (descriptor->bDeviceClass == kBlankClass && descriptor->bDeviceSubClass == kBlankClass &&
      descriptor->bDeviceProtocol == kBlankClass) {
    Download(lower);
    // The controller's program starts and takes the device off the bus; give it the time.
    LARGE_INTEGER pause;
    pause.QuadPart = -100 * kMillisecond;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  Release(descriptor, sizeof(USB_DEVICE_DESCRIPTOR));
  return STATUS_SUCCESS;
}
