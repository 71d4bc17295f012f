// Vendor requests on the default pipe, the controller firmware download, the FPGA transfer,
// and the power and rate changes that stop and restart the pipes.
#include <algorithm>
#include <cstring>

#include "driver/adapter/adapter_status.h"
#include "driver/usb/usbphy_internal.h"
#include "records/firmware_download.h"
#include "records/firmware_tables.h"

namespace {

constexpr UCHAR kRequestOut = 0;
constexpr UCHAR kRequestIn = 1;
constexpr USHORT kFpgaOperation = 14;
constexpr ULONG kFpgaPiece = 64;
constexpr USHORT kRevisionImageA = 0x4000;
constexpr ULONG kBandwidthReserve = 400;
constexpr LONGLONG kPollWaitStep = -10000LL * 500;  // 500 ms, relative

bool Allowed(USHORT operation, BOOLEAN* out) {
  switch (operation) {
    case 0:
    case 5:
    case 7:
      *out = FALSE;
      return true;
    case 1:
    case 3:
    case 4:
    case 14:
      *out = TRUE;
      return true;
    default:
      return false;
  }
}

// The adapter whose status bits the layer keeps; none before Initialize names it or after Halt.
ATMUSB_ADAPTER* Adapter(const UsbPhy* phy) { return phy->Driver->Adapter; }

// The bus reports what its devices take, which may be more than it has; then nothing is free
// (the difference would wrap to a huge free bandwidth).
ULONG FreeBandwidth(const USB_BUS_NOTIFICATION& bus) {
  return bus.ConsumedBandwidth > bus.TotalBandwidth ? 0 : bus.TotalBandwidth - bus.ConsumedBandwidth;
}

// Moves the input to bulk (alternate setting 0 of interface 2, interface 1 then at 1) or to
// isochronous (the given alternate setting, interface 1 at 0). The pipes are stopped first
// and each stop waits until its own aborted transfers have come back, so nothing is freed
// while the lower driver still holds it.
// A selection or a pipe start that fails (no memory for the transfers, the device refusing)
// leaves the modem's cells with nowhere to go: the PHY fails as on an error-class status, as a
// start that fails at Initialize fails the adapter, rather than running on with the input lost.
// The work items report no status, so the stopped driver is what tells of it.
void SwitchInput(UsbPhy* phy, UCHAR alternate2) {
  for (ULONG pipe : {kPipeIso, kPipeBulkIn, kPipeIdma, kPipeBulkOut}) UsbPipeStop(phy, &phy->Pipes[pipe]);
  NTSTATUS status = UsbPhySelectAlternate(phy, 2, alternate2);
  if (NT_SUCCESS(status)) {
    phy->InChannel = alternate2 != 0 ? 1 : 0;
    status = alternate2 != 0 ? UsbPhyStartIso(phy) : UsbPhyStartBulkIn(phy);
  }
  if (NT_SUCCESS(status)) status = UsbPhySelectAlternate(phy, 1, alternate2 == 0 ? 1 : 0);
  if (NT_SUCCESS(status)) status = UsbPhyStartIdma(phy);
  if (NT_SUCCESS(status)) status = UsbPhyStartBulkOut(phy);
  if (!NT_SUCCESS(status)) UsbPhyFail(phy);
}

// The power-up's starts, in their order, of the pipes the device has; the first failure ends
// them.
NTSTATUS StartPipesAtPowerUp(UsbPhy* phy) {
  struct PipeStart {
    ULONG pipe;
    NTSTATUS (*start)(UsbPhy*);
  };
  static constexpr PipeStart kStarts[] = {{kPipeInterrupt, UsbPhyStartInterrupt},
                                          {kPipeBulkIn, UsbPhyStartBulkIn},
                                          {kPipeBulkOut, UsbPhyStartBulkOut},
                                          {kPipeIdma, UsbPhyStartIdma},
                                          {kPipeIso, UsbPhyStartIso}};
  for (const PipeStart& start : kStarts) {
    if (phy->Pipes[start.pipe].Handle == nullptr) continue;
    NTSTATUS status = start.start(phy);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

void RateChange(UsbPhy* phy) {
  USB_BUS_NOTIFICATION bus{};
  if (!NT_SUCCESS(UsbPhyGetBusInfo(phy, &bus))) return;
  ULONG wanted = phy->ChosenRate / 1000 + 1;
  bool isochronous;
  if (phy->AutomaticInput) {
    if (ATMUSB_ADAPTER* adapter = Adapter(phy)) AtmUsbClearLowBandwidthFlag(adapter);
    if (bus.ConsumedBandwidth == 0) return;
    if (bus.ConsumedBandwidth > bus.TotalBandwidth) {
      isochronous = false;
    } else {
      ULONG free = FreeBandwidth(bus);
      if (free > kBandwidthReserve) free -= kBandwidthReserve;
      isochronous = free / 1000 >= wanted;
      if (ATMUSB_ADAPTER* adapter = Adapter(phy)) {
        if (isochronous) {
          AtmUsbClearRateOverflowFlag(adapter);
        } else {
          AtmUsbSetRateOverflowFlag(adapter);
        }
      }
    }
    if (!isochronous && phy->InChannel == 0) return;
  } else {
    if (phy->InChannel == 0) return;
    isochronous = true;
  }
  SwitchInput(phy, isochronous ? static_cast<UCHAR>(std::min<ULONG>(wanted, 8)) : 0);
}

}  // namespace

// ---- vendor requests ----

NTSTATUS UsbPhyControlRequest(UsbPhy* phy, BOOLEAN out, UCHAR request, USHORT value, USHORT index, PVOID data,
                              ULONG length, PULONG received) {
  URB urb{};
  ULONG flags = out ? USBD_TRANSFER_DIRECTION_OUT : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                        request, value, index, length != 0 ? data : nullptr, nullptr, length, nullptr);
  NTSTATUS status = UsbPhySubmitUrbSynchronous(phy, &urb);
  if (received != nullptr) {
    *received = std::min(urb.UrbControlVendorClassRequest.TransferBufferLength, length);
  }
  return status;
}

NTSTATUS UsbPhyVendorRequestEx(UsbPhy* phy, BOOLEAN out, USHORT value, USHORT index, UsbBufferRecord* buffer) {
  if (phy == nullptr || InterlockedCompareExchange(&phy->State, 0, 0) != 0) return STATUS_UNSUCCESSFUL;
  PVOID data = buffer != nullptr ? buffer->Data : nullptr;
  ULONG length = buffer != nullptr && data != nullptr ? buffer->Length : 0;
  ULONG received = 0;
  NTSTATUS status =
      UsbPhyControlRequest(phy, out, out ? kRequestOut : kRequestIn, value, index, data, length, &received);
  if (!out && length != 0) buffer->Length = received;
  return status;
}

NTSTATUS UsbPhyVendorRequest(UsbPhy* phy, USHORT operation, USHORT index, UsbBufferRecord* buffer) {
  BOOLEAN out = FALSE;
  if (!Allowed(operation, &out)) return STATUS_UNSUCCESSFUL;
  return UsbPhyVendorRequestEx(phy, out, operation, index, buffer);
}

// ---- controller firmware ----

NTSTATUS UsbPhyDownloadFirmware(UsbPhy* phy) {
  auto write = [phy](USHORT address, UCHAR* data, ULONG length) {
    return UsbPhyControlRequest(phy, TRUE, kFirmwareLoadRequest, address, 0, data, length);
  };
  WriteCpucs(write, 1);
  bool image_a = (phy->Driver->DeviceRevision & kRevisionImageA) != 0;
  const FIRMWARE_RECORD* records = image_a ? g_UsbFirmwareImageA : g_UsbFirmwareImageB;
  ULONG count = image_a ? g_UsbFirmwareImageACount : g_UsbFirmwareImageBCount;
  return DownloadFirmwareImage(records, count, write);
}

NTSTATUS UsbPhyDownloadFpga(UsbPhy* phy, const UCHAR* image, ULONG length) {
  if (image == nullptr || length == 0) return STATUS_SUCCESS;
  UCHAR piece[kFpgaPiece];
  // Single pieces are not checked: the end request tells the modem to take what came.
  for (ULONG offset = 0; offset < length; offset += kFpgaPiece) {
    ULONG size = std::min(kFpgaPiece, length - offset);
    std::memcpy(piece, image + offset, size);
    UsbBufferRecord record{piece, size};
    UsbPhyVendorRequest(phy, kFpgaOperation, 0, &record);
  }
  return UsbPhyVendorRequest(phy, kFpgaOperation, 1, nullptr);
}

// ---- power and rate ----

// The changes below run in the caller's thread. Their callers (the set-power request and the
// line-poll work item) already run at PASSIVE_LEVEL, and the kernel has one worker thread:
// queueing a work item from a work item and waiting for it would wait for ever.
void UsbPhySetPower(UsbPhy* phy, ULONG device_state, const UCHAR* fpga_image, ULONG fpga_length) {
  if (phy == nullptr) return;
  if (device_state == PowerDeviceD3) {
    LARGE_INTEGER step;
    step.QuadPart = kPollWaitStep;
    while (InterlockedCompareExchange(&phy->Driver->PollRunning, 0, 0) != 0)
      KeDelayExecutionThread(KernelMode, FALSE, &step);
    phy->Driver->DevicePower = PowerDeviceD3;
    for (ULONG pipe : {kPipeInterrupt, kPipeBulkOut, kPipeBulkIn, kPipeIdma, kPipeIso})
      UsbPipeStop(phy, &phy->Pipes[pipe]);
    UsbPhyWaitNoPendingIo(phy);
  } else if (device_state == PowerDeviceD0) {
    phy->Driver->DevicePower = PowerDeviceD0;
    // A device that comes back works again: no other path clears the failed bit, and vendor
    // requests refuse everything while it is set.
    InterlockedExchange(&phy->Driver->Stopped, 0);
    __atomic_fetch_and(&phy->State, ~kUsbPhyStateFailed, __ATOMIC_SEQ_CST);
    // A pipe that does not start again fails the device, as it would have failed its start at
    // Initialize: the driver stays stopped until the device is started anew, where it ran on
    // before with the modem's cells or messages lost.
    if (!NT_SUCCESS(StartPipesAtPowerUp(phy))) {
      UsbPhyFail(phy);
      return;
    }
    UsbPhyDownloadFpga(phy, fpga_image, fpga_length);
  }
}

void UsbPhySetIsoRate(UsbPhy* phy, ULONG line_rate_kbps) {
  if (phy == nullptr) return;
  if (!phy->AutomaticInput && line_rate_kbps / 1000 == phy->ChosenRate / 1000) return;
  phy->ChosenRate = line_rate_kbps;
  RateChange(phy);
}

void UsbPhyRefreshPipes(UsbPhy* phy) {
  if (phy == nullptr) return;
  UsbPipe* out = &phy->Pipes[kPipeBulkOut];
  UsbPhyAbortPipe(phy, out);
  UsbPhyResetPipe(phy, out);
  InterlockedExchange(&out->Stopped, 0);
  if (phy->AutomaticInput) {
    USB_BUS_NOTIFICATION bus{};
    if (NT_SUCCESS(UsbPhyGetBusInfo(phy, &bus)))
      if (ATMUSB_ADAPTER* adapter = Adapter(phy)) AtmUsbCheckBusBandwidth(adapter, FreeBandwidth(bus));
    phy->ChosenRate = 0;
  }
  if (phy->InChannel == 1) SwitchInput(phy, 0);
}
