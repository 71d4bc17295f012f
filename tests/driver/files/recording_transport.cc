/*
 * Defines three UsbPhy functions under their global names, so driver code linked with it ends up
 * in one shared record that tests configure and inspect.
 */
#include "tests/driver/files/recording_transport.h"

#include <chrono>

#include "driver/usb/usbphy.h"
#include "platform/kernel/executive.h"

namespace velarion::testing {

RecordingTransport& Transport() {
  static RecordingTransport transport;
  return transport;
}

}  // namespace velarion::testing

using velarion::testing::Transport;

NTSTATUS UsbPhyIdmaWrite(UsbPhy*, UsbBufferRecord* buffer) {
  auto& transport = Transport();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(transport.write_time).count();
  // Whole microseconds only: a shorter write_time is cut to zero and causes no stall.
  if (micros > 0) KeStallExecutionProcessor(static_cast<ULONG>(micros));
  // Taken before the write is added, so fail_write 0 means the first write. A failing write is
  // recorded too.
  long index = static_cast<long>(transport.idma_writes.size());
  const auto* bytes = static_cast<const std::uint8_t*>(buffer->Data);
  transport.idma_writes.emplace_back(bytes, bytes + buffer->Length);
  return index == transport.fail_write ? transport.failure : STATUS_SUCCESS;
}

void UsbPhyIdmaWaitForWrites(UsbPhy*) { ++Transport().drain_waits; }

NTSTATUS UsbPhyDownloadFpga(UsbPhy*, const UCHAR* image, ULONG length) {
  Transport().fpga_downloads.emplace_back(image, image + length);
  return STATUS_SUCCESS;
}
