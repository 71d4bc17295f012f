// Device descriptors of any length and content answered to the loader's start, by a bus of the
// fuzz target's own that takes every other request. The start must fail when fewer than 18
// bytes came and succeed otherwise; only a descriptor whose class, subclass and protocol are
// FF may get 0xA0 writes; and once the device is removed and the driver unloaded nothing of
// the loader's may remain. The rest of the buffer after what came is filled with FF, so that
// a start that read past the answer would take a short descriptor for a blank controller.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "loader/loader.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb.h"
#include "fuzz/fuzz_kernel.h"

namespace {

namespace kernel = velarion::kernel;

struct Answer {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int writes = 0;
};
Answer g_answer;

NTSTATUS Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) return Finish(irp, STATUS_SUCCESS);
  auto* urb = static_cast<URB*>(stack->Parameters.Others.Argument1);
  if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
    auto& request = urb->UrbControlDescriptorRequest;
    auto* buffer = static_cast<std::uint8_t*>(request.TransferBuffer);
    std::size_t given = std::min<std::size_t>(g_answer.size, request.TransferBufferLength);
    std::memcpy(buffer, g_answer.data, given);
    std::memset(buffer + given, 0xFF, request.TransferBufferLength - given);
    request.TransferBufferLength = static_cast<ULONG>(given);
  } else {
    ++g_answer.writes;
  }
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return Finish(irp, STATUS_SUCCESS);
}

struct Environment {
  fuzz_kernel::FuzzKernel machine{"loader-descriptor-fuzz"};
  PDRIVER_OBJECT bus = kernel::CreateBusDriver("fuzz usb", BusDispatch);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* environment = new Environment;
  kernel::Kernel& kernel = kernel::Kernel::Current();
  std::size_t blocks = kernel.pool().outstanding();
  g_answer = Answer{data, size, 0};

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT loader = kernel.io().LoadDriver("cvlldr", LoaderDriverEntry, &status);
  PDEVICE_OBJECT pdo = nullptr;
  if (loader == nullptr || kernel::CreatePdo(environment->bus, 0, &pdo) != STATUS_SUCCESS) std::abort();
  status = kernel::PresentDevice(pdo, loader);
  bool whole = size >= sizeof(USB_DEVICE_DESCRIPTOR);
  if (NT_SUCCESS(status) != whole) std::abort();
  bool blank = whole && data[4] == 0xFF && data[5] == 0xFF && data[6] == 0xFF;
  if ((g_answer.writes != 0) != blank) std::abort();
  if (kernel::RemoveDevice(pdo, kernel::Removal::Surprise) != STATUS_SUCCESS) std::abort();
  if (loader->DeviceObject != nullptr) std::abort();
  kernel.io().UnloadDriver(loader);
  if (kernel.pool().outstanding() != blocks || !kernel.verifier().Take().empty()) std::abort();
  return 0;
}
