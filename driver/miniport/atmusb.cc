#include "driver/miniport/atmusb.h"

#include "driver/miniport/atmusb_frame.h"

#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/atm/oam.h"
#include "driver/atm/send_queue.h"
#include "driver/files/data_files.h"
#include "driver/files/dsp_image.h"
#include "driver/files/fpga_image.h"
#include "driver/files/registry_parameters.h"
#include "driver/ioctl/ioctlwrp.h"
#include "driver/line/line_poll.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usb_hooks.h"
#include "driver/usb/usbphy.h"
#include "driver/wan/rfc2364.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/executive.h"

namespace {

constexpr ULONG kAdapterTag = velarion::kernel::PoolTag("CVLn");
constexpr ULONG kDescriptionTag = velarion::kernel::PoolTag("CVLu");
constexpr ULONG kDriverDescSize = 255;

constexpr ULONG kDriverParamRevisionValid = 0x80000000;
constexpr USHORT kDeviceIdOperation = 0x17;
constexpr USHORT kDeviceIdArgument = 0x10;
constexpr UCHAR kVendorIn = 0;

// What NDISWAN is told at OID_WAN_GET_INFO besides the frame size.
constexpr ULONG kWanHeaderPadding = 22;
constexpr ULONG kWanTailPadding = 4;
constexpr ULONG kWanFramingBits = 0x80000700;

constexpr ULONG kPowerSupportAlways = 1;
constexpr ULONG kPowerSupportUnlessRevisionBit = 2;
constexpr USHORT kRevisionNoPowerBit = 0x4000;

const TAPI_LINE_DATA kTapiLineData = {"ISDN", "USBADSL", "1-1-0 1-2-1"};

struct CallbackEntry {
  LIST_ENTRY Link;
  AtmUsbMiniportCallback Routine;
  AtmUsbMiniportCallback Discard;
  PVOID Context;
};

void FreeCallbackEntry(CallbackEntry* entry) {
  NdisZeroMemory(entry, sizeof *entry);
  NdisFreeMemory(entry, sizeof *entry, 0);
}

void IdleTimerRoutine(PVOID, PVOID, PVOID, PVOID) {}

void RunCallbacks(ATMUSB_ADAPTER* adapter) {
  if (g_Driver.Adapter != adapter) return;
  for (;;) {
    NdisAcquireSpinLock(&adapter->CallbackLock);
    if (IsListEmpty(&adapter->CallbackList)) {
      NdisReleaseSpinLock(&adapter->CallbackLock);
      return;
    }
    auto* entry = reinterpret_cast<CallbackEntry*>(RemoveHeadList(&adapter->CallbackList));
    NdisReleaseSpinLock(&adapter->CallbackLock);
    entry->Routine(adapter, entry->Context);
    FreeCallbackEntry(entry);
  }
}

void AtmUsbMiniportCallbackTimer(PVOID, PVOID function_context, PVOID, PVOID) {
  auto* adapter = static_cast<ATMUSB_ADAPTER*>(function_context);
  RunCallbacks(adapter);
  CountedTimerReturn(&adapter->CallbackRuns);
}

void AtmUsbIsr(PBOOLEAN interrupt_recognized, PBOOLEAN queue_miniport_handle_interrupt, NDIS_HANDLE) {
  *interrupt_recognized = FALSE;
  *queue_miniport_handle_interrupt = FALSE;
}

void AtmUsbHandleInterrupt(NDIS_HANDLE) {}

void IndicateLink(ATMUSB_ADAPTER* adapter, NDIS_STATUS status, ULONG link_up) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, status, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  adapter->LinkUp = link_up;
}

void IndicateConnect(ATMUSB_ADAPTER* adapter) { IndicateLink(adapter, NDIS_STATUS_MEDIA_CONNECT, 1); }
void IndicateDisconnect(ATMUSB_ADAPTER* adapter) { IndicateLink(adapter, NDIS_STATUS_MEDIA_DISCONNECT, 0); }

// The DSP's messages go from the USB layer straight to the line's mailboxes.
void LineInterruptData(PVOID context, InterruptMessageRecord* record) {
  AtmUsbInterruptDataCallback(static_cast<ATMUSB_ADAPTER*>(context), record);
}

void SnapshotCellCounters(ATMUSB_ADAPTER* adapter) {
  if (adapter->AtmUniHandle == nullptr) return;
  AtmUniSnapshotCellCounters(adapter->AtmUniHandle, &adapter->CellsReceivedSnapshot, &adapter->CellsSentSnapshot);
}

// The line state machine reads the CMV file's entries in its own form.
void FillCmvFileView(ATMUSB_ADAPTER* adapter) {
  const DriverDataFiles& files = adapter->Files;
  const ULONG writes = files.CmvEntryCount < kCmvFileEntryMax ? files.CmvEntryCount : kCmvFileEntryMax;
  for (ULONG i = 0; i < writes; ++i) {
    std::memcpy(adapter->FileWrites[i].Group, files.CmvEntries[i].Group, sizeof adapter->FileWrites[i].Group);
    adapter->FileWrites[i].Address = files.CmvEntries[i].Address;
    adapter->FileWrites[i].Value = files.CmvEntries[i].Value;
  }
  const ULONG memory_writes = files.MemoryWriteCount < kCmvFileEntryMax ? files.MemoryWriteCount : kCmvFileEntryMax;
  for (ULONG i = 0; i < memory_writes; ++i) {
    adapter->FileMemoryWrites[i].Address = static_cast<USHORT>(files.MemoryWrites[i].Address);
    adapter->FileMemoryWrites[i].Value = static_cast<USHORT>(files.MemoryWrites[i].Value);
  }
  adapter->Line.File = {adapter->FileWrites, writes, adapter->FileMemoryWrites, memory_writes};
}

void TakeRevisionFromDriverParam(const ATMUSB_ADAPTER* adapter) {
  if ((adapter->DriverParam & kDriverParamRevisionValid) == 0) return;
  g_Driver.DeviceRevision = static_cast<USHORT>(adapter->DriverParam & 0xFFFF);
  g_Driver.DeviceRevisionKnown = TRUE;
}

// The registry's description as ANSI text with its terminating zero, cut to the buffer; a
// character outside ASCII becomes '?'.
void ReadDriverDesc(NDIS_HANDLE configuration) {
  NDIS_STRING name = NDIS_STRING{20, 22, const_cast<PWSTR>(u"DriverDesc")};
  PNDIS_CONFIGURATION_PARAMETER value = nullptr;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisReadConfiguration(&status, &value, configuration, &name, NdisParameterString);
  if (status != NDIS_STATUS_SUCCESS || value == nullptr || value->ParameterType != NdisParameterString) return;
  // A driver without the buffer reads the value but does not keep it.
  if (g_Driver.DriverDesc == nullptr) return;
  const NDIS_STRING& text = value->ParameterData.StringData;
  ULONG count = text.Length / sizeof(WCHAR);
  if (count > kDriverDescSize - 1) count = kDriverDescSize - 1;
  for (ULONG i = 0; i < count; ++i) {
    WCHAR c = text.Buffer[i];
    g_Driver.DriverDesc[i] = c < 0x80 ? static_cast<CHAR>(c) : '?';
  }
  g_Driver.DriverDesc[count] = 0;
  g_Driver.DriverDescLength = count + 1;
}

// Steps 11 and 12: the station address and the description, from the adapter's configuration.
void ReadAdapterConfiguration(ATMUSB_ADAPTER* adapter, NDIS_HANDLE configuration_context) {
  std::memcpy(adapter->CurrentAddress, adapter->PermanentAddress, 6);
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, configuration_context);
  if (status != NDIS_STATUS_SUCCESS) return;
  PVOID address = nullptr;
  UINT length = 0;
  NdisReadNetworkAddress(&status, &address, &length, configuration);
  if (status == NDIS_STATUS_SUCCESS && length == 6) std::memcpy(adapter->CurrentAddress, address, 6);
  ReadDriverDesc(configuration);
  NdisCloseConfiguration(configuration);
}

// Entries still queued when the record goes are never run; each gives back what it holds (a
// receive buffer) while the ATM layer is still there to take it.
void DiscardCallbacks(ATMUSB_ADAPTER* adapter) {
  for (;;) {
    NdisAcquireSpinLock(&adapter->CallbackLock);
    CallbackEntry* entry = nullptr;
    if (!IsListEmpty(&adapter->CallbackList)) {
      entry = reinterpret_cast<CallbackEntry*>(RemoveHeadList(&adapter->CallbackList));
    }
    NdisReleaseSpinLock(&adapter->CallbackLock);
    if (entry == nullptr) return;
    if (entry->Discard != nullptr) entry->Discard(adapter, entry->Context);
    FreeCallbackEntry(entry);
  }
}

// Halt's steps, also the teardown of a failed Initialize: each step undoes only what was
// reached, so that a record from any point of Initialize goes back whole.
void Teardown(const AtmUsbAdapterKind& kind, PVOID record) {
  ATMUSB_ADAPTER* adapter = kind.CommonPart(record);
  const bool bound = (adapter->State & kAdapterStateBound) != 0;
  const bool blank = g_Driver.BlankDevice != FALSE;
  BOOLEAN cancelled = FALSE;

  InterlockedExchange(&g_Driver.Stopped, 1);
  if (!blank && bound && kind.HaltUpperEdge != nullptr) kind.HaltUpperEdge(record);
  if (bound) {
    // The poll's timer goes first, so that no new poll is queued while Halt waits; a poll
    // already past the timer's queue is waited for (it may still queue its work item), and a
    // work item already queued or running finishes against the stopped flag.
    if (adapter->TimersInitialised) CountedTimersClose(&adapter->LinePollRuns, {&adapter->LinePollTimer});
    while (InterlockedCompareExchange(&g_Driver.PollRunning, 0, 0) != 0 ||
           InterlockedCompareExchange(&adapter->WorkItemsOutstanding, 0, 0) > 0) {
      NdisMSleep(10);
    }
  }
  // Whether the layers got bound or not: a CMV taken while a failed Initialize ran has no line
  // poll to serve it, and would leave with the record, its copy kept and its request never
  // completed.
  SmCompleteUserCmv(adapter, nullptr, FALSE);
  // The control device's handles close on the threads of their clients.
  for (int pause = 0; pause < 100 && InterlockedCompareExchange(&g_Driver.ControlOpenCount, 0, 0) > 0; ++pause) {
    NdisMSleep(100);
  }
  IoctlDeleteControlDevice();
  if (bound) {
    NdisMDeregisterAdapterShutdownHandler(adapter->MiniportAdapterHandle);
  }
  // The callback timer goes before the ATM layer: an entry it would still run, or one left
  // queued, holds a receive buffer of that layer. So does the OAM timer, which sends cells.
  CountedTimersClose(&adapter->CallbackRuns, {&adapter->CallbackTimer});
  DiscardCallbacks(adapter);
  if (adapter->Oam.TimerInitialised) CountedTimersClose(&adapter->Oam.TimerRuns, {&adapter->Oam.Timer});
  // A bind that failed half-way has left what it made without setting the bound bit; the
  // unbind takes back whatever is there.
  kind.Unbind(record, bound);
  NdisAcquireSpinLock(&adapter->CallbackLock);
  NdisReleaseSpinLock(&adapter->CallbackLock);
  if (kind.AfterCallbackLock != nullptr) kind.AfterCallbackLock(record);
  FwFreeFpgaImage(adapter);
  FwFreeDspImage(adapter);

  if (adapter->TimersInitialised) {
    CountedTimersClose(&adapter->LinePollRuns, {&adapter->LinePollTimer});
    NdisMCancelTimer(&adapter->IdleTimer, &cancelled);
  }
  // The stopped flag keeps completions from queueing more; should one have, its entry goes
  // without its buffer, whose layer is gone.
  while (!IsListEmpty(&adapter->CallbackList)) {
    FreeCallbackEntry(reinterpret_cast<CallbackEntry*>(RemoveHeadList(&adapter->CallbackList)));
  }
  NdisFreeSpinLock(&adapter->CallbackLock);
  NdisFreeSpinLock(&adapter->Line.MailboxLock);

  g_Driver.Adapter = nullptr;
  NdisZeroMemory(record, kind.RecordSize);
  NdisFreeMemory(record, kind.RecordSize, 0);
  if (g_Driver.DriverDesc != nullptr) {
    NdisZeroMemory(g_Driver.DriverDesc, kDriverDescSize);
    ExFreePoolWithTag(g_Driver.DriverDesc, kDescriptionTag);
    g_Driver.DriverDesc = nullptr;
    g_Driver.DriverDescLength = 0;
  }
}

NDIS_STATUS Fail(const AtmUsbAdapterKind& kind, PVOID record) {
  Teardown(kind, record);
  return NDIS_STATUS_FAILURE;
}

}  // namespace

namespace {

// A driver can be unloaded without any Halt (its only device never started, or none came):
// the control device made at load must not outlive it then.
void AtmUsbUnload(PDRIVER_OBJECT driver_object) {
  g_Driver.PnpStopping = FALSE;
  IoctlDeleteControlDevice();
  if (g_Driver.WrapperUnload != nullptr) g_Driver.WrapperUnload(driver_object);
}

}  // namespace

NTSTATUS AtmUsbRegisterDriver(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path,
                              NDIS40_MINIPORT_CHARACTERISTICS* characteristics, UINT size) {
  // A load starts from zeroed driver-wide values, as a freshly mapped module does; a host that
  // loads the driver again in the same process finds the last load's values otherwise.
  g_Driver = DriverGlobals{};
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, driver_object, registry_path, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  AtmUniGlobalInitialize();
  characteristics->CheckForHangHandler = AtmUsbCheckForHang;
  characteristics->ResetHandler = AtmUsbReset;
  if (NdisMRegisterMiniport(wrapper, characteristics, size) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  IoctlSetWrapperHandle(wrapper);
  if (!NT_SUCCESS(IoctlCreateControlDevice(driver_object))) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  g_Driver.DriverObject = driver_object;
  g_Driver.WrapperUnload = driver_object->DriverUnload;
  driver_object->DriverUnload = AtmUsbUnload;
  return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path) {
  NDIS40_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = 4;
  characteristics.MinorNdisVersion = 0;
  characteristics.HaltHandler = AtmUsbHalt;
  characteristics.HandleInterruptHandler = AtmUsbHandleInterrupt;
  characteristics.InitializeHandler = AtmUsbInitialize;
  characteristics.ISRHandler = AtmUsbIsr;
  characteristics.QueryInformationHandler = Rfc2364QueryInformation;
  characteristics.SetInformationHandler = Rfc2364SetInformation;
  characteristics.WanSendHandler = Rfc2364WanSend;
  characteristics.Reserved = NDIS_USE_WAN_WRAPPER;
  return AtmUsbRegisterDriver(driver_object, registry_path, &characteristics, sizeof characteristics);
}

NDIS_STATUS AtmUsbInitializeAdapter(const AtmUsbAdapterKind& kind, PUINT selected_medium_index,
                                    PNDIS_MEDIUM medium_array, UINT medium_array_size,
                                    NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE wrapper_configuration_context) {
  // Step 1. The blank-device flag describes the device being started: a driver that stayed
  // loaded after a blank controller re-enumerated must not take the modem for blank too. A
  // device is started in D0, whatever power state its predecessor was left in.
  InterlockedExchange(&g_Driver.Stopped, 0);
  g_Driver.BlankDevice = FALSE;
  g_Driver.DevicePower = PowerDeviceD0;
  UINT medium = medium_array_size;
  while (medium > 0 && medium_array[medium - 1] != kind.Medium) --medium;
  if (medium == 0) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected_medium_index = medium - 1;

  // Step 2.
  PVOID record = nullptr;
  if (NdisAllocateMemoryWithTag(&record, kind.RecordSize, kAdapterTag) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_RESOURCES;
  }
  NdisZeroMemory(record, kind.RecordSize);
  ATMUSB_ADAPTER* adapter = kind.CommonPart(record);
  if (kind.KeepsDriverDesc) {
    auto* description = static_cast<PCHAR>(ExAllocatePoolWithTag(NonPagedPool, kDriverDescSize, kDescriptionTag));
    if (description == nullptr) {
      NdisFreeMemory(record, kind.RecordSize, 0);
      return NDIS_STATUS_RESOURCES;
    }
    NdisZeroMemory(description, kDriverDescSize);
    g_Driver.DriverDesc = description;
    g_Driver.DriverDescLength = 0;
  }
  // The control device serves the adapter from the moment it is published, so a user CMV may be
  // taken while Initialize still runs: its completion (and the freeing of its copy) is in place
  // before then, also for a start that fails before the layers are bound.
  adapter->Line.Hooks.CompleteUserCmv = IoctlCompleteUserCmv;
  g_Driver.Adapter = adapter;

  // Step 3.
  adapter->Version = kind.Version;
  adapter->Miniport = kAtmUsbMiniportHooks;
  NdisAllocateSpinLock(&adapter->CallbackLock);
  InitializeListHead(&adapter->CallbackList);
  CountedTimersInitialize(&adapter->CallbackRuns);
  NdisMInitializeTimer(&adapter->CallbackTimer, miniport_adapter_handle, AtmUsbMiniportCallbackTimer, adapter);
  NdisAllocateSpinLock(&adapter->Line.MailboxLock);
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  if (kind.Prepare != nullptr) kind.Prepare(record);
  adapter->MiniportAdapterHandle = miniport_adapter_handle;
  NdisMSetAttributesEx(miniport_adapter_handle, record, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePNPBus);

  // Step 4. `pppfix` is kept as read, but nothing in the driver gives it an effect. The
  // parameters' reader also points the circuit's view at the record's own fields, which the
  // configuration file then writes.
  if (!kind.ReadParameters(record, wrapper_configuration_context)) return Fail(kind, record);
  adapter->Retrain = adapter->DMTTime;
  g_Driver.PppFix = adapter->pppfix;

  // Steps 5 and 6.
  CfgReadAdslConfigFile(adapter);
  AtmUniSetDebugLevel(adapter->DebugLevel);
  AtmUniSetDebugModule(adapter->DebugModule);

  // Step 7.
  PDEVICE_OBJECT physical = nullptr;
  PDEVICE_OBJECT functional = nullptr;
  PDEVICE_OBJECT next = nullptr;
  NdisMGetDeviceProperty(miniport_adapter_handle, &physical, &functional, &next, nullptr, nullptr);
  if (physical == nullptr) return Fail(kind, record);

  // Steps 8 and 9.
  TakeRevisionFromDriverParam(adapter);
  g_Driver.InfoEntries = (adapter->Files.ConfigFlags & kConfigFlagInfoEntries) != 0;
  g_Driver.OamFilterMode =
      static_cast<UCHAR>((adapter->Files.ConfigFlags & kConfigFlagOamFilterMask) >> kConfigFlagOamFilterShift);
  AtmUsbHookPnpDispatch(g_Driver.DriverObject, next);
  if (kind.AfterPnpHook != nullptr) kind.AfterPnpHook(record);

  // Step 10. The USB layer keeps the driver-wide values through the hooks and hands the DSP's
  // messages to the line; the encapsulation binds the ATM layer over it.
  UsbPhySetHooks({&g_Driver, LineInterruptData, adapter});
  if (!kind.Bind(record, UsbPhyBind, physical)) return Fail(kind, record);

  // Steps 11 to 13.
  ReadAdapterConfiguration(adapter, wrapper_configuration_context);
  adapter->UsbPhyHandle = static_cast<UsbPhy*>(AtmUniGetPhyContext(adapter->AtmUniHandle));
  adapter->State |= kAdapterStateBound;
  NdisMRegisterAdapterShutdownHandler(miniport_adapter_handle, adapter, AtmUsbShutdown);

  // Step 14: the controller has its firmware and leaves the bus; the modem it becomes gets an
  // adapter of its own.
  if (g_Driver.BlankDevice) return NDIS_STATUS_SUCCESS;

  // Steps 15 to 18.
  DevSpecControlTransfer(adapter, kVendorIn, kDeviceIdOperation, kDeviceIdArgument, adapter->DeviceId,
                         sizeof adapter->DeviceId);
  TakeRevisionFromDriverParam(adapter);
  const USHORT revision = g_Driver.DeviceRevision;
  if (adapter->LineType == 10) CfgReadCmvFile(adapter, revision);
  if (CfgResolveDspBootChoice(adapter, revision) && FwReadDspImage(adapter, revision) != NDIS_STATUS_SUCCESS) {
    return Fail(kind, record);
  }
  FwReadFpgaImage(adapter, revision);

  // Step 19.
  OamInitializeTimer(adapter);
  CountedTimersInitialize(&adapter->LinePollRuns);
  NdisMInitializeTimer(&adapter->LinePollTimer, miniport_adapter_handle, AtmUsbDmtTimer, adapter);
  NdisMInitializeTimer(&adapter->IdleTimer, miniport_adapter_handle, IdleTimerRoutine, adapter);
  adapter->TimersInitialised = TRUE;

  // Step 20.
  adapter->Line.Hooks.IndicateConnect = IndicateConnect;
  adapter->Line.Hooks.IndicateDisconnect = IndicateDisconnect;
  adapter->Line.Hooks.SnapshotCellCounters = SnapshotCellCounters;
  FillCmvFileView(adapter);
  SmStart(adapter);

  // Step 21.
  if (kind.Finish != nullptr && kind.Finish(record) != NDIS_STATUS_SUCCESS) return Fail(kind, record);
  return NDIS_STATUS_SUCCESS;
}

void AtmUsbHaltAdapter(const AtmUsbAdapterKind& kind, PVOID record) { Teardown(kind, record); }

// ---- The WAN driver's kind ----

namespace {

ATMUSB_ADAPTER* WanCommonPart(PVOID record) { return static_cast<ATMUSB_INSTANCE*>(record); }

BOOLEAN WanReadParameters(PVOID record, NDIS_HANDLE configuration_context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(record);
  AtmUsbSetWanCircuit(adapter);
  return Rfc2364ReadRegistryParameters(adapter, configuration_context);
}

BOOLEAN WanBind(PVOID record, PhyBindRoutine phy_bind, PDEVICE_OBJECT physical) {
  return Rfc2364Bind(static_cast<ATMUSB_INSTANCE*>(record), phy_bind, physical);
}

// A bind that failed half-way (the PPPoE context made, the ATM layer refused) left what it made.
void WanUnbind(PVOID record, bool bound) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(record);
  if (bound || adapter->Pppoe != nullptr || adapter->AtmUniHandle != nullptr) Rfc2364Unbind(adapter);
}

void WanHaltUpperEdge(PVOID record) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(record);
  TapiCloseAllLinks(adapter, TRUE);
  TapiFree(adapter);
}

NDIS_STATUS WanFinish(PVOID record) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(record);
  adapter->WanInfo.MaxFrameSize = adapter->MTUSize;
  adapter->WanInfo.MaxTransmit = 1;
  adapter->WanInfo.HeaderPadding = kWanHeaderPadding;
  adapter->WanInfo.TailPadding = kWanTailPadding;
  adapter->WanInfo.Endpoints = 1;
  adapter->WanInfo.FramingBits = kWanFramingBits;
  return TapiInitialize(adapter, &kTapiLineData);
}

const AtmUsbAdapterKind kWanKind = {
    NdisMediumWan, sizeof(ATMUSB_INSTANCE), kWanDriverVersion, TRUE, WanCommonPart, nullptr, WanReadParameters,
    nullptr,       WanBind,                 WanUnbind,         WanHaltUpperEdge,    nullptr, WanFinish,
};

}  // namespace

NDIS_STATUS AtmUsbInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array,
                             UINT medium_array_size, NDIS_HANDLE miniport_adapter_handle,
                             NDIS_HANDLE wrapper_configuration_context) {
  return AtmUsbInitializeAdapter(kWanKind, selected_medium_index, medium_array, medium_array_size,
                                 miniport_adapter_handle, wrapper_configuration_context);
}

void AtmUsbHalt(NDIS_HANDLE miniport_adapter_context) { AtmUsbHaltAdapter(kWanKind, miniport_adapter_context); }

void AtmUsbShutdown(PVOID shutdown_context) {
  auto* adapter = static_cast<ATMUSB_ADAPTER*>(shutdown_context);
  adapter->Line.Results.Word[0] = 0xFFFFFFFF;
  adapter->Line.Results.Word[19] = 0;
  adapter->Line.Results.Word[20] = 0;
  adapter->State |= kAdapterStateShutDown;
  InterlockedExchange(&g_Driver.Stopped, 1);
}

BOOLEAN AtmUsbCheckForHang(NDIS_HANDLE) { return FALSE; }

NDIS_STATUS AtmUsbReset(PBOOLEAN addressing_reset, NDIS_HANDLE) {
  *addressing_reset = FALSE;
  return NDIS_STATUS_SUCCESS;
}

BOOLEAN AtmUsbQueueMiniportCallback(ATMUSB_ADAPTER* adapter, AtmUsbMiniportCallback routine, PVOID context,
                                    AtmUsbMiniportCallback discard) {
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(CallbackEntry), kAdapterTag) != NDIS_STATUS_SUCCESS) return FALSE;
  NdisZeroMemory(memory, sizeof(CallbackEntry));
  auto* entry = static_cast<CallbackEntry*>(memory);
  entry->Routine = routine;
  entry->Discard = discard;
  entry->Context = context;
  NdisAcquireSpinLock(&adapter->CallbackLock);
  InsertTailList(&adapter->CallbackList, &entry->Link);
  NdisReleaseSpinLock(&adapter->CallbackLock);
  CountedTimerSet(&adapter->CallbackRuns, &adapter->CallbackTimer, 0);
  return TRUE;
}

const MiniportHooks kAtmUsbMiniportHooks = {AtmUsbQueueMiniportCallback, AtmUsbCheckPnpCapabilities,
                                             AtmUsbSetDevicePower};

NDIS_STATUS AtmUsbCheckPnpCapabilities() {
  const ATMUSB_ADAPTER* adapter = g_Driver.Adapter;
  if (adapter == nullptr) return NDIS_STATUS_NOT_SUPPORTED;
  if (adapter->PowerSupport == kPowerSupportAlways) return NDIS_STATUS_SUCCESS;
  if (adapter->PowerSupport == kPowerSupportUnlessRevisionBit && (g_Driver.DeviceRevision & kRevisionNoPowerBit) == 0) {
    return NDIS_STATUS_SUCCESS;
  }
  return NDIS_STATUS_NOT_SUPPORTED;
}

void AtmUsbHookPnpDispatch(PDRIVER_OBJECT driver_object, PDEVICE_OBJECT lower_device) {
  // The lower device is taken at every start: after an unplug and replug without an unload the
  // entry is already ours, but the device below is a new one.
  g_Driver.LowerDevice = lower_device;
  if (driver_object == nullptr) return;
  if (driver_object->MajorFunction[IRP_MJ_PNP] != driver_object->MajorFunction[IRP_MJ_POWER]) return;
  g_Driver.SavedPnpDispatch = driver_object->MajorFunction[IRP_MJ_PNP];
  driver_object->MajorFunction[IRP_MJ_PNP] = AtmUsbPnpDispatch;
}

NTSTATUS AtmUsbPnpDispatch(PDEVICE_OBJECT device_object, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      g_Driver.PnpStopping = FALSE;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      g_Driver.PnpStopping = TRUE;
      break;
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_QUERY_ID:
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      if (g_Driver.LowerDevice == nullptr) break;
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(g_Driver.LowerDevice, irp);
    default:
      break;
  }
  return g_Driver.SavedPnpDispatch(device_object, irp);
}
