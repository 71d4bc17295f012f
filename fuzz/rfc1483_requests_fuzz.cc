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
#include "tests/support/lan_adapter.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "fuzz/fuzz_kernel.h"

namespace {

// The identifiers the adapter claims, as it lists them, then the power ones and two unknown.
std::vector<NDIS_OID> Identifiers(velarion::kernel::NdisHost& host) {
  std::vector<std::byte> list(256);
  ULONG written = 0;
  ULONG needed = 0;
  if (host.Query(OID_GEN_SUPPORTED_LIST, list, &written, &needed) != NDIS_STATUS_SUCCESS) std::abort();
  std::vector<NDIS_OID> oids(written / sizeof(NDIS_OID));
  std::memcpy(oids.data(), list.data(), oids.size() * sizeof(NDIS_OID));
  oids.insert(oids.end(), {OID_PNP_CAPABILITIES, OID_PNP_QUERY_POWER, OID_PNP_SET_POWER, 0x00010299, 0xFFFFFFFF});
  return oids;
}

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
  static fuzz_kernel::FuzzKernel kernel{"rfc1483-requests-fuzz"};
  static std::unique_ptr<velarion::kernel::NdisHost> host = [] {
    auto started = lan_adapter::Start("rfc1483oid", {.mode = 0, .bind = discard_phy::Bind});
    if (started == nullptr) std::abort();
    return started;
  }();
  static const std::vector<NDIS_OID> oids = Identifiers(*host);
  ATMUSB_LAN_INSTANCE* adapter = lan_adapter::Adapter();
  // Each request: a control byte (bit 7 set, else query; the rest picks the identifier), a
  // length byte and that many bytes.
  while (size >= 2) {
    const bool set = (data[0] & 0x80) != 0;
    const NDIS_OID oid = oids[(data[0] & 0x7F) % oids.size()];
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
