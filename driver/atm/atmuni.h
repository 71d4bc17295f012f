#pragma once

// The ATM layer: one AtmUni per adapter between the encapsulation layer above and the USB PHY
// below, one AtmUniVc per virtual circuit. Frames go down as AAL5 cells in one transmit buffer
// per frame; cells come up from the PHY, OAM cells go to the OAM code and data cells are put
// back together per VC. Plain functions over records; every handle must not be null.

#include "driver/usb/phy_bind.h"
#include "platform/kernel/ndis/ndis.h"

// ---- Cells ----

// ITU-T I.361 UNI cell: GFC, VPI, VCI, PTI and CLP in the first four bytes, the HEC (left 0 for
// the modem when sending) in the fifth, then the payload.
inline constexpr ULONG kAtmCellSize = 53;
inline constexpr ULONG kAtmCellHeaderSize = 5;
inline constexpr ULONG kAtmCellPayloadSize = 48;
struct AtmCell {
  UCHAR Header[kAtmCellHeaderSize];
  UCHAR Payload[kAtmCellPayloadSize];
};
static_assert(sizeof(AtmCell) == kAtmCellSize);

// PTI bit 0 in header byte 3: the last cell of an AAL5 frame.
inline constexpr UCHAR kAtmEndOfFrameBit = 0x02;
inline constexpr UCHAR kAtmClpBit = 0x01;

// The header fields of a cell, decoded, with its payload: what the receive loop hands the OAM
// code and what AtmUniSendOamCell sends. Each receive call has its own.
struct AtmUniCellDescription {
  UCHAR Vpi;
  ULONG Vci;
  UCHAR Clp;
  UCHAR Pti;
  UCHAR Payload[kAtmCellPayloadSize];
};

// ---- Counters ----

enum AtmUniCounter : ULONG {
  kAtmUniFramesSent = 0,
  kAtmUniSendErrors = 1,
  kAtmUniFramesReceived = 2,
  kAtmUniLengthErrors = 3,
  kAtmUniNoBufferCells = 4,
  kAtmUniCrcErrors = 5,
  kAtmUniCellsReceived = 6,
  kAtmUniCellsSent = 7,
  kAtmUniCellsDropped = 8,
  kAtmUniUnknownVcCells = 9,
  kAtmUniDiscards = 10,
};
inline constexpr ULONG kAtmUniCounterCount = 11;

// The 11 counters as the control device copies them out.
struct AtmUniStats {
  ULONG Counter[kAtmUniCounterCount];
};
static_assert(sizeof(AtmUniStats) == 44);

inline constexpr ULONG ATM_UNI_VC_STATE_INACTIVE = 0;
inline constexpr ULONG ATM_UNI_VC_STATE_ACTIVE = 2;
inline constexpr ULONG ATM_UNI_AAL_TYPE_5 = 2;
inline constexpr ULONG kAtmUniBucketCount = 101;
inline constexpr USHORT kAtmUniMaxEnumeratedVcs = 10;

// Sizes the PHY is bound with: 24 bulk-in transfers of 64 cells each.
inline constexpr USHORT kAtmUniBulkInIrpCount = 24;
inline constexpr USHORT kAtmUniPhyReceiveBufferSize = 64 * kAtmCellSize;

struct ATMUSB_ADAPTER;
struct AtmUni;
struct AtmUniVc;
using AtmUniHandle = AtmUni*;
using AtmUniVcHandle = AtmUniVc*;

// ---- Upcalls to the layer above ----
// These are the VC's handlers towards the encapsulation layer; the PHY's receive and
// send-complete routines towards this layer are another pair (BindInput).
using AtmUniVcReceiveHandler = void (*)(PVOID user_context, PVOID vc_context, RxBuffer* buffer,
                                        UCHAR uu, UCHAR cpi);
using AtmUniVcSendCompleteHandler = void (*)(PVOID user_context, PVOID packet);
using AtmUniLineStatusHandler = ULONG (*)(PVOID user_context, ULONG status, ULONG rate1,
                                          ULONG rate2);
using AtmUniInterruptDataHandler = void (*)(PVOID user_context, InterruptMessageRecord* record);

// A WAN packet's frame as it goes into the cells behind the VC's encapsulation header: where it
// starts, how long it is, and whether FF 03 goes in between. The VC's framing hook (set by the
// encapsulation above) may move it, wrap it in a header of its own, or build it anew in the
// send's short-frame room of kAtmUniShortFrameSize bytes, which lives until the bytes are in
// cells. FALSE refuses the packet, counted as a send error.
struct AtmUniFraming {
  PUCHAR Data;
  ULONG Length;
  BOOLEAN Prefix;
};
inline constexpr ULONG kAtmUniShortFrameSize = 64;
using AtmUniFramingHandler = BOOLEAN (*)(PVOID vc_context, PNDIS_WAN_PACKET packet, BOOLEAN no_pppoe,
                                         AtmUniFraming* framing, PUCHAR short_frame);

// Where the next cell byte of a transmit buffer goes, and the end of the buffer, which no cell
// may cross. Overflow is set (and nothing written) when a cell would not fit.
struct AtmUniCellCursor {
  PUCHAR Next;
  PUCHAR End;
  BOOLEAN Overflow;
};

// The CRC-32 register of one frame as its cells go by (aal5.h). Where the CPU has the carry-less
// multiply, whole cell bodies fold into three 128-bit lanes, one for each 16-byte block of a
// body, each stepping a whole cell at a time: the three folds of a cell do not wait on one
// another and no cell ends in a reduction; the lanes meet once, at the frame's end. Register
// holds the value before the first folded cell, or the whole register on the tables.
struct AtmUniCrcRun {
  ULONGLONG Lanes[3][2];
  ULONG Register;
  BOOLEAN Folding;  // the lanes hold the cells since the first whole one
};

// A pool of transmit or receive buffers, all allocated at creation.
struct AtmUniBufferPool {
  NDIS_SPIN_LOCK Lock;
  AtmUniBuffer* FreeList VEL_GUARDED_BY(Lock);
  ULONG BufferSize;
  USHORT BufferCount;
};

struct AtmUniVc {
  LIST_ENTRY Link;  // in its bucket while active, in the inactive list otherwise
  ULONG State;
  NDIS_SPIN_LOCK Lock;  // the segmentation and reassembly state and the stored header
  AtmUni* Owner;
  PVOID UserContext;
  AtmUniVcReceiveHandler VcReceiveHandler;
  AtmUniVcSendCompleteHandler VcSendCompleteHandler;
  AtmUniFramingHandler Framing;  // null: a WAN packet goes out as it stands
  ULONG Key;
  ULONG AalType;
  UCHAR Uu VEL_GUARDED_BY(Lock);
  UCHAR Cpi VEL_GUARDED_BY(Lock);
  UCHAR HeaderTemplate[kAtmCellHeaderSize] VEL_GUARDED_BY(Lock);
  USHORT MaxSdu;
  PUCHAR EncapsulationHeader VEL_GUARDED_BY(Lock);
  USHORT EncapsulationHeaderLength VEL_GUARDED_BY(Lock);
  // Segmentation.
  AtmUniCrcRun TxCrc VEL_GUARDED_BY(Lock);
  UCHAR TxCellFree VEL_GUARDED_BY(Lock);  // 0: the next byte starts a new cell
  PUCHAR TxCellHeader VEL_GUARDED_BY(Lock);  // header of the cell being filled
  // Reassembly.
  RxBuffer* RxHeld VEL_GUARDED_BY(Lock);
  PUCHAR ReassemblyPointer VEL_GUARDED_BY(Lock);
  ULONG RxFree VEL_GUARDED_BY(Lock);
  AtmUniCrcRun RxCrc VEL_GUARDED_BY(Lock);
  ULONG Counter[kAtmUniCounterCount];
};

// Which encapsulation's data path the layer runs: WAN packets of one flat frame, or the
// Ethernet adapter's NDIS packets (buffer chains) and its own send completion.
enum AtmUniPath : UCHAR { kAtmUniWanPath = 0, kAtmUniLanPath = 1 };

struct AtmUni {
  PVOID UserContext;
  AtmUniPath Path;
  // The Ethernet adapter's PPPoE-only statistics: frames and cells are counted only for
  // PPPoE frames (EtherType 0x8863 or 0x8864 behind a bridged header).
  BOOLEAN PppoeOnlyStatistics;
  AtmUniLineStatusHandler LineStatusHandler;
  AtmUniInterruptDataHandler InterruptDataHandler;
  NDIS_HANDLE MiniportHandle;

  PVOID PhyContext;
  PhySendRoutine PhySend;
  PhyUnbindRoutine PhyUnbind;
  UCHAR PhyUniqueId[7];
  BOOLEAN PhyBound;

  ULONG LineStatus;
  ULONG LineRate1;
  ULONG LineRate2;

  USHORT MaxSdu;

  NDIS_SPIN_LOCK VcListLock;
  LIST_ENTRY Buckets[kAtmUniBucketCount] VEL_GUARDED_BY(VcListLock);
  LIST_ENTRY InactiveVcs VEL_GUARDED_BY(VcListLock);

  AtmUniBufferPool RxPool;  // BufferSize = MaxSdu + 106
  AtmUniBufferPool TxPool;  // BufferSize = MaxSdu / 48 x 53 + 106

  AtmUniStats Stats;

  UCHAR OutChannel;
  UCHAR InChannel;
  USHORT MaxDataRate;
  ULONG IsoNumPackets;
};

inline ULONG AtmUniKey(UCHAR vpi, USHORT vci) { return static_cast<ULONG>(vpi) << 16 | vci; }
inline ULONG AtmUniBucket(ULONG key) { return key % kAtmUniBucketCount; }

// ---- Creation and binding ----
void AtmUniGlobalInitialize();
AtmUni* AtmUniCreate(PVOID user_context, AtmUniLineStatusHandler line_status,
                     AtmUniInterruptDataHandler interrupt_data, USHORT max_sdu,
                     USHORT rx_buffer_count, USHORT tx_buffer_count, NDIS_HANDLE miniport_handle,
                     PhyBindRoutine phy_bind, PDEVICE_OBJECT phy_device, PUCHAR phy_unique_id,
                     UCHAR out_channel, UCHAR in_channel, USHORT max_data_rate,
                     ULONG iso_num_packets, AtmUniPath path = kAtmUniWanPath);
void AtmUniDestroy(AtmUni* atm);

// ---- Circuits ----
AtmUniVc* AtmUniCreateVc(PVOID user_context, AtmUni* atm, AtmUniVcReceiveHandler receive,
                         AtmUniVcSendCompleteHandler send_complete);
ULONG AtmUniActivateVc(AtmUniVc* vc, UCHAR vpi, USHORT vci, ULONG aal_type, USHORT max_sdu,
                       const UCHAR* header, USHORT header_length);
void AtmUniDeactivateVc(AtmUniVc* vc);
void AtmUniCloseVc(AtmUniVc* vc);
// Set before the VC carries its first packet.
void AtmUniSetVcFraming(AtmUniVc* vc, AtmUniFramingHandler framing);
AtmUniVc* AtmUniFindVc(AtmUni* atm, ULONG key);
ULONG AtmUniEnumerateVcs(AtmUni* atm, ULONG* keys, USHORT* count);
ULONG AtmUniQueryVcStats(AtmUni* atm, ULONG key, ULONG* counters);
ULONG AtmUniResetVcStats(AtmUni* atm, ULONG key);
void AtmUniGetStats(AtmUni* atm, AtmUniStats* stats);
// The cell counters (6 and 7) for the line poll's counter block.
void AtmUniSnapshotCellCounters(AtmUni* atm, ULONG* cells_received, ULONG* cells_sent);
PVOID AtmUniGetPhyContext(AtmUni* atm);
void AtmUniSetDebugLevel(ULONG level);
void AtmUniSetDebugModule(ULONG module);

// ---- Data ----
ULONG AtmUniSendPacket(AtmUniVc* vc, PNDIS_WAN_PACKET packet, BOOLEAN no_pppoe, UCHAR uu,
                       UCHAR cpi, UCHAR clp);
// Empties the adapter's send queue: each WAN packet is completed to NDIS with
// NDIS_STATUS_FAILURE; a PPPoE discovery packet, which is the client's own, is only dropped.
void AtmUniFlushSendQueue(AtmUni* atm);
void AtmUniPhySendComplete(PVOID user_context, TxBuffer* buffer, PVOID send_context,
                           BOOLEAN failed);
void AtmUniPhyReceive(PVOID user_context, PhyReceiveBuffer* input);
void AtmUniReturnRxBuffer(AtmUniVc* vc, RxBuffer* buffer);
// One cell built from `cell` sent on its own. Result 0 also when no transmit buffer was free;
// `sent` (may be null) tells whether the PHY took the cell.
ULONG AtmUniSendOamCell(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, BOOLEAN* sent);
// Counter 10: the layer above discarded a frame.
void IncrementDiscardCount(AtmUni* atm);
// Counter 1, on the adapter and the VC: the layer above took a frame for the VC and did not send
// it.
void AtmUniCountUnsentFrame(AtmUniVc* vc);

// ---- The Ethernet adapter's path ----
// Sends an NDIS packet (a chain of buffers) as one frame behind the VC's header, then
// `trailer` (a read-only piece such as the pad, may be null). `strip` leaves out the first 14
// bytes of the packet, across buffers. A buffer with a length but no address that comes before
// data fails the packet; empty trailing ones are left out. Result 0 sent, 1 failed (counted),
// 3 no transmit buffer (not counted; the caller queues the packet). `counted` false keeps the
// frame and cell counters unchanged (the PPPoE-only statistics).
ULONG AtmUniLanSendPacket(AtmUniVc* vc, PNDIS_PACKET packet, BOOLEAN strip, UCHAR uu, UCHAR cpi, UCHAR clp,
                          PNDIS_BUFFER trailer, BOOLEAN counted);
void AtmUniLanPhySendComplete(PVOID user_context, TxBuffer* buffer, PVOID send_context, BOOLEAN failed);
void AtmUniLanPhyReceive(PVOID user_context, PhyReceiveBuffer* input);

// ---- Within the layer (AAL5 and OAM) ----
// A new frame on the VC into `buffer`: UU, CPI and CLP stored, the CRC and the cell fill reset.
AtmUniCellCursor AtmUniBeginFrame(AtmUniVc* vc, TxBuffer* buffer, UCHAR uu, UCHAR cpi, UCHAR clp)
    VEL_REQUIRES(vc->Lock);
TxBuffer* AtmUniTakeTxBuffer(AtmUni* atm);
void AtmUniPutTxBuffer(AtmUni* atm, TxBuffer* buffer);
// Marks the buffer the PHY's and sends it; a refused buffer goes back to the pool here.
// `counted` FALSE: a failed transfer of the frame is not counted (as its send is not).
ULONG AtmUniHandToPhy(AtmUni* atm, TxBuffer* buffer, PVOID send_context, BOOLEAN counted = TRUE);
// A send completion's buffer back to the pool; FALSE (nothing done) when it was not the PHY's.
BOOLEAN AtmUniTakeBackFromPhy(AtmUni* atm, TxBuffer* buffer);
// Before the buffer goes back: a failed transfer of a VC's frame counts as a send error, once,
// whether its completion came inside the PHY's send call or later (both data paths).
void AtmUniCountFailedTransfer(TxBuffer* buffer, PVOID send_context, BOOLEAN failed);
// Counts on the adapter and on the VC.
inline void AtmUniCount(AtmUniVc* vc, AtmUniCounter counter, ULONG amount = 1) {
  vc->Owner->Stats.Counter[counter] += amount;
  vc->Counter[counter] += amount;
}
RxBuffer* AtmUniTakeRxBuffer(AtmUni* atm);
void AtmUniPutRxBuffer(AtmUni* atm, RxBuffer* buffer);
// Writes the four header bytes of a cell; byte 4 (the HEC) is left 0 for the modem.
void AtmUniWriteCellHeader(PUCHAR header, UCHAR vpi, ULONG vci, UCHAR pti, UCHAR clp);
