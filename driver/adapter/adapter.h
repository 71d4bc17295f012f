#pragma once

// The WAN driver's adapter record: one per driver, reached through g_Driver.Adapter, allocated
// zeroed with tag CVLn and zeroed again before it is freed. The registry parameters are plain
// fields here because the parameter table stores into them by offset and width; the state of
// each module is a record of that module's own, so the module that owns it defines it.

#include "driver/adapter/driver_globals.h"
#include "driver/atm/oam_state.h"
#include "driver/atm/send_queue.h"
#include "driver/files/data_files_state.h"
#include "driver/files/dsp_image_state.h"
#include "driver/ioctl/ioctl_state.h"
#include "driver/line/line_state.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ndis.h"

struct AtmUni;
struct AtmUniVc;
struct UsbPhy;
struct PPPOE_CONTEXT;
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

// Version word of the WAN driver; bits 16-23 give the driver kind (2 WAN, 1 Ethernet adapter).
inline constexpr ULONG kWanDriverVersion = 0x02020908;

struct ATMUSB_INSTANCE {
  ULONG State;
  NDIS_HANDLE MiniportAdapterHandle;
  AtmUni* AtmUniHandle;

  ULONG DownstreamRate;
  ULONG UpstreamRate;

  UCHAR CurrentAddress[7];
  UCHAR PermanentAddress[7];

  ULONG LinkUp;

  // ---- Registry parameters, in the order of the WAN driver's table ----
  ULONG DebugLevel;
  ULONG DebugModule;
  USHORT TxBufferCount;
  USHORT RxBufferCount;
  UCHAR Rfc2364Vpi;
  USHORT Rfc2364Vci;
  ULONG Rfc2364Mode;
  USHORT TXFF03;
  USHORT RXFF03;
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

  // ---- Callback queue: receive paths leave USB completion context through it ----
  LIST_ENTRY CallbackList;
  NDIS_SPIN_LOCK CallbackLock;
  NDIS_MINIPORT_TIMER CallbackTimer;

  // ---- Timers of the line state machine ----
  NDIS_MINIPORT_TIMER LinePollTimer;
  NDIS_MINIPORT_TIMER IdleTimer;  // the third timer; its routine does nothing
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

  // ---- The WAN side ----
  // The encapsulation chosen at bind from `Rfc2364Mode` and the VC that carries it.
  UCHAR EncapsulationHeader[10];
  UCHAR EncapsulationHeaderLength;
  AtmUniVc* Vc;
  PPPOE_CONTEXT* Pppoe;  // modes 2 and 3 only
  TAPI_BLOCK* Tapi;
  NDIS_WAN_INFO WanInfo;  // filled by Initialize, the answer to OID_WAN_GET_INFO
  // Work items queued or running for this adapter (line poll, interrupt message, DSP word,
  // rate change); Halt waits for it to reach 0 before the record goes.
  volatile LONG WorkItemsOutstanding;

  // ---- Module records ----
  DriverDataFiles Files;  // cvldsl.cfg, the CMV text file and fpga.bin
  DspImage Image;         // the DSP image pieces and the IDMA boot
  LineState Line;         // CMV slots, mailboxes, state machine, results and failure record
  OamState Oam;           // OAM loopback target, timer and counters
  AtmUniSendQueue SendQueue;  // WAN packets waiting for a transmit buffer
  IoctlAdapterState Ioctl;    // the control device's work for this adapter

  // ---- Kept by the adapter's frame (atmusb.cc) ----
  // The CMV file's entries in the line state machine's form; Line.File points here.
  CmvFileWrite FileWrites[kCmvFileEntryMax];
  CmvFileMemoryWrite FileMemoryWrites[kCmvFileEntryMax];
  // The ATM layer's cell counters as the line poll last took them.
  ULONG CellsReceivedSnapshot;
  ULONG CellsSentSnapshot;
};

// Around every work item queued for the adapter: counted before it is queued, uncounted as the
// last thing its routine does (and when queueing it failed).
inline void AtmUsbWorkItemQueued(ATMUSB_INSTANCE* adapter) {
  InterlockedIncrement(&adapter->WorkItemsOutstanding);
}
inline void AtmUsbWorkItemDone(ATMUSB_INSTANCE* adapter) {
  InterlockedDecrement(&adapter->WorkItemsOutstanding);
}
