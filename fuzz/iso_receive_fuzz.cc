// The isochronous input's packet descriptors as the lower driver fills them in, with any offset,
// length and status, over a transfer of any of the modem's packet sizes and packet counts. What
// goes up must be exactly the good packets in order (judged here in 64-bit arithmetic, where no
// sum wraps): a packet with a status below the error range, a length of 1 to the packet size,
// lying inside the transfer and fitting what is left of the record; and nothing may be read
// outside the transfer or written outside the record (the buffers are exactly sized).
//
// Input: the alternate setting's byte (bits 0-2) and the packet count's (1-32), then twelve
// bytes for each packet (offset, length, status, little-endian), then the transfer's bytes,
// repeated to fill it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/usb/usbparse.h"
#include "platform/core/byte_order.h"

namespace {

// Bytes per packet of the input interface's alternate settings 1-8: whole 53-byte cells.
constexpr ULONG kPacketSizes[8] = {159, 265, 424, 530, 636, 795, 901, 1007};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ULONG packet_size = kPacketSizes[data[0] & 7];
  const ULONG count = data[1] % 32 + 1;
  data += 2;
  size -= 2;
  if (size < count * 12) return 0;
  std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets(count);
  for (ULONG i = 0; i < count; ++i) {
    packets[i].Offset = velarion::core::LoadLe32(data + 12 * i);
    packets[i].Length = velarion::core::LoadLe32(data + 12 * i + 4);
    packets[i].Status = static_cast<USBD_STATUS>(velarion::core::LoadLe32(data + 12 * i + 8));
  }
  data += count * 12;
  size -= count * 12;
  const ULONG transfer_size = packet_size * count;
  auto transfer = std::make_unique<UCHAR[]>(transfer_size);
  for (ULONG i = 0; i < transfer_size; ++i) transfer[i] = size != 0 ? data[i % size] : static_cast<UCHAR>(i);
  auto out = std::make_unique<UCHAR[]>(transfer_size);

  const ULONG written = UsbPhyGatherIsoPackets(packets.data(), count, transfer.get(), transfer_size, packet_size,
                                               out.get(), transfer_size);

  std::vector<UCHAR> expected;
  for (const USBD_ISO_PACKET_DESCRIPTOR& packet : packets) {
    const std::uint64_t offset = packet.Offset, length = packet.Length;
    if ((static_cast<std::uint32_t>(packet.Status) >> 24) >= 0x10 || length == 0 || length > packet_size ||
        offset + length > transfer_size || expected.size() + length > transfer_size) {
      continue;
    }
    expected.insert(expected.end(), transfer.get() + offset, transfer.get() + offset + length);
  }
  if (written != expected.size() || (written != 0 && std::memcmp(out.get(), expected.data(), written) != 0))
    std::abort();
  return 0;
}
