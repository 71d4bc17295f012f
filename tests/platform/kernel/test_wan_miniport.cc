/*
 * Implements a WAN miniport that loops its sends back, and the fixture that runs it under an NDIS
 * host. The host enters through TestWanDriverEntry, which registers five handlers; Initialize sets
 * up one Adapter, Query and Set work on it under its spin lock, and two timers finish what a
 * request or a send began. A call request walks through the call states and arms the connect
 * timer, which reports the line up and stores the link context that received frames need. A send
 * copies its frame into the adapter and arms the loop timer, which completes the packet and
 * indicates the copy. The handlers mirror what tests read into the object behind wan_miniport.
 */
#include "tests/platform/kernel/test_wan_miniport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/kernel/executive.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {

// The handlers are free functions without a fixture argument and dereference this unchecked, so it
// must be set before the driver loads and stay set until Halt has run.
TestWanMiniport* wan_miniport = nullptr;

namespace {

constexpr ULONG kTag = kernel::PoolTag("CVLn");
// Both the capability announced in the device caps and the mask that OID_TAPI_SET_STATUS_MESSAGES
// is checked against, so a client can ask only for states the caps announced.
constexpr ULONG kSupportedLineStates = 0x4068E;
// SetCallState records states outside this mask too, but raises no LINE_CALLSTATE event for them.
constexpr ULONG kSupportedCallStates = 0x4357;
constexpr std::array<UCHAR, 4> kLlcHeader = {0xFE, 0xFE, 0x03, 0xCF};

// State of one device, obtained in Initialize and freed in Halt. Its address is the context of
// both timers and the value that the WAN handle maps back to.
struct Adapter {
  NDIS_HANDLE handle;
  // One handle serves as hdLine, hdCall and NdisLinkHandle; NamesLink accepts no other.
  NDIS_WAN_HANDLE link;
  NDIS_MINIPORT_TIMER connect_timer;
  NDIS_MINIPORT_TIMER loop_timer;
  NDIS_SPIN_LOCK lock;
  ULONG device_id_base;
  BOOLEAN open;
  HTAPI_LINE ht_line;
  HTAPI_CALL ht_call;
  ULONG call_state;
  ULONG line_states;
  // Zero means the link is down; LineDown and LoopTimer both test for that.
  NDIS_WAN_HANDLE link_context;
  NDIS_WAN_SET_LINK_INFO link_info;
  NDIS_WAN_GET_STATS_INFO stats;
  PNDIS_WAN_PACKET looped;  // the send waiting for the loop timer
  // A copy of the PPP frame without the LLC header, so the receive does not depend on a packet
  // that has already gone back to its sender.
  UCHAR frame[1600];
  ULONG frame_length;
};

// Answers OID_WAN_GET_INFO and also gives WanSend its length limit, so the announced and the
// enforced frame size cannot drift apart.
NDIS_WAN_INFO WanInfo() {
  NDIS_WAN_INFO info{};
  info.MaxFrameSize = 1500;
  info.MaxTransmit = 1;
  info.HeaderPadding = 22;
  info.TailPadding = 4;
  info.Endpoints = 1;
  info.FramingBits = 0x80000700;
  return info;
}

void Event(Adapter* adapter, ULONG message, ULONG param1, ULONG param2, ULONG param3) {
  NDIS_TAPI_EVENT event{adapter->ht_line, adapter->ht_call, message, param1, param2, param3};
  NdisMIndicateStatus(adapter->handle, NDIS_STATUS_TAPI_INDICATION, &event, sizeof event);
}

// Clears the context before indicating, so one line-up gives at most one line-down, and drop,
// close, shutdown and Halt can each call this without knowing whether the link is still up.
void LineDown(Adapter* adapter) {
  if (adapter->link_context == 0) return;
  NDIS_WAN_LINE_DOWN down{adapter->link_context};
  adapter->link_context = 0;
  NdisMIndicateStatus(adapter->handle, NDIS_STATUS_WAN_LINE_DOWN, &down, sizeof down);
}

// The line-up is indicated before CONNECTED is recorded or reported, so the link context is
// already stored when a TAPI client hears of the new state.
void SetCallState(Adapter* adapter, ULONG state, ULONG detail) {
  if (state == LINECALLSTATE_CONNECTED) {
    NDIS_WAN_LINE_UP up{};
    up.LinkSpeed = kTestLinkSpeed;
    up.Quality = NdisWanReliable;
    up.ConnectionWrapperID = adapter->ht_call;
    up.NdisLinkHandle = adapter->link;
    NdisMIndicateStatus(adapter->handle, NDIS_STATUS_WAN_LINE_UP, &up, sizeof up);
    // An output field: NDISWAN fills it in during the indication, so it has a value only after
    // that call returns.
    adapter->link_context = up.NdisLinkContext;
  }
  if (state == adapter->call_state) return;
  adapter->call_state = state;
  {
    // The mutex has a block of its own so that it is not held while Event calls into the host.
    std::lock_guard guard(wan_miniport->mutex);
    wan_miniport->call_state = state;
    wan_miniport->link_context = adapter->link_context;
  }
  if (state & kSupportedCallStates) Event(adapter, LINE_CALLSTATE, state, detail, LINEMEDIAMODE_DIGITALDATA);
}

void LineEvent(Adapter* adapter, ULONG event) {
  if (event & adapter->line_states) Event(adapter, LINE_LINEDEVSTATE, event, 0, 0);
}

// Acts only on a call that is still PROCEEDING. If a drop got the lock first, the state is IDLE
// and a late firing changes nothing. NDIS timer callbacks run at DISPATCH_LEVEL, which the Dpr
// lock calls require.
void ConnectTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<Adapter*>(context);
  NdisDprAcquireSpinLock(&adapter->lock);
  if (adapter->call_state == LINECALLSTATE_PROCEEDING) SetCallState(adapter, LINECALLSTATE_CONNECTED, 0);
  NdisDprReleaseSpinLock(&adapter->lock);
}

// Completes the looped send and indicates its PPP frame back on the link.
void LoopTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<Adapter*>(context);
  NdisDprAcquireSpinLock(&adapter->lock);
  // Taking the packet out of the slot keeps Halt or another firing from completing it a second
  // time.
  PNDIS_WAN_PACKET packet = adapter->looped;
  adapter->looped = nullptr;
  if (packet != nullptr) {
    NdisMWanSendComplete(adapter->handle, packet, NDIS_STATUS_SUCCESS);
    // If the link went down after the send, the packet is still completed but the frame is
    // dropped, as there is no link to indicate it on.
    if (adapter->link_context != 0) {
      NDIS_STATUS status;
      NDIS_HANDLE link = NdisWanHandleToNdisHandle(adapter->link_context);
      NdisMWanIndicateReceive(&status, adapter->handle, link, adapter->frame, adapter->frame_length);
      NdisMWanIndicateReceiveComplete(adapter->handle, link);
      if (status == NDIS_STATUS_SUCCESS) ++adapter->stats.FramesRcvd;
    }
  }
  NdisDprReleaseSpinLock(&adapter->lock);
}

NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT count, NDIS_HANDLE handle,
                       NDIS_HANDLE) {
  // Counted before anything can fail, so this is the number of attempts, not of successful starts.
  ++wan_miniport->initializes;
  Adapter* adapter = nullptr;
  NDIS_STATUS started = StartWanAdapter(selected, mediums, count, handle, kTag, &adapter);
  if (started != NDIS_STATUS_SUCCESS) return started;
  adapter->handle = handle;
  // Registers the adapter as the handle's value, which NamesLink reads back through
  // NdisMLookupWanHandle.
  adapter->link = NdisMCreateWanHandle(handle, adapter);
  NdisAllocateSpinLock(&adapter->lock);
  NdisMInitializeTimer(&adapter->connect_timer, handle, ConnectTimer, adapter);
  NdisMInitializeTimer(&adapter->loop_timer, handle, LoopTimer, adapter);
  wan_miniport->adapter_handle = handle;
  wan_miniport->link_handle = adapter->link;
  return NDIS_STATUS_SUCCESS;
}

// The timers are cancelled first so that no queued callback starts on a dying adapter. A send
// still in the slot was answered with PENDING and is owed a completion, so it is failed here. The
// memory goes last, because the lock and the timers live inside it.
void Halt(NDIS_HANDLE context) {
  ++wan_miniport->halts;
  auto* adapter = static_cast<Adapter*>(context);
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->connect_timer, &cancelled);
  NdisMCancelTimer(&adapter->loop_timer, &cancelled);
  if (adapter->looped != nullptr) NdisMWanSendComplete(adapter->handle, adapter->looped, NDIS_STATUS_FAILURE);
  LineDown(adapter);
  if (!wan_miniport->leak_handle_at_halt) NdisMCloseWanHandle(adapter->link);
  NdisFreeSpinLock(&adapter->lock);
  NdisZeroMemory(adapter, sizeof(Adapter));
  NdisFreeMemory(adapter, sizeof(Adapter), 0);
}

// Copies an answer of size bytes, or says how many are needed.
NDIS_STATUS Answer(PVOID buffer, ULONG length, const void* value, ULONG size, PULONG written, PULONG needed) {
  // A short buffer is left untouched and only needed is set: a 4-byte buffer for the 6-byte
  // current address gets BUFFER_TOO_SHORT and 6.
  if (length < size) {
    *needed = size;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  std::memcpy(buffer, value, size);
  *written = size;
  return NDIS_STATUS_SUCCESS;
}

// The value must be this adapter's handle, and the handle must still resolve to this adapter.
bool NamesLink(const Adapter* adapter, NDIS_WAN_HANDLE handle) {
  return handle == adapter->link && NdisMLookupWanHandle(handle) == adapter;
}

// Copies the record out instead of casting, since a raw buffer promises neither alignment nor an
// object of that type.
template <typename Record>
Record Take(PVOID buffer) {
  Record record;
  std::memcpy(&record, buffer, sizeof record);
  return record;
}

// TAPI queries are answered in place: a case takes a copy, checks it, fills in the output fields
// and copies it back, so a refused request leaves the buffer as it came.
NDIS_STATUS TapiQuery(Adapter* adapter, NDIS_OID oid, PVOID buffer, ULONG length, PULONG needed) {
  auto* bytes = static_cast<UCHAR*>(buffer);
  switch (oid) {
    case OID_TAPI_PROVIDER_INITIALIZE: {
      auto request = Take<NDIS_TAPI_PROVIDER_INITIALIZE>(buffer);
      // With a single line the base is itself the line's device ID, and later requests are
      // compared with it.
      adapter->device_id_base = request.ulDeviceIDBase;
      request.ulNumLineDevs = 1;
      request.ulProviderID = adapter->link;
      std::memcpy(buffer, &request, sizeof request);
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_GET_DEV_CAPS: {
      auto request = Take<NDIS_TAPI_GET_DEV_CAPS>(buffer);
      if (request.ulDeviceID != adapter->device_id_base) return NDIS_STATUS_TAPI_NODRIVER;
      LINE_DEV_CAPS& caps = request.LineDevCaps;
      // The smaller of the size the record claims and the room really left in the buffer: a claim
      // of 1000 with 300 bytes left gives 300.
      ULONG total = std::min<ULONG>(caps.ulTotalSize, length - offsetof(NDIS_TAPI_GET_DEV_CAPS, LineDevCaps));
      // This also wipes ulTotalSize, which is why the total was worked out first and is put back
      // next.
      caps = {};
      caps.ulTotalSize = total;
      // Reported even when the strings do not fit, so the client can retry with enough room: 14
      // bytes of provider information and 14 of name, its terminator included, after the fixed
      // record.
      caps.ulNeededSize = sizeof(LINE_DEV_CAPS) + sizeof kTestProviderInfo + sizeof kTestLineName;
      caps.ulUsedSize = sizeof(LINE_DEV_CAPS);
      UCHAR* record = bytes + offsetof(NDIS_TAPI_GET_DEV_CAPS, LineDevCaps);
      // The strings are all or nothing. One byte short, neither is written, their sizes and
      // offsets stay zero and ulUsedSize covers the fixed record only.
      if (caps.ulNeededSize <= total) {
        std::memcpy(record + sizeof(LINE_DEV_CAPS), kTestProviderInfo, sizeof kTestProviderInfo);
        std::memcpy(record + sizeof(LINE_DEV_CAPS) + sizeof kTestProviderInfo, kTestLineName, sizeof kTestLineName);
        caps.ulProviderInfoSize = sizeof kTestProviderInfo;
        caps.ulProviderInfoOffset = wan_miniport->provider_info_offset;
        caps.ulLineNameSize = sizeof kTestLineName;
        caps.ulLineNameOffset = sizeof(LINE_DEV_CAPS) + sizeof kTestProviderInfo;
        caps.ulUsedSize = caps.ulNeededSize;
      }
      caps.ulPermanentLineID = 1;
      caps.ulStringFormat = STRINGFORMAT_ASCII;
      caps.ulNumAddresses = 1;
      caps.ulBearerModes = LINEBEARERMODE_DATA;
      caps.ulMediaModes = LINEMEDIAMODE_DIGITALDATA;
      caps.ulLineStates = kSupportedLineStates;
      std::memcpy(buffer, &request, sizeof request);
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_OPEN: {
      auto request = Take<NDIS_TAPI_OPEN>(buffer);
      if (request.ulDeviceID != adapter->device_id_base) return NDIS_STATUS_TAPI_NODRIVER;
      if (adapter->open) return NDIS_STATUS_TAPI_ALLOCATED;
      adapter->open = TRUE;
      adapter->ht_line = request.htLine;
      // Set directly instead of through SetCallState, so opening the line raises no call-state
      // event.
      adapter->call_state = LINECALLSTATE_IDLE;
      request.hdLine = adapter->link;
      std::memcpy(buffer, &request, sizeof request);
      std::lock_guard guard(wan_miniport->mutex);
      wan_miniport->ht_line = request.htLine;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_MAKE_CALL: {
      if (length < sizeof(NDIS_TAPI_MAKE_CALL) + 1) {
        *needed = sizeof(NDIS_TAPI_MAKE_CALL) + 1;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      auto request = Take<NDIS_TAPI_MAKE_CALL>(buffer);
      if (!adapter->open || !NamesLink(adapter, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      if (adapter->call_state != LINECALLSTATE_IDLE) return NDIS_STATUS_TAPI_INUSE;
      adapter->ht_call = request.htCall;
      {
        std::lock_guard guard(wan_miniport->mutex);
        wan_miniport->ht_call = request.htCall;
      }
      request.hdCall = adapter->link;
      std::memcpy(buffer, &request, sizeof request);
      // Without a destination the call handle is given out, but the state stays IDLE and no timer
      // is armed, so no line-up follows.
      if (request.ulDestAddressSize == 0) return NDIS_STATUS_SUCCESS;
      SetCallState(adapter, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
      SetCallState(adapter, LINECALLSTATE_DIALING, 0);
      SetCallState(adapter, LINECALLSTATE_PROCEEDING, 0);
      // Armed after PROCEEDING is set, the one state in which ConnectTimer acts.
      NdisMSetTimer(&adapter->connect_timer, 100);
      return NDIS_STATUS_SUCCESS;
    }
    default:
      return NDIS_STATUS_INVALID_OID;
  }
}

NDIS_STATUS TapiSet(Adapter* adapter, NDIS_OID oid, PVOID buffer) {
  switch (oid) {
    case OID_TAPI_SET_STATUS_MESSAGES: {
      auto request = Take<NDIS_TAPI_SET_STATUS_MESSAGES>(buffer);
      if (!NamesLink(adapter, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      // One unsupported bit refuses the whole mask and leaves the earlier one in force.
      if (request.ulLineStates & ~kSupportedLineStates) return NDIS_STATUS_TAPI_INVALLINESTATE;
      if (request.ulAddressStates != 0) return NDIS_STATUS_TAPI_INVALADDRESSSTATE;
      adapter->line_states = request.ulLineStates;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_DROP: {
      auto request = Take<NDIS_TAPI_DROP>(buffer);
      if (!NamesLink(adapter, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
      BOOLEAN cancelled;
      NdisMCancelTimer(&adapter->connect_timer, &cancelled);
      // Taken down before IDLE is set, so SetCallState publishes a zero link context together with
      // the new state.
      LineDown(adapter);
      SetCallState(adapter, LINECALLSTATE_IDLE, 0);
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_CLOSE_CALL: {
      auto request = Take<NDIS_TAPI_CLOSE_CALL>(buffer);
      // Only checks the handle; OID_TAPI_DROP and OID_TAPI_CLOSE are what take the link down.
      return NamesLink(adapter, request.hdCall) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_TAPI_INVALCALLHANDLE;
    }
    case OID_TAPI_CLOSE: {
      auto request = Take<NDIS_TAPI_CLOSE>(buffer);
      if (!NamesLink(adapter, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      // Must come before the handles are cleared, because Event puts the current ht_line into the
      // indication.
      LineEvent(adapter, LINEDEVSTATE_CLOSE);
      LineDown(adapter);
      adapter->open = FALSE;
      adapter->ht_line = adapter->ht_call = 0;
      adapter->call_state = 0;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_TAPI_PROVIDER_SHUTDOWN:
      LineDown(adapter);
      adapter->open = FALSE;
      adapter->ht_line = adapter->ht_call = 0;
      return NDIS_STATUS_SUCCESS;
    default:
      return NDIS_STATUS_INVALID_OID;
  }
}

NDIS_STATUS Requested(Adapter* adapter, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  if (oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST) {
    NDIS_STATUS status = TapiQuery(adapter, oid, buffer, length, needed);
    // The answer was written over the request, so the whole buffer counts as written.
    if (status == NDIS_STATUS_SUCCESS) *written = length;
    return status;
  }
  switch (oid) {
    case OID_PNP_CAPABILITIES: {
      std::array<UCHAR, 16> none{};
      return Answer(buffer, length, none.data(), 16, written, needed);
    }
    case OID_WAN_GET_INFO: {
      NDIS_WAN_INFO info = WanInfo();
      return Answer(buffer, length, &info, sizeof info, written, needed);
    }
    case OID_WAN_CURRENT_ADDRESS:
      return Answer(buffer, length, "Media0", 6, written, needed);
    case OID_WAN_GET_LINK_INFO:
    case OID_WAN_GET_STATS_INFO: {
      // The caller names the link in the first four bytes, which have to be read before the answer
      // overwrites them.
      if (length < 4 || !NamesLink(adapter, Take<NDIS_WAN_HANDLE>(buffer))) return NDIS_STATUS_INVALID_DATA;
      if (oid == OID_WAN_GET_LINK_INFO) return Answer(buffer, length, &adapter->link_info, 44, written, needed);
      adapter->stats.NdisLinkHandle = adapter->link;
      return Answer(buffer, length, &adapter->stats, 60, written, needed);
    }
    default:
      return NDIS_STATUS_NOT_SUPPORTED;
  }
}

NDIS_STATUS Changed(Adapter* adapter, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  if (oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST) {
    NDIS_STATUS status = TapiSet(adapter, oid, buffer);
    if (status == NDIS_STATUS_SUCCESS) *read = length;
    return status;
  }
  switch (oid) {
    case OID_WAN_SET_LINK_INFO: {
      if (length != 44) {
        *needed = 44;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      auto info = Take<NDIS_WAN_SET_LINK_INFO>(buffer);
      if (!NamesLink(adapter, info.NdisLinkHandle)) return NDIS_STATUS_INVALID_DATA;
      adapter->link_info = info;
      *read = *needed = 44;
      return NDIS_STATUS_SUCCESS;
    }
    case OID_PNP_SET_POWER: {
      if (length != 4) return NDIS_STATUS_INVALID_LENGTH;
      std::lock_guard guard(wan_miniport->mutex);
      // Appended, not overwritten, so a test can check the order of the power changes.
      wan_miniport->power.push_back(Take<ULONG>(buffer));
      *read = 4;
      return NDIS_STATUS_SUCCESS;
    }
    default:
      return NDIS_STATUS_NOT_SUPPORTED;
  }
}

// One lock over the whole adapter: requests come from the caller's thread, timers from the
// executor.
NDIS_STATUS Query(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  auto* adapter = static_cast<Adapter*>(context);
  // Held across the indications the handlers raise. The lock is not recursive, so a receiver must
  // not call Query or Set from inside one.
  NdisAcquireSpinLock(&adapter->lock);
  NDIS_STATUS status = Requested(adapter, oid, buffer, length, written, needed);
  NdisReleaseSpinLock(&adapter->lock);
  return status;
}

NDIS_STATUS Set(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  auto* adapter = static_cast<Adapter*>(context);
  NdisAcquireSpinLock(&adapter->lock);
  NDIS_STATUS status = Changed(adapter, oid, buffer, length, read, needed);
  NdisReleaseSpinLock(&adapter->lock);
  return status;
}

NDIS_STATUS WanSend(NDIS_HANDLE context, NDIS_HANDLE link, PNDIS_WAN_PACKET packet) {
  auto* adapter = static_cast<Adapter*>(context);
  if (!NamesLink(adapter, NdisHandleToNdisWanHandle(link)) || packet->CurrentLength == 0 ||
      packet->CurrentLength > sizeof adapter->frame || packet->CurrentLength > WanInfo().MaxFrameSize) {
    return NDIS_STATUS_FAILURE;
  }
  // Measured before the header goes in: a frame starting 22 bytes into the buffer records 22, and
  // its wire image then starts at byte 18.
  auto header_room = static_cast<ULONG>(packet->CurrentBuffer - packet->StartBuffer);
  auto tail_room = static_cast<ULONG>(packet->EndBuffer - (packet->CurrentBuffer + packet->CurrentLength));
  if (header_room < kLlcHeader.size()) return NDIS_STATUS_FAILURE;
  // The header goes into the padding in front of the frame, as an encapsulating miniport's does.
  PUCHAR wire = packet->CurrentBuffer - kLlcHeader.size();
  std::memcpy(wire, kLlcHeader.data(), kLlcHeader.size());
  ULONG wire_length = packet->CurrentLength + static_cast<ULONG>(kLlcHeader.size());
  {
    // Released before the spin lock is taken. Request handlers take this mutex while holding the
    // spin lock, so nesting the two the other way round here could deadlock.
    std::lock_guard guard(wan_miniport->mutex);
    auto* first = reinterpret_cast<const std::byte*>(wire);
    wan_miniport->sent.push_back({header_room, tail_room, std::vector<std::byte>(first, first + wire_length)});
  }
  NdisAcquireSpinLock(&adapter->lock);
  if (adapter->looped != nullptr) {
    NdisReleaseSpinLock(&adapter->lock);
    return NDIS_STATUS_FAILURE;  // MaxTransmit is 1
  }
  adapter->looped = packet;
  NdisMoveMemory(adapter->frame, packet->CurrentBuffer, packet->CurrentLength);
  adapter->frame_length = packet->CurrentLength;
  ++adapter->stats.FramesSent;
  NdisReleaseSpinLock(&adapter->lock);
  // From here on the packet belongs to LoopTimer, which may complete it at once, so it must not be
  // touched again.
  NdisMSetTimer(&adapter->loop_timer, 1);
  return NDIS_STATUS_PENDING;
}

}  // namespace

NTSTATUS TestWanDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  ++wan_miniport->entries;
  return RegisterWanMiniport(driver, registry_path,
                             {.Initialize = Initialize,
                              .Halt = Halt,
                              .QueryInformation = Query,
                              .SetInformation = Set,
                              .WanSend = WanSend});
}

void WanHostTest::SetUp() {
  KernelTest::SetUp();
  wan_miniport = &state_;
  host_ = std::make_unique<kernel::NdisHost>(kernel());
  wan_ = std::make_unique<kernel::WanWrapper>(*host_);
  tapi_ = std::make_unique<kernel::TapiClient>(*wan_);
}

// Releases in the reverse order of SetUp, as each object was built on the one below it. The
// pointer is cleared last because Halt writes through it.
void WanHostTest::TearDown() {
  tapi_.reset();
  wan_.reset();
  host_.reset();
  KernelTest::TearDown();
  wan_miniport = nullptr;
}

// A failed load is returned as it is, and no device is added.
NTSTATUS WanHostTest::Start() {
  NTSTATUS status = host_->LoadDriver("testwan", TestWanDriverEntry);
  return NT_SUCCESS(status) ? host_->AddDevice() : status;
}

// Returns a copy, so a test can look through it without holding the mutex.
std::vector<TestWanMiniport::Sent> WanHostTest::Sent() {
  std::lock_guard guard(state_.mutex);
  return state_.sent;
}

std::vector<std::byte> WanHostTest::Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int value : values) bytes.push_back(static_cast<std::byte>(value));
  return bytes;
}

}  // namespace velarion::testing
