#pragma once

// NDIS as the miniport drivers call it: the wrapper and miniport registration, the adapter's
// attributes and device objects, configuration over the registry, data files in the drivers
// folder, miniport timers, memory and spin locks, packets and buffers, WAN packets, and the
// indications and completions a miniport makes. The other side, the host that plays NDIS
// towards the miniport, is NdisHost (ndis_host.h); every call here reaches the current host.

#include <cstring>
#include <string_view>

#include "platform/kernel/call_site.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/kernel_types.h"

using NDIS_STATUS = LONG;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_OID = ULONG;
using PUINT = UINT*;
using PBOOLEAN = BOOLEAN*;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING*;
using NDIS_PHYSICAL_ADDRESS = LARGE_INTEGER;

inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0;
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
inline constexpr NDIS_STATUS NDIS_STATUS_WAN_LINE_UP = 0x40010008;
inline constexpr NDIS_STATUS NDIS_STATUS_WAN_LINE_DOWN = 0x40010009;
inline constexpr NDIS_STATUS NDIS_STATUS_WAN_FRAGMENT = 0x4001000A;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INDICATION = 0x40010080;
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = NtStatus(0xC0000001);
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = NtStatus(0xC000009A);
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = NtStatus(0xC00000BB);
inline constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_FULL = NtStatus(0xC0010009);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = NtStatus(0xC0010014);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = NtStatus(0xC0010015);
inline constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = NtStatus(0xC0010016);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = NtStatus(0xC0010017);
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = NtStatus(0xC0010019);
inline constexpr NDIS_STATUS NDIS_STATUS_FILE_NOT_FOUND = NtStatus(0xC001001B);

enum NDIS_MEDIUM : UINT {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
};
using PNDIS_MEDIUM = NDIS_MEDIUM*;

enum NDIS_DEVICE_POWER_STATE : UINT {
  NdisDeviceStateUnspecified = 0,
  NdisDeviceStateD0 = 1,
  NdisDeviceStateD1 = 2,
  NdisDeviceStateD2 = 3,
  NdisDeviceStateD3 = 4,
};

// OID_GEN_MEDIA_CONNECT_STATUS's answer.
enum NDIS_MEDIA_STATE : UINT {
  NdisMediaStateConnected = 0,
  NdisMediaStateDisconnected = 1,
};

// OID_GEN_CURRENT_PACKET_FILTER's bits.
inline constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x01;
inline constexpr ULONG NDIS_PACKET_TYPE_MULTICAST = 0x02;
inline constexpr ULONG NDIS_PACKET_TYPE_ALL_MULTICAST = 0x04;
inline constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x08;
inline constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;

// ---- Object identifiers ----
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
inline constexpr NDIS_OID OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
inline constexpr NDIS_OID OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
inline constexpr NDIS_OID OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
inline constexpr NDIS_OID OID_GEN_VENDOR_ID = 0x0001010C;
inline constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_DRIVER_VERSION = 0x00010110;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_SEND_PACKETS = 0x00010115;
inline constexpr NDIS_OID OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
inline constexpr NDIS_OID OID_GEN_PHYSICAL_MEDIUM = 0x00010202;
inline constexpr NDIS_OID OID_GEN_XMIT_OK = 0x00020101;
inline constexpr NDIS_OID OID_GEN_RCV_OK = 0x00020102;
inline constexpr NDIS_OID OID_GEN_XMIT_ERROR = 0x00020103;
inline constexpr NDIS_OID OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr NDIS_OID OID_GEN_RCV_NO_BUFFER = 0x00020105;
inline constexpr NDIS_OID OID_GEN_RCV_CRC_ERROR = 0x0002020D;
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_802_3_MULTICAST_LIST = 0x01010103;
inline constexpr NDIS_OID OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
inline constexpr NDIS_OID OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
inline constexpr NDIS_OID OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
inline constexpr NDIS_OID OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;
inline constexpr NDIS_OID OID_WAN_PERMANENT_ADDRESS = 0x04010101;
inline constexpr NDIS_OID OID_WAN_CURRENT_ADDRESS = 0x04010102;
inline constexpr NDIS_OID OID_WAN_QUALITY_OF_SERVICE = 0x04010103;
inline constexpr NDIS_OID OID_WAN_PROTOCOL_TYPE = 0x04010104;
inline constexpr NDIS_OID OID_WAN_MEDIUM_SUBTYPE = 0x04010105;
inline constexpr NDIS_OID OID_WAN_HEADER_FORMAT = 0x04010106;
inline constexpr NDIS_OID OID_WAN_GET_INFO = 0x04010107;
inline constexpr NDIS_OID OID_WAN_SET_LINK_INFO = 0x04010108;
inline constexpr NDIS_OID OID_WAN_GET_LINK_INFO = 0x04010109;
inline constexpr NDIS_OID OID_WAN_LINE_COUNT = 0x0401010A;
inline constexpr NDIS_OID OID_WAN_GET_STATS_INFO = 0x0401020E;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;
inline constexpr NDIS_OID OID_PNP_ADD_WAKE_UP_PATTERN = 0xFD010103;
inline constexpr NDIS_OID OID_PNP_REMOVE_WAKE_UP_PATTERN = 0xFD010104;
inline constexpr NDIS_OID OID_PNP_ENABLE_WAKE_UP = 0xFD010106;
// The TAPI identifiers form one range that WAN miniports pass to their TAPI provider.
inline constexpr NDIS_OID OID_TAPI_FIRST = 0x07030100;
inline constexpr NDIS_OID OID_TAPI_LAST = 0x070301FF;

// ---- Buffers and packets ----
// A buffer descriptor: one piece of a packet's data, chained through Next.
struct NDIS_BUFFER {
  NDIS_BUFFER* Next;
  PVOID VirtualAddress;
  UINT Length;
  NDIS_HANDLE Pool;
};
using PNDIS_BUFFER = NDIS_BUFFER*;

struct NDIS_PACKET_PRIVATE {
  UINT PhysicalCount;
  UINT TotalLength;
  PNDIS_BUFFER Head;
  PNDIS_BUFFER Tail;
  NDIS_HANDLE Pool;
  UINT Count;
  ULONG Flags;
  BOOLEAN ValidCounts;
};

// A packet descriptor. The miniport-reserved area belongs to the miniport while it holds the
// packet (its send queue links packets through it); the protocol-reserved area, sized when the
// pool is made, follows the descriptor.
struct NDIS_PACKET {
  NDIS_PACKET_PRIVATE Private;
  UCHAR MiniportReserved[2 * sizeof(PVOID)];
  UCHAR WrapperReserved[2 * sizeof(PVOID)];
  NDIS_STATUS Status;
  UCHAR ProtocolReserved[1];
};
using PNDIS_PACKET = NDIS_PACKET*;

inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET packet, NDIS_STATUS status) { packet->Status = status; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET packet) { return packet->Status; }

void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE pool_handle, UINT number_of_descriptors,
                            UINT protocol_reserved_length);
void NdisFreePacketPool(NDIS_HANDLE pool_handle);
void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE pool_handle);
void NdisFreePacket(PNDIS_PACKET packet);
void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE pool_handle, UINT number_of_descriptors);
void NdisFreeBufferPool(NDIS_HANDLE pool_handle);
void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE pool_handle,
                        PVOID virtual_address, UINT length);
void NdisFreeBuffer(PNDIS_BUFFER buffer);
void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisUnchainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER* buffer);
void NdisQueryPacket(PNDIS_PACKET packet, PUINT physical_buffer_count, PUINT buffer_count,
                     PNDIS_BUFFER* first_buffer, PUINT total_packet_length);
void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtual_address, PUINT length);
void NdisGetNextBuffer(PNDIS_BUFFER current_buffer, PNDIS_BUFFER* next_buffer);
void NdisGetFirstBufferFromPacket(PNDIS_PACKET packet, PNDIS_BUFFER* first_buffer,
                                  PVOID* first_buffer_address, PUINT first_buffer_length,
                                  PUINT total_buffer_length);

// The packet a WAN miniport sends: the frame sits at CurrentBuffer with CurrentLength bytes,
// inside StartBuffer..EndBuffer, which leaves the header and tail padding the miniport asked
// for in its NDIS_WAN_INFO.
struct NDIS_WAN_PACKET {
  LIST_ENTRY WanPacketQueue;
  PUCHAR CurrentBuffer;
  ULONG CurrentLength;
  PUCHAR StartBuffer;
  PUCHAR EndBuffer;
  PVOID ProtocolReserved1;
  PVOID ProtocolReserved2;
  PVOID ProtocolReserved3;
  PVOID ProtocolReserved4;
  PVOID MacReserved1;
  PVOID MacReserved2;
  PVOID MacReserved3;
  PVOID MacReserved4;
};
using PNDIS_WAN_PACKET = NDIS_WAN_PACKET*;

// The WAN miniport's answer to OID_WAN_GET_INFO.
struct NDIS_WAN_INFO {
  ULONG MaxFrameSize;
  ULONG MaxTransmit;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG Endpoints;
  UINT MemoryFlags;
  NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress;
  ULONG FramingBits;
  ULONG DesiredACCM;
};
static_assert(sizeof(NDIS_WAN_INFO) == 40);

// ---- Miniport characteristics ----
using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE miniport_adapter_context);
using W_DISABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context);
using W_ENABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context);
using W_HALT_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context);
using W_HANDLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS open_error_status, PUINT selected_medium_index,
                                             PNDIS_MEDIUM medium_array, UINT medium_array_size,
                                             NDIS_HANDLE miniport_adapter_handle,
                                             NDIS_HANDLE wrapper_configuration_context);
using W_ISR_HANDLER = void (*)(PBOOLEAN interrupt_recognized, PBOOLEAN queue_miniport_handle_interrupt,
                               NDIS_HANDLE miniport_adapter_context);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid,
                                                    PVOID information_buffer,
                                                    ULONG information_buffer_length,
                                                    PULONG bytes_written, PULONG bytes_needed);
using W_RECONFIGURE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS open_error_status,
                                              NDIS_HANDLE miniport_adapter_context,
                                              NDIS_HANDLE wrapper_configuration_context);
using W_RESET_HANDLER = NDIS_STATUS (*)(PBOOLEAN addressing_reset, NDIS_HANDLE miniport_adapter_context);
using W_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniport_adapter_context, PNDIS_PACKET packet,
                                       UINT flags);
using W_WAN_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniport_adapter_context, NDIS_HANDLE ndis_link_handle,
                                           PNDIS_WAN_PACKET packet);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniport_adapter_context, NDIS_OID oid,
                                                  PVOID information_buffer,
                                                  ULONG information_buffer_length, PULONG bytes_read,
                                                  PULONG bytes_needed);
using W_TRANSFER_DATA_HANDLER = NDIS_STATUS (*)(PNDIS_PACKET packet, PUINT bytes_transferred,
                                                NDIS_HANDLE miniport_adapter_context,
                                                NDIS_HANDLE miniport_receive_context, UINT byte_offset,
                                                UINT bytes_to_transfer);
using W_RETURN_PACKET_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context, PNDIS_PACKET packet);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context, PNDIS_PACKET* packet_array,
                                        UINT number_of_packets);
using W_ALLOCATE_COMPLETE_HANDLER = void (*)(NDIS_HANDLE miniport_adapter_context, PVOID virtual_address,
                                             PVOID physical_address, ULONG length, PVOID context);
using ADAPTER_SHUTDOWN_HANDLER = void (*)(PVOID shutdown_context);

// The NDIS 3.0 part that every form starts with. Reserved 1 (NDIS_USE_WAN_WRAPPER) registers
// a WAN miniport, whose send handler is WanSendHandler.
struct NDIS30_MINIPORT_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  UINT Reserved;
  W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
  W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
  W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
  W_HALT_HANDLER HaltHandler;
  W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
  W_INITIALIZE_HANDLER InitializeHandler;
  W_ISR_HANDLER ISRHandler;
  W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
  W_RECONFIGURE_HANDLER ReconfigureHandler;
  W_RESET_HANDLER ResetHandler;
  union {
    W_SEND_HANDLER SendHandler;
    W_WAN_SEND_HANDLER WanSendHandler;
  };
  W_SET_INFORMATION_HANDLER SetInformationHandler;
  W_TRANSFER_DATA_HANDLER TransferDataHandler;
};
inline constexpr UINT NDIS_USE_WAN_WRAPPER = 0x00000001;

struct NDIS40_MINIPORT_CHARACTERISTICS : NDIS30_MINIPORT_CHARACTERISTICS {
  W_RETURN_PACKET_HANDLER ReturnPacketHandler;
  W_SEND_PACKETS_HANDLER SendPacketsHandler;
  W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
};

// NDIS 5.0 adds the connection-oriented handlers, which these drivers leave null.
struct NDIS50_MINIPORT_CHARACTERISTICS : NDIS40_MINIPORT_CHARACTERISTICS {
  PVOID CoCreateVcHandler;
  PVOID CoDeleteVcHandler;
  PVOID CoActivateVcHandler;
  PVOID CoDeactivateVcHandler;
  PVOID CoSendPacketsHandler;
  PVOID CoRequestHandler;
};
using NDIS_MINIPORT_CHARACTERISTICS = NDIS50_MINIPORT_CHARACTERISTICS;
using PNDIS_MINIPORT_CHARACTERISTICS = NDIS_MINIPORT_CHARACTERISTICS*;

// ---- The wrapper and the adapter ----
void NdisMInitializeWrapper(PNDIS_HANDLE ndis_wrapper_handle, PVOID system_specific1,
                            PVOID system_specific2, PVOID system_specific3);
inline void NdisInitializeWrapper(PNDIS_HANDLE ndis_wrapper_handle, PVOID system_specific1,
                                  PVOID system_specific2, PVOID system_specific3) {
  NdisMInitializeWrapper(ndis_wrapper_handle, system_specific1, system_specific2, system_specific3);
}
// characteristics_length selects the form: that of the 4.0 or the 5.0 characteristics, whose
// major version must agree.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE ndis_wrapper_handle,
                                  PVOID miniport_characteristics, UINT characteristics_length);
void NdisTerminateWrapper(NDIS_HANDLE ndis_wrapper_handle, PVOID system_specific);

enum NDIS_INTERFACE_TYPE : UINT { NdisInterfaceInternal = 0, NdisInterfacePNPBus = 15 };
inline constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;
void NdisMSetAttributesEx(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE miniport_adapter_context,
                          UINT check_for_hang_time_in_seconds, ULONG attribute_flags,
                          NDIS_INTERFACE_TYPE adapter_type);

struct CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;
// The adapter's PDO (from the bus), FDO (NDIS's own) and the device its FDO is attached to.
// These adapters have no hardware resources; both resource lists come back null.
void NdisMGetDeviceProperty(NDIS_HANDLE miniport_adapter_handle, PDEVICE_OBJECT* physical_device_object,
                            PDEVICE_OBJECT* functional_device_object, PDEVICE_OBJECT* next_device_object,
                            PCM_RESOURCE_LIST* allocated_resources,
                            PCM_RESOURCE_LIST* allocated_resources_translated);

void NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE miniport_handle, PVOID shutdown_context,
                                         ADAPTER_SHUTDOWN_HANDLER shutdown_handler);
void NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE miniport_handle);

// ---- Configuration ----
enum NDIS_PARAMETER_TYPE : UINT {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
  NdisParameterBinary = 4,
};

struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  union {
    ULONG IntegerData;
    NDIS_STRING StringData;
  } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// Opens the adapter's driver key; NDIS_STATUS_FAILURE when it does not exist.
void NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configuration_handle,
                           NDIS_HANDLE wrapper_configuration_context);
// Reads one value with NDIS's conversions: a REG_DWORD is an integer whatever the type asked;
// a REG_SZ asked as NdisParameterInteger must hold decimal digits, as NdisParameterHexInteger
// hexadecimal digits with an optional "0x", and fails (NDIS_STATUS_FAILURE) otherwise; asked
// as NdisParameterString it is the string. The parameter stays valid until the close.
void NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameter_value,
                           NDIS_HANDLE configuration_handle, PNDIS_STRING keyword,
                           NDIS_PARAMETER_TYPE parameter_type);
// The "NetworkAddress" value: a REG_SZ of 12 hexadecimal digits (pairs may be separated by
// '-' or ':'); the 6 bytes stay valid until the close.
void NdisReadNetworkAddress(PNDIS_STATUS status, PVOID* network_address, PUINT network_address_length,
                            NDIS_HANDLE configuration_handle);
void NdisCloseConfiguration(NDIS_HANDLE configuration_handle);

// ---- Files in the drivers folder ----
void NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE file_handle, PUINT file_length, PNDIS_STRING file_name,
                  NDIS_PHYSICAL_ADDRESS highest_acceptable_address);
void NdisMapFile(PNDIS_STATUS status, PVOID* mapped_buffer, NDIS_HANDLE file_handle);
void NdisUnmapFile(NDIS_HANDLE file_handle);
void NdisCloseFile(NDIS_HANDLE file_handle);

// ---- Miniport timers ----
using PNDIS_TIMER_FUNCTION = void (*)(PVOID system_specific1, PVOID function_context, PVOID system_specific2,
                                      PVOID system_specific3);
struct NDIS_MINIPORT_TIMER {
  PNDIS_TIMER_FUNCTION MiniportTimerFunction;
  PVOID MiniportTimerContext;
  NDIS_HANDLE Miniport;
  ULONG Signature;  // set by NdisMInitializeTimer
};
using PNDIS_MINIPORT_TIMER = NDIS_MINIPORT_TIMER*;

void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniport_adapter_handle,
                          PNDIS_TIMER_FUNCTION timer_function, PVOID function_context,
                          velarion::kernel::CallSite where = {});
// One-shot at DISPATCH_LEVEL after the delay (0 ms: as soon as the executor gets to it);
// setting a queued timer moves it.
void NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT milliseconds_to_delay,
                   velarion::kernel::CallSite where = {});
void NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timer_cancelled,
                      velarion::kernel::CallSite where = {});

// ---- Memory, locks and time ----
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtual_address, UINT length, ULONG tag,
                                      velarion::kernel::CallSite where = {});
void NdisFreeMemory(PVOID virtual_address, UINT length, UINT memory_flags,
                    velarion::kernel::CallSite where = {});
inline void NdisZeroMemory(PVOID destination, ULONG length) { std::memset(destination, 0, length); }
inline void NdisMoveMemory(PVOID destination, const void* source, ULONG length) {
  std::memmove(destination, source, length);
}

struct VEL_CAPABILITY("spin lock") NDIS_SPIN_LOCK {
  KSPIN_LOCK SpinLock;
  KIRQL OldIrql;
};
using PNDIS_SPIN_LOCK = NDIS_SPIN_LOCK*;
void NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock);
void NdisFreeSpinLock(PNDIS_SPIN_LOCK lock);
// The NDIS lock is a capability of its own for the analysis; the kernel lock inside it does the
// work, inline (executive.h), so the forwarding is not analysed. The IRQL before the acquire is
// kept in the lock and given back at the release, as KeAcquireSpinLock's caller would.
inline void NdisAcquireSpinLock(PNDIS_SPIN_LOCK lock, velarion::kernel::CallSite where = {})
    VEL_ACQUIRE(*lock) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = velarion::kernel::CurrentThreadState();
  const KIRQL old_irql = state.irql;
  if (old_irql < DISPATCH_LEVEL) state.irql = DISPATCH_LEVEL;
  velarion::kernel::TakeSpinLock(&lock->SpinLock, state, where);
  lock->OldIrql = old_irql;
}
inline void NdisReleaseSpinLock(PNDIS_SPIN_LOCK lock, velarion::kernel::CallSite where = {})
    VEL_RELEASE(*lock) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = velarion::kernel::CurrentThreadState();
  const KIRQL old_irql = lock->OldIrql;
  velarion::kernel::GiveSpinLock(&lock->SpinLock, state, where);
  state.irql = old_irql;
}
inline void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK lock, velarion::kernel::CallSite where = {})
    VEL_ACQUIRE(*lock) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::ThreadState& state = velarion::kernel::CurrentThreadState();
  if (state.irql < DISPATCH_LEVEL) [[unlikely]] velarion::kernel::ReportSpinLockBelowDispatch(where);
  velarion::kernel::TakeSpinLock(&lock->SpinLock, state, where);
}
inline void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK lock, velarion::kernel::CallSite where = {})
    VEL_RELEASE(*lock) VEL_NO_THREAD_SAFETY_ANALYSIS {
  velarion::kernel::GiveSpinLock(&lock->SpinLock, velarion::kernel::CurrentThreadState(), where);
}

void NdisStallExecution(UINT microseconds_to_stall);
// PASSIVE_LEVEL only.
void NdisMSleep(ULONG microseconds_to_sleep, velarion::kernel::CallSite where = {});
void NdisGetCurrentSystemTime(PLARGE_INTEGER system_time);

// ---- Indications and completions ----
void NdisMIndicateStatus(NDIS_HANDLE miniport_handle, NDIS_STATUS general_status, PVOID status_buffer,
                         UINT status_buffer_size);
void NdisMIndicateStatusComplete(NDIS_HANDLE miniport_handle);
void NdisMSendComplete(NDIS_HANDLE miniport_adapter_handle, PNDIS_PACKET packet, NDIS_STATUS status);
void NdisMWanSendComplete(NDIS_HANDLE miniport_adapter_handle, PNDIS_WAN_PACKET packet, NDIS_STATUS status);
void NdisMWanIndicateReceive(PNDIS_STATUS status, NDIS_HANDLE miniport_adapter_handle,
                             NDIS_HANDLE ndis_link_context, PUCHAR packet, ULONG packet_size);
void NdisMWanIndicateReceiveComplete(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE ndis_link_context);
// The lookahead is valid only during the call; the host copies what it needs then, calling the
// miniport's TransferData for the rest of the frame, as a protocol would.
void NdisMEthIndicateReceive(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE miniport_receive_context,
                             PVOID header_buffer, UINT header_buffer_size, PVOID lookahead_buffer,
                             UINT lookahead_buffer_size, UINT packet_size);
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniport_adapter_handle);

namespace velarion::kernel::violation {
inline constexpr std::string_view kNdisHandle = "NDIS handle not valid";
inline constexpr std::string_view kNdisCompletion = "NDIS packet completed wrongly";
inline constexpr std::string_view kNdisPool = "NDIS descriptor misused";
inline constexpr std::string_view kNdisLeft = "NDIS object left at unload";
}  // namespace velarion::kernel::violation
