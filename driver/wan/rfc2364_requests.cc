/*
 * Answers the OID queries and sets that NDIS sends to the miniport. Identifiers in the TAPI range
 * go to TapiQueryInformation and TapiSetInformation; the rest are handled here. A query first
 * picks an answer pointer and a size, then one shared tail checks the buffer, finds the link where
 * the answer belongs to one, and copies. Link answers come from the records kept in the adapter's
 * TAPI block, found by the handle at the start of the request, so they fail while no block exists.
 */
#include <algorithm>
#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/line/state_machine.h"
#include "driver/usb/usbphy.h"
#include "driver/wan/rfc2364.h"
#include "driver/wan/tapi.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/ndis/ndis_wan.h"

using velarion::core::LoadLe32;

namespace {

// The identifiers the adapter claims, in this order; OID_GEN_MEDIA_CONNECT_STATUS stands twice.
constexpr NDIS_OID kSupportedList[] = {
    0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010111,
    0x00010113, 0x00010112, 0x00010107, 0x00010108, 0x00010109, 0x0001010A, 0x0001010B,
    0x0001010C, 0x0001010D, 0x00010110, 0x0001010F, 0x00020101, 0x00020102, 0x00020103,
    0x00020104, 0x00020105, 0x0002020D, 0x00010114, 0x00010115, 0x00010116, 0x04010105,
    0x04010107, 0x04010101, 0x04010102, 0x04010109, 0x04010108, 0x0401020E, 0x04010103,
    0x04010104, 0x04010106, 0x0401010A, 0xFD010100, 0xFD010102, 0x00010114,
};
// 41 identifiers of 4 bytes make 164. An entry added or dropped must change this number too.
static_assert(sizeof(kSupportedList) == 164);

constexpr UCHAR kWanAddress[6] = {'M', 'e', 'd', 'i', 'a', '0'};
constexpr USHORT kNdisVersion = 0x0400;
// Receive serialized, transfers not pend, no loopback.
constexpr ULONG kMacOptions = 0x0E;
constexpr ULONG kBufferSpacePerPacket = 1492;
// The link speed never drops below this, in bit/s, as the line-up reports it.
constexpr ULONG kMinimumLinkSpeed = 1024000;

bool IsTapiOid(NDIS_OID oid) { return oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST; }

// Fetches the whole statistics record to pick one counter. Without an ATM UNI handle the counter
// reads 0, so statistics queries still succeed.
ULONG Counter(ATMUSB_INSTANCE* adapter, AtmUniCounter counter) {
  if (adapter->AtmUniHandle == nullptr) return 0;
  AtmUniStats stats;
  AtmUniGetStats(adapter->AtmUniHandle, &stats);
  return stats.Counter[counter];
}

// Loads through a byte pointer, so the request buffer needs no ULONG alignment; the caller must
// have checked for 4 bytes.
ULONG ReadUlong(PVOID buffer) { return LoadLe32(static_cast<const UCHAR*>(buffer)); }

// The records of the link named by the handle in the buffer's first 4 bytes; the caller has
// checked that the buffer holds them. Anything but the one link's handle names nothing.
TAPI_LINK_WAN_RECORDS* LinkNamedIn(ATMUSB_INSTANCE* adapter, PVOID buffer) {
  NDIS_WAN_HANDLE handle = ReadUlong(buffer);
  return handle != 0 ? TapiFindLinkRecords(adapter, handle) : nullptr;
}

}  // namespace

NDIS_STATUS Rfc2364QueryInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                    ULONG information_buffer_length, PULONG bytes_written, PULONG bytes_needed) {
  if (bytes_written == nullptr || bytes_needed == nullptr) return NDIS_STATUS_FAILURE;
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(miniport_adapter_context);
  // Both counts are zeroed first because the TAPI side returns without writing them for an unknown
  // OID or when the adapter has no TAPI block.
  if (IsTapiOid(oid)) {
    *bytes_written = 0;
    *bytes_needed = 0;
    return TapiQueryInformation(adapter, oid, information_buffer, information_buffer_length, bytes_written,
                                bytes_needed);
  }

  ULONG value = 0;
  USHORT version = kNdisVersion;
  UCHAR capabilities[16] = {};
  // A case that leaves answer and size alone replies with the 4 bytes of value. A case that
  // redirects answer must set a matching size, since the tail copies size bytes from it.
  const void* answer = &value;
  ULONG size = sizeof(value);
  // The answers that name a link read its handle from the buffer, once it is known to hold the
  // whole answer.
  enum { kNoLink, kQuality, kLinkInfo, kStats } link_answer = kNoLink;

  switch (oid) {
    case OID_GEN_SUPPORTED_LIST:
      answer = kSupportedList;
      size = sizeof(kSupportedList);
      break;
    case OID_GEN_HARDWARE_STATUS:
    case OID_GEN_MEDIA_CONNECT_STATUS:
      value = 0;
      break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
      value = NdisMediumWan;
      break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_CURRENT_LOOKAHEAD:
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
      value = adapter->MTUSize;
      break;
    case OID_GEN_LINK_SPEED:
      // NDIS counts link speed in units of 100 bit/s.
      value = std::max(adapter->DownstreamRate, kMinimumLinkSpeed) / 100;
      break;
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
      // A plain product, independent of MTUSize: 32 buffers would report 32 * 1492 = 47744 bytes.
      value = adapter->TxBufferCount * kBufferSpacePerPacket;
      break;
    case OID_GEN_RECEIVE_BUFFER_SPACE:
      value = adapter->RxBufferCount * kBufferSpacePerPacket;
      break;
    case OID_GEN_VENDOR_ID:
      // Three address bytes fill the low bytes of the zeroed value on a little-endian machine: 00
      // 11 22 gives 0x00221100.
      std::memcpy(&value, adapter->PermanentAddress, 3);
      break;
    case OID_GEN_VENDOR_DESCRIPTION:
      answer = g_Driver.DriverDesc;
      // Without a description the size is 0: the tail then needs no buffer, copies nothing and
      // reports success with 0 bytes.
      size = g_Driver.DriverDesc != nullptr ? g_Driver.DriverDescLength : 0;
      break;
    case OID_GEN_DRIVER_VERSION:
      answer = &version;
      size = sizeof(version);
      break;
    case OID_GEN_MAC_OPTIONS:
      value = kMacOptions;
      break;
    case OID_GEN_MAXIMUM_SEND_PACKETS:
    case OID_WAN_LINE_COUNT:
      value = 1;
      break;
    case OID_GEN_VENDOR_DRIVER_VERSION:
      value = adapter->Version;
      break;
    case OID_GEN_XMIT_OK: value = Counter(adapter, kAtmUniFramesSent); break;
    case OID_GEN_RCV_OK: value = Counter(adapter, kAtmUniFramesReceived); break;
    case OID_GEN_XMIT_ERROR: value = Counter(adapter, kAtmUniSendErrors); break;
    case OID_GEN_RCV_ERROR: value = Counter(adapter, kAtmUniLengthErrors); break;
    case OID_GEN_RCV_NO_BUFFER: value = Counter(adapter, kAtmUniNoBufferCells); break;
    case OID_GEN_RCV_CRC_ERROR: value = Counter(adapter, kAtmUniCrcErrors); break;
    case OID_WAN_PERMANENT_ADDRESS:
    case OID_WAN_CURRENT_ADDRESS:
      answer = kWanAddress;
      size = sizeof(kWanAddress);
      break;
    case OID_WAN_QUALITY_OF_SERVICE:
      link_answer = kQuality;
      size = sizeof(NDIS_WAN_QUALITY_OF_SERVICE);
      break;
    case OID_WAN_MEDIUM_SUBTYPE:
      value = NdisWanMediumIsdn;
      break;
    case OID_WAN_GET_INFO:
      answer = &adapter->WanInfo;
      size = sizeof(adapter->WanInfo);
      break;
    case OID_WAN_GET_LINK_INFO:
      link_answer = kLinkInfo;
      size = sizeof(NDIS_WAN_GET_LINK_INFO);
      break;
    case OID_WAN_GET_STATS_INFO:
      link_answer = kStats;
      size = sizeof(NDIS_WAN_GET_STATS_INFO);
      break;
    case OID_PNP_CAPABILITIES: {
      NDIS_STATUS allowed = adapter->Miniport.CheckPnpCapabilities();
      if (allowed != NDIS_STATUS_SUCCESS) return allowed;
      answer = capabilities;
      size = sizeof(capabilities);
      break;
    }
    case OID_PNP_QUERY_POWER: {
      // At most the 4 bytes of a device state are taken, whatever length the request gives.
      UCHAR state[4] = {};
      if (information_buffer != nullptr) {
        std::memcpy(state, information_buffer, std::min<ULONG>(information_buffer_length, sizeof(state)));
      }
      // The state asked about sits in the same buffer that takes the reply, so it is picked up
      // before the tail writes there. A 2-byte request is judged on its two bytes with the rest
      // zero and, if allowed, is then refused by the tail as too short.
      value = LoadLe32(state);
      if (!AtmUsbPowerStateAllowed(value)) return NDIS_STATUS_NOT_SUPPORTED;
      break;
    }
    default:
      return NDIS_STATUS_NOT_SUPPORTED;
  }

  // A zero-size answer passes even with a null buffer. Any other answer must fit whole; nothing is
  // cut, and the size needed goes back instead.
  if (information_buffer_length < size || (size > 0 && information_buffer == nullptr)) {
    *bytes_needed = size;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (link_answer != kNoLink) {
    // The handle is read after the length check and before the copy below overwrites those bytes.
    TAPI_LINK_WAN_RECORDS* records = LinkNamedIn(adapter, information_buffer);
    if (records == nullptr) return NDIS_STATUS_INVALID_DATA;
    if (link_answer == kQuality) answer = &records->Quality;
    // The record is stored in the set layout and copied out by the size of NDIS_WAN_GET_LINK_INFO,
    // so the two structures must keep the same layout.
    if (link_answer == kLinkInfo) answer = &records->LinkInfo;
    if (link_answer == kStats) answer = &records->Stats;
  }
  if (size > 0) std::memcpy(information_buffer, answer, size);
  *bytes_written = size;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Rfc2364SetInformation(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid, PVOID information_buffer,
                                  ULONG information_buffer_length, PULONG bytes_read, PULONG bytes_needed) {
  if (bytes_read == nullptr || bytes_needed == nullptr) return NDIS_STATUS_FAILURE;
  *bytes_read = 0;
  *bytes_needed = 0;
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(miniport_adapter_context);
  if (IsTapiOid(oid)) {
    return TapiSetInformation(adapter, oid, information_buffer, information_buffer_length, bytes_read, bytes_needed);
  }
  const bool has_ulong = information_buffer != nullptr && information_buffer_length >= sizeof(ULONG);

  switch (oid) {
    // The length is checked but the value is not stored: a later query still answers with MTUSize.
    case OID_GEN_CURRENT_LOOKAHEAD:
      // A refusal for length names the length wanted, so that NDIS can say what was wrong.
      if (information_buffer_length != sizeof(ULONG)) {
        *bytes_needed = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
      }
      *bytes_read = sizeof(ULONG);
      return NDIS_STATUS_SUCCESS;
    case OID_WAN_SET_LINK_INFO: {
      if (information_buffer_length != sizeof(NDIS_WAN_SET_LINK_INFO) || information_buffer == nullptr) {
        *bytes_needed = sizeof(NDIS_WAN_SET_LINK_INFO);
        return NDIS_STATUS_INVALID_LENGTH;
      }
      TAPI_LINK_WAN_RECORDS* records = LinkNamedIn(adapter, information_buffer);
      if (records == nullptr) return NDIS_STATUS_INVALID_DATA;
      // The whole record is replaced, including its leading handle, which is the same one that
      // found the record.
      std::memcpy(&records->LinkInfo, information_buffer, sizeof(records->LinkInfo));
      *bytes_read = sizeof(NDIS_WAN_SET_LINK_INFO);
      *bytes_needed = sizeof(NDIS_WAN_SET_LINK_INFO);
      return NDIS_STATUS_SUCCESS;
    }
    case OID_PNP_SET_POWER:
      // Unlike the exact lengths above, a longer buffer is accepted and its first 4 bytes are
      // used.
      if (!has_ulong) {
        *bytes_needed = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
      }
      adapter->Miniport.SetDevicePower(adapter, ReadUlong(information_buffer));
      *bytes_read = sizeof(ULONG);
      return NDIS_STATUS_SUCCESS;
    // Accepted without effect, with bytes_read left at 0.
    case OID_WAN_PROTOCOL_TYPE:
    case OID_WAN_HEADER_FORMAT:
      return NDIS_STATUS_SUCCESS;
    default:
      return NDIS_STATUS_NOT_SUPPORTED;
  }
}
