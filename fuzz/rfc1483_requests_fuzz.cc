// Queries and sets of the Ethernet adapter with buffers of any length and content: every
// identifier it claims, the power and lookahead ones, and unknown ones. The buffer is exactly as
// long as stated, so a read or write past it is caught; an answer never claims more than the
// buffer holds, a refusal for length names a need larger than what was given, and a refused
// filter or multicast list leaves the one before in place.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/lan/rfc1483.h"
#include "fuzz/discard_phy.h"
#include "fuzz/lan_adapter.h"
#include "platform/kernel/ndis_host.h"
#include "tests/support/standalone_kernel.h"

namespace {

constexpr NDIS_OID kOids[] = {
    OID_GEN_SUPPORTED_LIST,        OID_GEN_HARDWARE_STATUS,       OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,          OID_GEN_MAXIMUM_LOOKAHEAD,     OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_MAXIMUM_TOTAL_SIZE,    OID_GEN_MAC_OPTIONS,           OID_GEN_PROTOCOL_OPTIONS,
    OID_GEN_LINK_SPEED,            OID_GEN_TRANSMIT_BUFFER_SPACE, OID_GEN_RECEIVE_BUFFER_SPACE,
    OID_GEN_TRANSMIT_BLOCK_SIZE,   OID_GEN_RECEIVE_BLOCK_SIZE,    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,    OID_GEN_DRIVER_VERSION,        OID_GEN_CURRENT_PACKET_FILTER,
    OID_GEN_CURRENT_LOOKAHEAD,     OID_GEN_XMIT_OK,               OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR,            OID_GEN_RCV_ERROR,             OID_GEN_RCV_NO_BUFFER,
    OID_GEN_RCV_CRC_ERROR,         OID_GEN_MEDIA_CONNECT_STATUS,  OID_GEN_MAXIMUM_SEND_PACKETS,
    OID_GEN_VENDOR_DRIVER_VERSION, OID_802_3_PERMANENT_ADDRESS,   OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,      OID_802_3_MAXIMUM_LIST_SIZE,   OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,  OID_802_3_XMIT_MORE_COLLISIONS, OID_GEN_PHYSICAL_MEDIUM,
    OID_PNP_CAPABILITIES,          OID_PNP_QUERY_POWER,           OID_PNP_SET_POWER,
    0x00010299,                    0xFFFFFFFF,
};
constexpr std::size_t kOidCount = sizeof(kOids) / sizeof(kOids[0]);

struct Snapshot {
  ULONG filter;
  USHORT count;
  UCHAR list[kRfc1483MulticastListSize][6];
  bool operator==(const Snapshot& other) const {
    return filter == other.filter && count == other.count && std::memcmp(list, other.list, sizeof list) == 0;
  }
};

Snapshot Take(ATMUSB_LAN_INSTANCE* adapter) {
  Snapshot snapshot{};
  snapshot.filter = adapter->PacketFilter;
  NdisAcquireSpinLock(&adapter->MulticastLock);
  snapshot.count = adapter->MulticastCount;
  std::memcpy(snapshot.list, adapter->MulticastList, sizeof snapshot.list);
  NdisReleaseSpinLock(&adapter->MulticastLock);
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velarion::testing::StandaloneKernel kernel{"rfc1483-requests-fuzz"};
  static std::unique_ptr<velarion::kernel::NdisHost> host =
      lan_adapter::Start("rfc1483oid", {.mode = 0, .bind = discard_phy::Bind});
  ATMUSB_LAN_INSTANCE* adapter = lan_adapter::Adapter();
  // Each request: a control byte (bit 7 set, else query; the rest picks the identifier), a
  // length byte and that many bytes.
  while (size >= 2) {
    const bool set = (data[0] & 0x80) != 0;
    const NDIS_OID oid = kOids[(data[0] & 0x7F) % kOidCount];
    std::size_t length = std::min<std::size_t>(data[1], size - 2);
    data += 2;
    size -= 2;
    // A buffer of exactly the length, so the sanitizer sees any byte past it.
    auto buffer = std::make_unique<std::byte[]>(length);
    if (length != 0) std::memcpy(buffer.get(), data, length);
    data += length;
    size -= length;
    ULONG done = 0;
    ULONG needed = 0;
    const std::span<std::byte> span(buffer.get(), length);
    if (set) {
      // A power change runs the device's power steps, which this adapter has none of.
      if (oid == OID_PNP_SET_POWER && length >= 4) continue;
      const Snapshot before = Take(adapter);
      const NDIS_STATUS status = host->Set(oid, span, &done, &needed);
      if (done > length) std::abort();
      if (status == NDIS_STATUS_INVALID_LENGTH && needed == length) std::abort();
      if (status != NDIS_STATUS_SUCCESS && !(Take(adapter) == before)) std::abort();
      if (status == NDIS_STATUS_SUCCESS && oid == OID_802_3_MULTICAST_LIST) {
        const Snapshot after = Take(adapter);
        if (after.count * 6u != length || std::memcmp(after.list, buffer.get(), length) != 0) std::abort();
      }
    } else {
      const NDIS_STATUS status = host->Query(oid, span, &done, &needed);
      if (done > length) std::abort();
      if (status == NDIS_STATUS_BUFFER_TOO_SHORT && needed <= length) std::abort();
      if (status == NDIS_STATUS_SUCCESS && oid == OID_GEN_SUPPORTED_LIST && done != 144) std::abort();
    }
  }
  return 0;
}
