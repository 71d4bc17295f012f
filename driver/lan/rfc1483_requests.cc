// The Ethernet adapter's query and set requests: one small function per identifier that needs
// more than a value, the answers gathered in one table of identifiers.

#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/lan/rfc1483.h"
#include "driver/line/state_machine.h"
#include "platform/core/byte_order.h"

using velarion::core::LoadLe32;
using velarion::core::StoreLe32;

namespace {

// The identifiers the adapter claims, in this order.
constexpr NDIS_OID kSupportedList[] = {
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
};
// A query for the list copies this table out as raw bytes, so the assert pins the length the
// caller sees: 36 identifiers of 4 bytes make 144.
static_assert(sizeof(kSupportedList) == 144);

// Kept as the adapter always answered it, whatever the product.
constexpr char kVendorDescription[] = "Corvelle ADSL USB Modem for Test purpose should not be displayed at customer end";
// 80 characters and the closing null. The query answers with sizeof, so the null is sent too.
static_assert(sizeof(kVendorDescription) == 81);

// Major version in the high byte, minor in the low one: NDIS 5.0.
constexpr USHORT kDriverVersion = 0x0500;
// Copy lookahead data, transfers do not pend, no loopback.
constexpr ULONG kMacOptions = 13;
constexpr ULONG kPhysicalMediumDsl = 5;
// A full Ethernet frame without its checksum: 1500 bytes of payload and the 14-byte header. It is
// fixed, so the buffer space answers do not follow `MTUSize`.
constexpr ULONG kBytesPerBuffer = 1514;
constexpr ULONG kEthernetHeaderSize = 14;
// 100000 units of 100 bit/s are 10 Mbit/s.
constexpr ULONG kDefaultLinkSpeed = 100000;  // in 100 bit/s
constexpr ULONG kDeviceStateSize = 4;
// Also sizes the scratch buffer in Rfc1483QueryInformation, so an answer built there that is
// longer than 16 bytes needs that buffer enlarged first.
constexpr ULONG kPnpCapabilitiesSize = 16;

// The numbers are NDIS's own and go out unchanged. NDIS uses 3 for a closing adapter, which is not
// reported here.
enum HardwareStatus : ULONG { kReady = 0, kInitializing = 1, kReset = 2, kNotReady = 4 };

// Tests single bits rather than whole codes, so a base state and its _TX and _RX companions give
// the same answer: 0x40, 0x41 and 0x42 are all ready, 0x1000 to 0x1002 all reset. Codes with none
// of the three bits, such as 0x10, 0x80 or 0x100, are not ready.
ULONG HardwareStatusOf(ATMUSB_LAN_INSTANCE* adapter) {
  const USHORT state = SmGetStateCode(adapter);
  if ((state & 0x40) != 0) return kReady;
  if ((state & 0x20) != 0) return kInitializing;
  if ((state & 0x1000) != 0) return kReset;
  return kNotReady;
}

// Kept as specified: only a result below 1000 becomes the default, with no floor above it.
ULONG LinkSpeedOf(const ATMUSB_LAN_INSTANCE* adapter) {
  // The division drops the remainder: 8128000 gives 81280, 100000 gives 1000 and is still
  // reported, while 99999 gives 999 and becomes the default, as does a rate of 0.
  const ULONG speed = adapter->DownstreamRate / 100;
  return speed < 1000 ? kDefaultLinkSpeed : speed;
}

// Answers 0 while there is no ATM handle, so statistics can be queried then without an error. Each
// call takes a new snapshot, so counters queried one after another need not belong to the same
// moment.
ULONG Counter(ATMUSB_LAN_INSTANCE* adapter, AtmUniCounter counter) {
  if (adapter->AtmUniHandle == nullptr) return 0;
  AtmUniStats stats;
  AtmUniGetStats(adapter->AtmUniHandle, &stats);
  return stats.Counter[counter];
}

// What a query answers: a 4-byte value, or bytes of its own.
struct Answer {
  // Used only while `Bytes` is null. `Length` must then be 2 or 4, because the caller writes
  // either the low 16 bits or the whole value.
  ULONG Value = 0;
  // Must outlive AnswerFor, which is why it points to a constant table, an adapter field or the
  // caller's scratch buffer, not to a local.
  const void* Bytes = nullptr;
  ULONG Length = 4;
};

// Fills `answer` for the identifier; NDIS_STATUS_NOT_SUPPORTED for those the adapter does not
// answer.
NDIS_STATUS AnswerFor(ATMUSB_LAN_INSTANCE* adapter, NDIS_OID oid, Answer* answer, UCHAR* scratch) {
  // kSupportedList is not consulted here: an identifier added to that table is answered only once
  // it also has a case below.
  switch (oid) {
    case OID_GEN_SUPPORTED_LIST:
      answer->Bytes = kSupportedList;
      answer->Length = sizeof kSupportedList;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_HARDWARE_STATUS: answer->Value = HardwareStatusOf(adapter); return NDIS_STATUS_SUCCESS;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE: answer->Value = NdisMedium802_3; return NDIS_STATUS_SUCCESS;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_CURRENT_LOOKAHEAD: answer->Value = adapter->MTUSize; return NDIS_STATUS_SUCCESS;
    // These sizes include the Ethernet header and the group above does not: an `MTUSize` of 1500
    // answers 1500 there and 1514 here.
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE: answer->Value = adapter->MTUSize + kEthernetHeaderSize; return NDIS_STATUS_SUCCESS;
    case OID_GEN_MAC_OPTIONS: answer->Value = kMacOptions; return NDIS_STATUS_SUCCESS;
    case OID_GEN_LINK_SPEED: answer->Value = LinkSpeedOf(adapter); return NDIS_STATUS_SUCCESS;
    case OID_GEN_TRANSMIT_BUFFER_SPACE: answer->Value = adapter->TxBufferCount * kBytesPerBuffer; return NDIS_STATUS_SUCCESS;
    case OID_GEN_RECEIVE_BUFFER_SPACE: answer->Value = adapter->RxBufferCount * kBytesPerBuffer; return NDIS_STATUS_SUCCESS;
    // The first three bytes of an Ethernet address identify its vendor. The fourth byte must be
    // cleared because scratch starts uninitialised; an address beginning 00 11 22 answers 00 11 22
    // 00, with `Length` left at 4.
    case OID_GEN_VENDOR_ID:
      std::memcpy(scratch, adapter->PermanentAddress, 3);
      scratch[3] = 0;
      answer->Bytes = scratch;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_VENDOR_DESCRIPTION:
      answer->Bytes = kVendorDescription;
      answer->Length = sizeof kVendorDescription;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_DRIVER_VERSION:
      answer->Value = kDriverVersion;
      // Selects the two-byte branch of the caller; the other plain values keep the default of 4.
      answer->Length = 2;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_CURRENT_PACKET_FILTER: answer->Value = adapter->PacketFilter; return NDIS_STATUS_SUCCESS;
    case OID_GEN_XMIT_OK: answer->Value = Counter(adapter, kAtmUniFramesSent); return NDIS_STATUS_SUCCESS;
    case OID_GEN_RCV_OK: answer->Value = Counter(adapter, kAtmUniFramesReceived); return NDIS_STATUS_SUCCESS;
    case OID_GEN_XMIT_ERROR: answer->Value = Counter(adapter, kAtmUniSendErrors); return NDIS_STATUS_SUCCESS;
    // Length errors only. CRC errors have their own identifier below and are not added in.
    case OID_GEN_RCV_ERROR: answer->Value = Counter(adapter, kAtmUniLengthErrors); return NDIS_STATUS_SUCCESS;
    case OID_GEN_RCV_NO_BUFFER: answer->Value = Counter(adapter, kAtmUniNoBufferCells); return NDIS_STATUS_SUCCESS;
    case OID_GEN_RCV_CRC_ERROR: answer->Value = Counter(adapter, kAtmUniCrcErrors); return NDIS_STATUS_SUCCESS;
    // NDIS counts the other way round from `LinkUp`: 0 means connected and 1 disconnected.
    case OID_GEN_MEDIA_CONNECT_STATUS: answer->Value = adapter->LinkUp != 0 ? 0 : 1; return NDIS_STATUS_SUCCESS;
    case OID_GEN_MAXIMUM_SEND_PACKETS: answer->Value = 1; return NDIS_STATUS_SUCCESS;
    case OID_GEN_VENDOR_DRIVER_VERSION: answer->Value = adapter->Version; return NDIS_STATUS_SUCCESS;
    case OID_GEN_PHYSICAL_MEDIUM: answer->Value = kPhysicalMediumDsl; return NDIS_STATUS_SUCCESS;
    case OID_802_3_PERMANENT_ADDRESS:
      answer->Bytes = adapter->PermanentAddress;
      answer->Length = 6;
      return NDIS_STATUS_SUCCESS;
    case OID_802_3_CURRENT_ADDRESS:
      answer->Bytes = adapter->CurrentAddress;
      answer->Length = 6;
      return NDIS_STATUS_SUCCESS;
    case OID_802_3_MAXIMUM_LIST_SIZE: answer->Value = kRfc1483MulticastListSize; return NDIS_STATUS_SUCCESS;
    // Alignment errors and collisions belong to a shared Ethernet wire, so these stay at zero.
    case OID_802_3_RCV_ERROR_ALIGNMENT:
    case OID_802_3_XMIT_ONE_COLLISION:
    case OID_802_3_XMIT_MORE_COLLISIONS: answer->Value = 0; return NDIS_STATUS_SUCCESS;
    // Whatever `PowerSupport` says: every wake-up state unspecified.
    case OID_PNP_CAPABILITIES:
      std::memset(scratch, 0, kPnpCapabilitiesSize);
      answer->Bytes = scratch;
      answer->Length = kPnpCapabilitiesSize;
      return NDIS_STATUS_SUCCESS;
    // Kept as specified: the multicast list is not read back.
    default: return NDIS_STATUS_NOT_SUPPORTED;
  }
}

NDIS_STATUS SetFilter(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* buffer, ULONG length, PULONG bytes_read,
                      PULONG bytes_needed) {
  // The length must match exactly. A null buffer arrives here as length 0, so this check also
  // keeps the load below from reading through it.
  if (length != 4) {
    *bytes_needed = 4;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  const ULONG filter = LoadLe32(buffer);
  // One unsupported bit refuses the whole request, and the filter set before stays in force.
  if ((filter & ~kRfc1483FilterSupported) != 0) return NDIS_STATUS_NOT_SUPPORTED;
  adapter->PacketFilter = filter;
  *bytes_read = 4;
  return NDIS_STATUS_SUCCESS;
}

// A longer list than the adapter holds is refused whole, the one it had kept.
NDIS_STATUS SetMulticastList(ATMUSB_LAN_INSTANCE* adapter, const UCHAR* buffer, ULONG length, PULONG bytes_read,
                             PULONG bytes_needed) {
  // The size reported back is rounded up to whole 6-byte addresses: 13 bytes give (2 + 1) * 6 =
  // 18.
  if (length % 6 != 0) {
    *bytes_needed = (length / 6 + 1) * 6;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  const ULONG count = length / 6;
  if (count > kRfc1483MulticastListSize) {
    *bytes_needed = kRfc1483MulticastListSize * 6;
    return NDIS_STATUS_MULTICAST_FULL;
  }
  // List and count change under one lock, so a reader holding it cannot pair the new count with
  // the old addresses.
  NdisAcquireSpinLock(&adapter->MulticastLock);
  // An empty list is stored by its count alone. The buffer may be null then, and memcpy must not
  // be given a null pointer even for zero bytes.
  if (count != 0) std::memcpy(adapter->MulticastList, buffer, length);
  adapter->MulticastCount = static_cast<USHORT>(count);
  NdisReleaseSpinLock(&adapter->MulticastLock);
  *bytes_read = length;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS Rfc1483QueryInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                    ULONG information_buffer_length, PULONG bytes_written, PULONG bytes_needed) {
  // Both counts are checked before either is cleared. From here on each path starts from 0 and
  // sets only the count that applies.
  if (bytes_written == nullptr || bytes_needed == nullptr) return NDIS_STATUS_FAILURE;
  *bytes_written = 0;
  *bytes_needed = 0;
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(miniport_adapter_context);
  auto* out = static_cast<UCHAR*>(information_buffer);
  // Handled apart from AnswerFor because this query takes input: the buffer brings the proposed
  // power state.
  if (oid == OID_PNP_QUERY_POWER) {
    // Only the 4-byte state is read, and written back, of a longer buffer.
    if (information_buffer_length < kDeviceStateSize || out == nullptr) {
      *bytes_needed = kDeviceStateSize;
      return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Only asks whether the state could be entered and changes nothing. The buffer already holds
    // the state, so it is left as it came.
    if (!AtmUsbPowerStateAllowed(LoadLe32(out))) return NDIS_STATUS_NOT_SUPPORTED;
    *bytes_written = kDeviceStateSize;
    return NDIS_STATUS_SUCCESS;
  }
  Answer answer;
  UCHAR scratch[kPnpCapabilitiesSize];
  // The identifier is judged before the buffer, so an unsupported one is reported as such even
  // when the buffer is too small.
  NDIS_STATUS status = AnswerFor(adapter, oid, &answer, scratch);
  if (status != NDIS_STATUS_SUCCESS) return status;
  // Nothing is copied in part: a link speed query with a 2-byte buffer gets 4 in `bytes_needed`
  // and 0 written. A null buffer is treated as too short whatever length came with it.
  if (information_buffer_length < answer.Length || (answer.Length != 0 && out == nullptr)) {
    *bytes_needed = answer.Length;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (answer.Bytes != nullptr) {
    std::memcpy(out, answer.Bytes, answer.Length);
  } else if (answer.Length == 2) {
    // Low byte first: 0x0500 goes out as 00 05.
    out[0] = static_cast<UCHAR>(answer.Value & 0xFF);
    out[1] = static_cast<UCHAR>(answer.Value >> 8);
  } else {
    StoreLe32(out, answer.Value);
  }
  *bytes_written = answer.Length;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Rfc1483SetInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                  ULONG information_buffer_length, PULONG bytes_read, PULONG bytes_needed) {
  if (bytes_read == nullptr || bytes_needed == nullptr) return NDIS_STATUS_FAILURE;
  *bytes_read = 0;
  *bytes_needed = 0;
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(miniport_adapter_context);
  const auto* in = static_cast<const UCHAR*>(information_buffer);
  // A null buffer counts as empty whatever its stated length. The fixed-size requests then fail
  // their length check, while a multicast request clears the list.
  const ULONG length = in != nullptr ? information_buffer_length : 0;
  switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER: return SetFilter(adapter, in, length, bytes_read, bytes_needed);
    // Accepted for its length only. The value is not stored, and a later query still answers
    // `MTUSize`.
    case OID_GEN_CURRENT_LOOKAHEAD:
      if (length != 4) {
        *bytes_needed = 4;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      *bytes_read = 4;
      return NDIS_STATUS_SUCCESS;
    case OID_802_3_MULTICAST_LIST: return SetMulticastList(adapter, in, length, bytes_read, bytes_needed);
    case OID_PNP_SET_POWER:
      // Unlike the packet filter, a longer buffer is accepted, and only its first 4 bytes are
      // read.
      if (length < kDeviceStateSize) {
        *bytes_needed = kDeviceStateSize;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      adapter->Miniport.SetDevicePower(adapter, LoadLe32(in));
      *bytes_read = kDeviceStateSize;
      return NDIS_STATUS_SUCCESS;
    default: return NDIS_STATUS_NOT_SUPPORTED;
  }
}
