#include "driver/usb/dsp_boot.h"

#include "driver/adapter/adapter_status.h"
#include "driver/usb/usbphy.h"

namespace {

constexpr NTSTATUS kIdmaWritten = 0;
constexpr NTSTATUS kIdmaStillInFlight = 2;

// The IDMA write answers 0 for a buffer written and small positive codes otherwise, which
// would pass for success as NTSTATUS values: every other answer is a failure here. A write
// still in flight after its wait keeps the buffer (a header on this stack, or a table buffer
// that Halt frees), so nothing goes on until the pipe has no write left.
NTSTATUS IdmaSend(ATMUSB_ADAPTER* adapter, const UCHAR* data, ULONG length) {
  UsbBufferRecord record{const_cast<UCHAR*>(data), length};
  NTSTATUS result = UsbPhyIdmaWrite(adapter->UsbPhyHandle, &record);
  if (result == kIdmaStillInFlight) UsbPhyIdmaWaitForWrites(adapter->UsbPhyHandle);
  return result == kIdmaWritten ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Every write has a header of its own, so a boot and a requested block never share one while a
// transfer that uses it may still be running.
NTSTATUS IdmaSendHeader(ATMUSB_ADAPTER* adapter, USHORT memory_word, ULONG length, USHORT control,
                        USHORT request, USHORT last) {
  IDMA_HEADER header;
  header.Signature = kIdmaSignature;
  header.Address = static_cast<USHORT>(memory_word & (kDspAddressMask | kDspDataMemory));
  header.Length = static_cast<USHORT>(length);
  header.Control = control;
  header.PageRequest = request;
  header.Last = last;
  return IdmaSend(adapter, reinterpret_cast<const UCHAR*>(&header), sizeof header);
}

// A section of a requested block: its header, then its data in writes of 8192 bytes and the
// remainder (an empty write when there is none).
NTSTATUS SendSection(ATMUSB_ADAPTER* adapter, USHORT memory_word, const UCHAR* data, ULONG length,
                     USHORT request_bits, USHORT last) {
  NTSTATUS status = IdmaSendHeader(adapter, memory_word, length, kIdmaControl | request_bits, request_bits, last);
  ULONG at = 0;
  while (NT_SUCCESS(status) && length - at >= kIdmaPieceSize) {
    status = IdmaSend(adapter, data + at, kIdmaPieceSize);
    at += kIdmaPieceSize;
  }
  if (NT_SUCCESS(status)) status = IdmaSend(adapter, data + at, length - at);
  return status;
}

}  // namespace

UCHAR DspBootTimeUnits(LARGE_INTEGER start, LARGE_INTEGER end) {
  if (start.u.HighPart != end.u.HighPart) return 255;
  ULONG elapsed = end.u.LowPart - start.u.LowPart;
  ULONG units = elapsed >> 12;
  return units > 255 ? 255 : static_cast<UCHAR>(units);
}

NTSTATUS DspIdmaBoot(ATMUSB_ADAPTER* adapter) {
  DspImage& dsp = adapter->Image;
  LARGE_INTEGER start;
  KeQuerySystemTime(&start);
  const UCHAR* held_back = nullptr;
  for (ULONG i = 0; i < dsp.PageCount; ++i) {
    const DSP_PAGE_ENTRY& page = dsp.Pages[i];
    USHORT memory_word = page.MemoryWord;
    const UCHAR* data = page.Data;
    ULONG length = page.Length;
    // The program word at address 0 starts the DSP, so it goes last, after the final header.
    if (memory_word == 0 && length >= 3) {
      held_back = page.Data;
      memory_word = 1;
      data += 3;
      length -= 3;
    }
    NTSTATUS status = IdmaSendHeader(adapter, memory_word, length, kIdmaControl, 0, 0);
    if (NT_SUCCESS(status)) status = IdmaSend(adapter, data, length);
    if (!NT_SUCCESS(status)) return status;
  }
  NTSTATUS status = IdmaSendHeader(adapter, 0, 3, kIdmaControl, 0, 1);
  if (NT_SUCCESS(status) && held_back != nullptr) status = IdmaSend(adapter, held_back, 3);
  if (!NT_SUCCESS(status)) return status;

  LARGE_INTEGER end;
  KeQuerySystemTime(&end);
  UCHAR units = DspBootTimeUnits(start, end);
  UCHAR previous = DspGetBootTime(adapter);
  DspSetBootTime(adapter, units);
  if (units > kBootTimeLowBandwidth && previous != 0) {
    AtmUsbSetLowBandwidthFlag(adapter);
  } else {
    AtmUsbClearLowBandwidthFlag(adapter);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DspSendSwapPage(ATMUSB_ADAPTER* adapter, ULONG block, ULONG request_bits) {
  DspImage& dsp = adapter->Image;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (block != 0 && block <= dsp.BlockCount && (request_bits & ~kSwapPageRequestBits) == 0) {
    const DSP_BLOCK_ENTRY& entry = dsp.Blocks[block - 1];
    USHORT bits = static_cast<USHORT>(request_bits);
    status = SendSection(adapter, entry.MemoryWord, entry.Data, entry.Length, bits, entry.Type == 1 ? 1 : 0);
    if (NT_SUCCESS(status) && entry.Type == 2) {
      status = SendSection(adapter, entry.SecondMemoryWord, entry.SecondData, entry.SecondLength, bits, 1);
    }
  }
  InterlockedExchange(&dsp.PageTransfer, 0);
  // After Halt has cancelled the poll it must not be set again.
  if (!DriverStopped() && adapter->TimersInitialised) CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, 500);
  return status;
}
