#pragma once

// The network drivers' adapter records: one per driver, reached through g_Driver.Adapter,
// allocated zeroed with tag CVLn and zeroed again before it is freed. The registry parameters are plain
// fields here because the parameter table stores into them by offset and width; the state of
// each module is a record of that module's own, so the module that owns it defines it.

#include "driver/adapter/counted_timers.h"
#include "driver/adapter/driver_globals.h"
#include "driver/adapter/miniport_hooks.h"
#include "driver/atm/oam_state.h"
#include "driver/atm/send_queue.h"
#include "driver/files/data_files_state.h"
#include "driver/files/dsp_image_state.h"
#include "driver/ioctl/ioctl_state.h"
#include "driver/line/line_state.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/ndis/ndis.h"

struct AtmUni;
struct AtmUniVc;
struct UsbPhy;
struct PPPOE_CONTEXT;
struct PPPOE_DISCOVERY;
struct TAPI_BLOCK;

// State word.
inline constexpr ULONG kAdapterStateBound = 0x01;
inline constexpr ULONG kAdapterStateShutDown = 0x02;

// Adapter flags.
inline constexpr ULONG kAdapterFlagFpgaFound = 0x01;
inline constexpr ULONG kAdapterFlagCmvFileFound = 0x02;
inline constexpr ULONG kAdapterFlagDspImageLoaded = 0x04;

// Status word.
inline constexpr ULONG kAdapterStatusFpgaMissing = 0x01;
inline constexpr ULONG kAdapterStatusCmvFileUnreadable = 0x02;
inline constexpr ULONG kAdapterStatusDspPieceMissing = 0x04;
inline constexpr ULONG kAdapterStatusLowBandwidth = 0x08;
inline constexpr ULONG kAdapterStatusRateOverflow = 0x10;

// Version words; bits 16-23 give the driver kind (2 WAN, 1 Ethernet adapter).
inline constexpr ULONG kWanDriverVersion = 0x02020908;
inline constexpr ULONG kLanDriverVersion = 0x02010907;

// The circuit the encapsulation is configured for, as its own registry fields name it (the WAN
// driver's `Rfc2364*`, the Ethernet adapter's `Rfc1483*`): the shared modules (OAM, the control
// device, the configuration file) reach it through these, each driver pointing them at its
// fields before it reads its parameters.
struct AdapterCircuitFields {
  UCHAR* Vpi;
  USHORT* Vci;
  ULONG* Mode;
};

// What both network drivers' records begin with; every shared module takes this part. The
// registry fields here are those both parameter tables hold, in their order; the driver's own
// rows go into its record's own part.
struct ATMUSB_ADAPTER {
  ULONG State;
  NDIS_HANDLE MiniportAdapterHandle;
  AtmUni* AtmUniHandle;

  ULONG DownstreamRate;
  ULONG UpstreamRate;

  UCHAR CurrentAddress[7];
  UCHAR PermanentAddress[7];

  ULONG LinkUp;

  // ---- Registry parameters shared by both tables ----
  ULONG DebugLevel;
  ULONG DebugModule;
  USHORT TxBufferCount;
  USHORT RxBufferCount;
  USHORT MTUSize;
  ULONG DMTTime;
  ULONG OPTN0;
  ULONG OPTN2;
  ULONG OPTN4;
  ULONG PFCL1;
  ULONG LineType;
  ULONG OPTN7;
  ULONG OPTN3;
  ULONG OPTN6;
  USHORT ISDN;
  ULONG OPTN5;
  ULONG ADPT2;
  ULONG INFO8;
  ULONG INFO9;
  ULONG MASK8;
  ULONG MASK9;
  ULONG PSDM0;
  ULONG Retrain;
  UCHAR OutChannel;
  USHORT PowerSupport;
  UCHAR InChannel;
  USHORT MaxDataRate;
  ULONG IsoNumPackets;
  USHORT IDMABoot;
  ULONG DriverParam;
  UCHAR pppfix;

  AdapterCircuitFields Circuit;

  // ---- Callback queue: receive paths leave USB completion context through it ----
  // The frame's calls for the encapsulations below it (the queue and the power requests).
  MiniportHooks Miniport;
  LIST_ENTRY CallbackList;
  NDIS_SPIN_LOCK CallbackLock;
  NDIS_MINIPORT_TIMER CallbackTimer;
  COUNTED_TIMERS CallbackRuns;

  // ---- Timers of the line state machine ----
  NDIS_MINIPORT_TIMER LinePollTimer;
  NDIS_MINIPORT_TIMER IdleTimer;  // the third timer; its routine does nothing
  // The poll timer's sets and runs (the idle timer is never set): Halt waits for a poll that
  // has already left the timer queue, since it may still queue its work item.
  COUNTED_TIMERS LinePollRuns;
  // Set once a timer was initialised, so teardown cancels only those.
  BOOLEAN TimersInitialised;

  UsbPhy* UsbPhyHandle;

  // ---- Isochronous rate bookkeeping (the USB layer and the line state machine) ----
  BOOLEAN IsoRateSet;
  BOOLEAN RateModeSent;

  ULONG Version;

  ULONG Flags;
  ULONG Status;

  UCHAR DeviceId[5];

  // Work items queued or running for this adapter (line poll, interrupt message, DSP word,
  // rate change); Halt waits for it to reach 0 before the record goes.
  volatile LONG WorkItemsOutstanding;

  // ---- Module records ----
  DriverDataFiles Files;  // cvldsl.cfg, the CMV text file and fpga.bin
  DspImage Image;         // the DSP image pieces and the IDMA boot
  LineState Line;         // CMV slots, mailboxes, state machine, results and failure record
  OamState Oam;           // OAM loopback target, timer and counters
  AtmUniSendQueue SendQueue;  // WAN packets waiting for a transmit buffer (the WAN path's)
  IoctlAdapterState Ioctl;    // the control device's work for this adapter

  // ---- Kept by the adapter's frame (atmusb.cc) ----
  // The CMV file's entries in the line state machine's form; Line.File points here.
  CmvFileWrite FileWrites[kCmvFileEntryMax];
  CmvFileMemoryWrite FileMemoryWrites[kCmvFileEntryMax];
  // The ATM layer's cell counters as the line poll last took them.
  ULONG CellsReceivedSnapshot;
  ULONG CellsSentSnapshot;
};

// The configured circuit; 0 while no driver has pointed the view at its fields.
inline UCHAR AdapterCircuitVpi(const ATMUSB_ADAPTER* adapter) {
  return adapter->Circuit.Vpi != nullptr ? *adapter->Circuit.Vpi : 0;
}
inline USHORT AdapterCircuitVci(const ATMUSB_ADAPTER* adapter) {
  return adapter->Circuit.Vci != nullptr ? *adapter->Circuit.Vci : 0;
}
inline ULONG AdapterCircuitMode(const ATMUSB_ADAPTER* adapter) {
  return adapter->Circuit.Mode != nullptr ? *adapter->Circuit.Mode : 0;
}

// The WAN driver's record.
struct ATMUSB_INSTANCE : ATMUSB_ADAPTER {
  // ---- Its own registry parameters ----
  UCHAR Rfc2364Vpi;
  USHORT Rfc2364Vci;
  ULONG Rfc2364Mode;
  USHORT TXFF03;
  USHORT RXFF03;

  // The encapsulation chosen at bind from `Rfc2364Mode` and the VC that carries it.
  UCHAR EncapsulationHeader[10];
  UCHAR EncapsulationHeaderLength;
  AtmUniVc* Vc;
  PPPOE_CONTEXT* Pppoe;  // modes 2 and 3 only
  // What the TAPI line asks of the client's discovery; null for the client itself (pppoe.h).
  const PPPOE_DISCOVERY* PppoeDiscovery;
  TAPI_BLOCK* Tapi;
  NDIS_WAN_INFO WanInfo;  // filled by Initialize, the answer to OID_WAN_GET_INFO
};

// The WAN driver's adapter, for its own modules: the driver-wide pointer names the common part.
inline ATMUSB_INSTANCE* WanAdapter() { return static_cast<ATMUSB_INSTANCE*>(static_cast<ATMUSB_ADAPTER*>(g_Driver.Adapter)); }

// The WAN record behind a context the ATM layer hands back (the common part it was given).
inline ATMUSB_INSTANCE* WanAdapterOf(PVOID context) {
  return static_cast<ATMUSB_INSTANCE*>(static_cast<ATMUSB_ADAPTER*>(context));
}

// The Ethernet adapter's multicast list: the size OID_802_3_MAXIMUM_LIST_SIZE reports.
inline constexpr ULONG kRfc1483MulticastListSize = 32;
inline constexpr ULONG kRfc1483PadSize = 26;

// Packets that found no transmit buffer, oldest first, linked through the first bytes of their
// miniport-reserved area.
struct Rfc1483SendQueue {
  NDIS_SPIN_LOCK Lock;
  PNDIS_PACKET Head VEL_GUARDED_BY(Lock);
  PNDIS_PACKET Tail VEL_GUARDED_BY(Lock);
  ULONG Count VEL_GUARDED_BY(Lock);
  // Set while one thread drains the queue: a completion that comes back inline, inside the
  // drainer's own send, leaves the draining to it instead of recursing.
  BOOLEAN Draining VEL_GUARDED_BY(Lock);
  // A completion came while the queue was being drained: the drainer goes round once more.
  BOOLEAN DrainAgain VEL_GUARDED_BY(Lock);
  // Send completions so far; a sender that queues a packet drains once when one came between
  // its send and its queueing, since that completion found the packet not yet there.
  ULONG Completions VEL_GUARDED_BY(Lock);
};

// The Ethernet adapter's record.
struct ATMUSB_LAN_INSTANCE : ATMUSB_ADAPTER {
  // ---- Its own registry parameters ----
  ULONG Rfc1483Mode;
  UCHAR HeaderLength;
  UCHAR Rfc1483Vpi;
  USHORT Rfc1483Vci;

  AtmUniVc* Vc;
  UCHAR EncapsulationHeader[10];
  // Written by set requests while receives read it.
  SharedWord<ULONG> PacketFilter;
  NDIS_SPIN_LOCK MulticastLock;
  UCHAR MulticastList[kRfc1483MulticastListSize][6] VEL_GUARDED_BY(MulticastLock);
  USHORT MulticastCount VEL_GUARDED_BY(MulticastLock);

  // ---- The 26 zero bytes that fill a short bridged frame ----
  NDIS_HANDLE PadBufferPool;
  PNDIS_BUFFER PadBuffer;
  UCHAR PadMemory[kRfc1483PadSize];

  Rfc1483SendQueue SendQueue1483;

  // The frames being indicated right now, which TransferData may copy from (each indication's
  // record lives on its indicating thread's stack for the length of the indication).
  NDIS_SPIN_LOCK IndicationLock;
  LIST_ENTRY Indications VEL_GUARDED_BY(IndicationLock);
};

inline ATMUSB_LAN_INSTANCE* LanAdapterOf(PVOID context) {
  return static_cast<ATMUSB_LAN_INSTANCE*>(static_cast<ATMUSB_ADAPTER*>(context));
}

// Points the shared modules' view of the circuit at the WAN record's own fields.
inline void AtmUsbSetWanCircuit(ATMUSB_INSTANCE* adapter) {
  adapter->Circuit = {&adapter->Rfc2364Vpi, &adapter->Rfc2364Vci, &adapter->Rfc2364Mode};
}
inline void AtmUsbSetLanCircuit(ATMUSB_LAN_INSTANCE* adapter) {
  adapter->Circuit = {&adapter->Rfc1483Vpi, &adapter->Rfc1483Vci, &adapter->Rfc1483Mode};
}

// Around every work item queued for the adapter: counted before it is queued, uncounted as the
// last thing its routine does (and when queueing it failed).
inline void AtmUsbWorkItemQueued(ATMUSB_ADAPTER* adapter) {
  InterlockedIncrement(&adapter->WorkItemsOutstanding);
}
inline void AtmUsbWorkItemDone(ATMUSB_ADAPTER* adapter) {
  InterlockedDecrement(&adapter->WorkItemsOutstanding);
}
