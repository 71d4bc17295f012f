/*
 * Presents the adapter to TAPI as one line that carries one call, and ties that call to NDISWAN's
 * link and, where configured, to a PPPoE session. Requests enter through two tables that give each
 * OID a minimum length and a routine, and run under the block's spin lock. The routines and two
 * timers move the call through TapiSetCallState, which arms timers, brings the NDISWAN link up or
 * down and indicates the change. The usual order is provider initialize, open, make call, drop or
 * close call, close. TapiInitialize must come before any of this, and TapiFree last.
 */
#include "driver/wan/tapi.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "driver/adapter/adapter.h"
#include "driver/wan/pppoe.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/pool.h"

namespace {

using velarion::core::StoreLe32;

constexpr ULONG kTagCvln = velarion::kernel::PoolTag("CVLn");

// SetStatusMessages refuses any line state outside this mask.
constexpr ULONG kSupportedLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                                       LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE |
                                       LINEDEVSTATE_REINIT;
// The call states reported to TAPI. DIALTONE is not among them, so MakeCall passes through it
// without an indication.
constexpr ULONG kSupportedCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED |
                                       LINECALLSTATE_DIALING | LINECALLSTATE_BUSY | LINECALLSTATE_CONNECTED |
                                       LINECALLSTATE_PROCEEDING | LINECALLSTATE_DISCONNECTED;
static_assert(kSupportedLineStates == 0x4068E && kSupportedCallStates == 0x4357);

// The supervision timer is set anew on each pass while the call is worth watching, so this is both
// the polling period and the longest usual delay before a lost session is noticed.
constexpr ULONG kSupervisionPeriod = 1000;  // ms
constexpr ULONG kOfferingTimeout = 5000;
constexpr ULONG kAnswerTimeout = 2000;
constexpr ULONG kDialingTimeout = 40000;
// 10000 units of 100 bit/s are 1000000 bit/s. TapiLineUp replaces it with the real rate, which
// then survives closing and reopening the line.
constexpr ULONG kInitialLinkSpeed = 10000;  // 100 bit/s, until the first line-up

// What GET_DEV_CAPS gives as the provider information, whatever Initialize put there.
constexpr char kProviderInfo[kTapiProviderInfoLength] = {'I', 'S', 'D', 'N', 0, 'U', 's', 'b', 'A', 'd', 's', 'l', 0, 0};
constexpr char kNdisDeviceId[] = "isdn";
// GetDevConfig hands this out as the bytes EF BE AD DE. SetDevConfig compares the size of what
// comes back, not its content.
constexpr ULONG kDevConfig = 0xDEADBEEF;
constexpr ULONG kExtVersion = 0x10000;

constexpr ULONG kAddressFeatureMakeCall = 0x2;
constexpr ULONG kDisconnectModes = 0x63;
constexpr ULONG kCallFeatures = 0xC4;
constexpr ULONG kAddressCapFlags = 0x20;
constexpr ULONG kAddressModes = LINEADDRESSMODE_ADDRESSID | LINEADDRESSMODE_DIALABLEADDR;
constexpr ULONG kAnswerModeDrop = 0x2;
constexpr ULONG kCallParamFlagIdle = 0x2;
constexpr ULONG kCallStateModeDialtone = 1;
constexpr ULONG kCallStateModeBusy = 1;
constexpr ULONG kCallStateModeDisconnected = 2;

// Request records are read and answered through copies: NDIS gives no alignment for the buffer.
template <typename Record>
Record Take(const UCHAR* buffer) {
  Record record;
  std::memcpy(&record, buffer, sizeof record);
  return record;
}

template <typename Record>
void Give(UCHAR* buffer, const Record& record) {
  std::memcpy(buffer, &record, sizeof record);
}

// The bytes a variable record may fill: its own total size, but never past the request.
ULONG Room(ULONG total_size, ULONG length, std::size_t record_offset) {
  // The request must reach at least to record_offset, or the unsigned subtraction wraps; the
  // minimum lengths in the tables have to keep that true. With a total size of 300, a length of
  // 256 and a record at 16, the result is 240.
  return std::min<ULONG>(total_size, length - static_cast<ULONG>(record_offset));
}

// Clears a fixed-size answer record but for the total size its caller gave, and marks it whole.
template <typename Record>
void StartAnswer(Record& record) {
  // The total size is the caller's statement of its room and has to survive the clearing. Routines
  // that append strings raise the needed and used sizes afterwards.
  ULONG total = record.ulTotalSize;
  record = {};
  record.ulTotalSize = total;
  record.ulNeededSize = record.ulUsedSize = sizeof(Record);
}

// Copies text into a buffer of capacity bytes, cut to fit, always NUL-terminated.
void CopyText(char* out, std::size_t capacity, const char* text) {
  // Capacity must be at least 1, since capacity - 1 would wrap at 0. A null text gives an empty
  // string; with a capacity of 5, "ISDN2" becomes "ISDN".
  std::size_t length = text == nullptr ? 0 : strnlen(text, capacity - 1);
  std::memcpy(out, text == nullptr ? "" : text, length);
  out[length] = 0;
}

// Folds ASCII capitals in text but not in name, so name has to be given in lower case. The lengths
// are compared first, so "tapi" does not match "tapi/line".
bool EqualIgnoringCase(const char* text, std::size_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// The position in names of the device class a request carries (its bytes counted from the
// request's start, up to a NUL), or -1 when it is none of them or lies outside the request.
int DeviceClass(const UCHAR* request, ULONG length, ULONG offset, ULONG size,
                std::initializer_list<const char*> names) {
  // The offset is tested before it is subtracted, so neither comparison can wrap. With a length of
  // 60, an offset of 56 and a size of 8, 8 is more than the 4 bytes left and the result is -1.
  if (size == 0 || offset > length || size > length - offset) return -1;
  const char* text = reinterpret_cast<const char*>(request) + offset;
  std::size_t text_length = strnlen(text, size);
  int index = 0;
  for (const char* name : names) {
    // The index follows the order of the caller's list; GetId depends on it matching its enum.
    if (EqualIgnoringCase(text, text_length, name)) return index;
    ++index;
  }
  return -1;
}

// The inverse of DeviceExists: with DeviceNumber 0 and LineIndex 1, the ID given out here is the
// one accepted there.
ULONG DeviceId(const TAPI_BLOCK* block) { return block->DeviceIdBase + block->Link.DeviceNumber; }

// A device ID names the line when ID - base + 1 is its index; the subtraction wraps, so an ID
// below the base names nothing.
bool DeviceExists(const TAPI_BLOCK* block, ULONG device_id) {
  // With a base of 5, ID 5 gives 1 and matches LineIndex 1, ID 6 gives 2, and ID 4 gives 0.
  return device_id - block->DeviceIdBase + 1 == block->Link.LineIndex;
}

// hdLine and hdCall name the link only by its own value, and only while the line is open (and
// for a call, while TAPI has one on it).
bool NamesLine(const TAPI_LINK* link, HDRV_LINE handle) {
  // A non-null Adapter marks the line as open: TapiResetLink sets it and TapiClearLink takes it
  // away. The handle itself exists from TapiInitialize to TapiFree, so comparing handles alone
  // would accept requests on a closed line.
  return link->Adapter != nullptr && handle != 0 && handle == link->Handle;
}

// The call has no handle of its own: MakeCall returns the line's handle as hdCall, and htCall
// tells whether a call is there.
bool NamesCall(const TAPI_LINK* link, HDRV_CALL handle) { return NamesLine(link, handle) && link->htCall != 0; }

void Indicate(ATMUSB_INSTANCE* adapter, NDIS_STATUS status, void* buffer, UINT size) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, status, buffer, size);
}

void TapiIndication(ATMUSB_INSTANCE* adapter, TAPI_LINK* link, ULONG message, ULONG param1, ULONG param2,
                    ULONG param3) {
  // The event carries TAPI's own handles, received in Open and MakeCall, not the driver's handle.
  // They must still be set when this runs, so the closing paths clear them last.
  NDIS_TAPI_EVENT event{link->htLine, link->htCall, message, param1, param2, param3};
  Indicate(adapter, NDIS_STATUS_TAPI_INDICATION, &event, sizeof event);
}

// The link's timers are counted in its block, which Halt frees only once their routines are done.
COUNTED_TIMERS* TimersOf(TAPI_LINK* link) { return &CONTAINING_RECORD(link, TAPI_BLOCK, Link)->Timers; }

void SetLinkTimer(TAPI_LINK* link, PNDIS_MINIPORT_TIMER timer, UINT milliseconds,
                  velarion::kernel::CallSite where = {}) {
  CountedTimerSet(TimersOf(link), timer, milliseconds, where);
}

void CancelLinkTimer(TAPI_LINK* link, PNDIS_MINIPORT_TIMER timer) { CountedTimerCancel(TimersOf(link), timer); }

NDIS_WAN_HANDLE LinkContext(TAPI_LINK* link) {
  // Exchanging 0 for 0 changes nothing and returns the current value, which makes this an atomic
  // read. TapiLinkContext uses it without holding the block's lock.
  return static_cast<NDIS_WAN_HANDLE>(InterlockedCompareExchange(&link->NdisLinkContext, 0, 0));
}

// Announces the link to NDISWAN, with htCall as the value that ties it to TAPI's call. Speeds are
// in units of 100 bit/s, so a downstream rate of 8000000 is sent as 80000.
void TapiLineUp(ATMUSB_INSTANCE* adapter, TAPI_LINK* link) {
  NDIS_WAN_LINE_UP up{};
  up.LinkSpeed = adapter->DownstreamRate / 100;
  up.Quality = NdisWanReliable;
  up.SendWindow = 0;
  up.ConnectionWrapperID = link->htCall;
  up.NdisLinkHandle = link->Handle;
  up.NdisLinkContext = LinkContext(link);
  Indicate(adapter, NDIS_STATUS_WAN_LINE_UP, &up, sizeof up);
  // NDISWAN fills in its link context in the record during the indication, so the value is stored
  // after Indicate returns. TapiLineDown needs it later to name the link.
  InterlockedExchange(&link->NdisLinkContext, static_cast<LONG>(up.NdisLinkContext));
  link->LinkSpeed = up.LinkSpeed;
}

void TapiLineDown(ATMUSB_INSTANCE* adapter, TAPI_LINK* link) {
  // Taking the context and zeroing it in one step means a link is reported down once, however many
  // paths end the call. Both the DISCONNECTED state and TapiEndCall come through here, and the
  // second finds 0.
  auto context = static_cast<NDIS_WAN_HANDLE>(InterlockedExchange(&link->NdisLinkContext, 0));
  if (context == 0) return;
  NDIS_WAN_LINE_DOWN down{context};
  Indicate(adapter, NDIS_STATUS_WAN_LINE_DOWN, &down, sizeof down);
}

// The single place where CallState changes after the line is reset. It runs the side effects of
// the new state first and tells TAPI last, so NDISWAN's link is already up when TAPI hears
// CONNECTED and already down when it hears DISCONNECTED. The caller holds the block's lock.
void TapiSetCallState(ATMUSB_INSTANCE* adapter, TAPI_LINK* link, ULONG state, ULONG detail) {
  // A running call timer belongs to the state being left, so it is cancelled before the new state
  // may set its own. Code that wants the timer to run in the new state must set it after this
  // call.
  CancelLinkTimer(link, &link->CallTimer);
  ULONG previous = link->CallState;
  switch (state) {
    case LINECALLSTATE_IDLE:
      link->RingCount = 0;
      break;
    case LINECALLSTATE_OFFERING:
      SetLinkTimer(link, &link->CallTimer, kOfferingTimeout);
      break;
    case LINECALLSTATE_ACCEPTED:
      SetLinkTimer(link, &link->SupervisionTimer, kSupervisionPeriod);
      break;
    case LINECALLSTATE_CONNECTED:
      // The link is brought up just on the step from PROCEEDING, so a call must pass through that
      // state. Repeating CONNECTED renews the supervision timer without a second line-up.
      if (previous == LINECALLSTATE_PROCEEDING) TapiLineUp(adapter, link);
      SetLinkTimer(link, &link->SupervisionTimer, kSupervisionPeriod);
      break;
    case LINECALLSTATE_DISCONNECTED:
      // A call that was idle, already disconnected or not yet set up has no link to take down
      // here.
      if (previous != 0 && previous != LINECALLSTATE_IDLE && previous != LINECALLSTATE_DISCONNECTED) {
        TapiLineDown(adapter, link);
      }
      break;
    default:
      break;
  }
  // Setting the same state again has run its timer handling above but is not stored or indicated a
  // second time.
  if (state == previous) return;
  link->CallState = state;
  // A call state names TAPI's call; the line's own IDLE before any call (at open) has none to
  // name, so it is not indicated.
  if ((state & link->CallStatesReported) != 0 && link->htCall != 0) {
    TapiIndication(adapter, link, LINE_CALLSTATE, state, detail, LINEMEDIAMODE_DIGITALDATA);
  }
}

// RINGING and CONNECTED, the events of an incoming call, are never raised by this driver.
void TapiLineEvent(ATMUSB_INSTANCE* adapter, TAPI_LINK* link, ULONG event) {
  TAPI_BLOCK* block = adapter->Tapi;
  ULONG state = 0;
  ULONG detail = 0;
  // Translates a line event into the call state that goes with it. A state of 0 means the call is
  // left as it is.
  switch (event) {
    case LINEDEVSTATE_OPEN:
      ++block->OpenLines;
      // TapiResetLink leaves the call state at 0, and this moves it to IDLE, the one state from
      // which MakeCall accepts a call.
      state = LINECALLSTATE_IDLE;
      break;
    case LINEDEVSTATE_CLOSE:
      // One open line can see this event twice: a lost call raises it through TapiDisconnect, and
      // TAPI's own close raises it again. The count goes 1, 0 and then stays at 0 instead of
      // wrapping.
      if (block->OpenLines > 0) --block->OpenLines;
      state = LINECALLSTATE_IDLE;
      break;
    case LINEDEVSTATE_DISCONNECTED:
    case LINEDEVSTATE_OUTOFSERVICE:
      // A call that is idle or already disconnected keeps its state, so these events do not
      // disconnect it again.
      if (link->CallState != LINECALLSTATE_IDLE && link->CallState != LINECALLSTATE_DISCONNECTED) {
        state = LINECALLSTATE_DISCONNECTED;
        detail = event == LINEDEVSTATE_DISCONNECTED ? LINEDISCONNECTMODE_NORMAL : LINEDISCONNECTMODE_UNKNOWN;
      }
      break;
    default:
      break;
  }
  link->LineEvent = event;
  // The line event goes out before the call state that follows from it, and just for states TAPI
  // enabled through SetStatusMessages. A freshly reset link has none enabled, so the OPEN event
  // itself is not indicated.
  if ((event & link->LineStatesEnabled) != 0) TapiIndication(adapter, link, LINE_LINEDEVSTATE, event, 0, 0);
  if (state != 0) TapiSetCallState(adapter, link, state, detail);
}

// The call was lost (the line left showtime, the driver stopped, PPPoE discovery failed or the
// session ended): TAPI hears it as a disconnected call on a closing line.
void TapiDisconnect(ATMUSB_INSTANCE* adapter, TAPI_LINK* link) {
  // DISCONNECTED has to come first: the CLOSE event moves the call to IDLE, and from IDLE the
  // disconnect would no longer take NDISWAN's link down. The call ends in IDLE with the line still
  // open, so TAPI can place another one without reopening.
  TapiSetCallState(adapter, link, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
  TapiLineEvent(adapter, link, LINEDEVSTATE_CLOSE);
}

// Whatever a call may still have running, in any call state: both timers, the PPPoE client
// (a session is ended with a PADT, discovery is stopped) and NDISWAN's link.
void TapiEndCall(ATMUSB_INSTANCE* adapter, TAPI_LINK* link) {
  // Leaves CallState untouched: the caller sets the state it wants afterwards. With the
  // supervision timer cancelled first, the end of the PPPoE session is less likely to be seen as a
  // lost call; a routine already started waits for the lock and then judges the new state.
  CancelLinkTimer(link, &link->SupervisionTimer);
  CancelLinkTimer(link, &link->CallTimer);
  if (adapter->Pppoe != nullptr) {
    const PPPOE_DISCOVERY& discovery = PppoeDiscoveryOf(adapter);
    // A client in session needs the terminate event to say goodbye to its peer; in any other state
    // the stop event ends the attempt.
    discovery.Event(adapter, discovery.IsInState(adapter, kPppoeSession) ? kPppoeEventTerminate : kPppoeEventStop);
  }
  TapiLineDown(adapter, link);
}

void TapiClearLink(TAPI_LINK* link) {
  // Clearing Adapter closes the line for NamesLine and for both timer routines. The handle and the
  // supported masks stay, because they are set once in TapiInitialize and serve the next open.
  link->Adapter = nullptr;
  link->htLine = 0;
  link->htCall = 0;
  InterlockedExchange(&link->NdisLinkContext, 0);
}

void TapiResetLink(ATMUSB_INSTANCE* adapter, TAPI_LINK* link, HTAPI_LINE ht_line) {
  link->Adapter = adapter;
  link->htLine = ht_line;
  link->htCall = 0;
  link->LineEvent = 0;
  link->LineStatesEnabled = 0;
  link->AddressStatesEnabled = 0;
  // Zero, not IDLE, so that the OPEN event that follows counts as a real change of state.
  link->CallState = 0;
  // Call states are reported from the start, while line and address states wait until TAPI asks
  // for them.
  link->CallStatesReported = link->CallStatesSupported;
  link->MediaMode = link->MediaModesSupported;
  link->RingCount = 0;
  link->Flags[0] = link->Flags[1] = 0;
  link->Wan = {};
  // Gives the link usable parameters taken from the adapter until NDISWAN sets its own through
  // OID_WAN_SET_LINK_INFO. The handle is filled in too, because the record is handed out whole.
  NDIS_WAN_SET_LINK_INFO& info = link->Wan.LinkInfo;
  info.NdisLinkHandle = link->Handle;
  info.MaxSendFrameSize = info.MaxRecvFrameSize = adapter->WanInfo.MaxFrameSize;
  info.SendFramingBits = info.RecvFramingBits = adapter->WanInfo.FramingBits;
  info.SendACCM = info.RecvACCM = adapter->WanInfo.DesiredACCM;
}

bool LineUsable(ATMUSB_INSTANCE* adapter) {
  USHORT state = adapter->Line.State;
  bool up = (state & STATE_OPERATIONAL) != 0 || (state & STATE_USER_CONTROL) != 0;
  // Stopped is read atomically because it belongs to the whole driver and is not covered by this
  // block's lock.
  return up && InterlockedCompareExchange(&g_Driver.Stopped, 0, 0) == 0;
}

// One pass of the supervision timer, run under the block's lock. It either sets the timer again or
// lets the watching end, so a path that returns without setting it stops the polling until a call
// state or MakeCall starts it.
void TapiSupervise(ATMUSB_INSTANCE* adapter, TAPI_LINK* link) {
  bool pppoe = adapter->Pppoe != nullptr;
  // Used below just where pppoe has been found true, so without a PPPoE client its state is not
  // asked for.
  const PPPOE_DISCOVERY& discovery = PppoeDiscoveryOf(adapter);
  if (link->CallState != LINECALLSTATE_CONNECTED) {
    // Only a call still waiting for its session follows the PPPoE client: a call dropped or
    // disconnected meanwhile must not come back up.
    if (!pppoe || link->CallState != LINECALLSTATE_PROCEEDING) return;
    if (discovery.IsInState(adapter, kPppoeSession)) {
      // Continues to the checks below on purpose: if the line became unusable while the session
      // was forming, the call is disconnected in the same pass.
      TapiSetCallState(adapter, link, LINECALLSTATE_CONNECTED, 0);
    } else if (discovery.IsInState(adapter, kPppoeIdle)) {
      // An idle client has given up or been stopped, so no session will come for this call.
      TapiDisconnect(adapter, link);
      return;
    } else {
      // Discovery is still under way; look again in one second.
      SetLinkTimer(link, &link->SupervisionTimer, kSupervisionPeriod);
      return;
    }
  }
  // In the PPPoE modes the call lives only as long as the session: a PADT from the peer ends it.
  if (LineUsable(adapter) && (!pppoe || discovery.IsInState(adapter, kPppoeSession))) {
    SetLinkTimer(link, &link->SupervisionTimer, kSupervisionPeriod);
  } else {
    TapiDisconnect(adapter, link);
  }
}

void TapiSupervisionTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* block = static_cast<TAPI_BLOCK*>(context);
  // NDIS runs timer routines at DISPATCH_LEVEL, which is what the Dpr form of the lock calls
  // requires.
  NdisDprAcquireSpinLock(&block->Lock);
  // The line may have been closed between the timer's expiry and getting the lock, so the link is
  // checked again here.
  if (block->Link.Adapter != nullptr) TapiSupervise(block->Owner, &block->Link);
  NdisDprReleaseSpinLock(&block->Lock);
  // Must be the last use of the block: once the routine is counted as returned, TapiFree may
  // release the memory. For the same reason the lock is given back first.
  CountedTimerReturn(&block->Timers);
}

void TapiCallTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* block = static_cast<TAPI_BLOCK*>(context);
  ATMUSB_INSTANCE* adapter = block->Owner;
  TAPI_LINK* link = &block->Link;
  NdisDprAcquireSpinLock(&block->Lock);
  if (link->Adapter != nullptr) {
    // The state is judged under the lock because the call may have moved on since the timer was
    // set. States without a case ignore the expiry.
    switch (link->CallState) {
      case LINECALLSTATE_OFFERING:
      case LINECALLSTATE_ACCEPTED:
        // While NDISWAN holds a link for this call, it is told of the timeout before the call ends
        // as not answered.
        if (NDIS_WAN_HANDLE context_held = LinkContext(link); context_held != 0) {
          NDIS_WAN_FRAGMENT fragment{context_held, WAN_ERROR_TIMEOUT};
          Indicate(adapter, NDIS_STATUS_WAN_FRAGMENT, &fragment, sizeof fragment);
        }
        TapiSetCallState(adapter, link, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
        break;
      case LINECALLSTATE_DIALING:
        TapiSetCallState(adapter, link, LINECALLSTATE_PROCEEDING, 0);
        SetLinkTimer(link, &link->CallTimer, kDialingTimeout);
        break;
      default:
        break;
    }
  }
  NdisDprReleaseSpinLock(&block->Lock);
  CountedTimerReturn(&block->Timers);
}

// ---- The requests. Each runs under the block's lock with a buffer of at least its minimum. ----

using TapiRoutine = NDIS_STATUS (*)(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG length);

// One row of a request table. MinimumLength is checked before Routine runs, so a routine may read
// its fixed record without a further check; anything the request places by an offset must still be
// checked against the length passed in.
struct TapiRequest {
  NDIS_OID Oid;
  ULONG MinimumLength;
  TapiRoutine Routine;
};

NDIS_STATUS Succeed(ATMUSB_INSTANCE*, TAPI_BLOCK*, UCHAR*, ULONG) { return NDIS_STATUS_SUCCESS; }

// Confirms that the request names the open line and does nothing more. The member pointer picks
// the handle field of each record type.
template <typename Record, HDRV_LINE Record::*Handle>
NDIS_STATUS LineCheck(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  return NamesLine(&block->Link, Take<Record>(buffer).*Handle) ? NDIS_STATUS_SUCCESS
                                                                : NDIS_STATUS_TAPI_INVALLINEHANDLE;
}

// The same for requests that name a call: a valid handle succeeds without any effect.
template <typename Record>
NDIS_STATUS CallCheck(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  return NamesCall(&block->Link, Take<Record>(buffer).hdCall) ? NDIS_STATUS_SUCCESS
                                                               : NDIS_STATUS_TAPI_INVALCALLHANDLE;
}

// Tells a bad handle from a service the line does not offer, so TAPI gets the handle error first.
template <typename Record>
NDIS_STATUS CallCheckUnavailable(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  return NamesCall(&block->Link, Take<Record>(buffer).hdCall) ? NDIS_STATUS_TAPI_OPERATIONUNAVAIL
                                                               : NDIS_STATUS_TAPI_INVALCALLHANDLE;
}

NDIS_STATUS GetAddressCaps(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  auto request = Take<NDIS_TAPI_GET_ADDRESS_CAPS>(buffer);
  // The line has the single address 0; the address, status and ID requests hold to this.
  if (request.ulAddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  constexpr std::size_t kRecord = offsetof(NDIS_TAPI_GET_ADDRESS_CAPS, LineAddressCaps);
  LINE_ADDRESS_CAPS& caps = request.LineAddressCaps;
  ULONG room = Room(caps.ulTotalSize, length, kRecord);
  auto address_size = static_cast<ULONG>(std::strlen(block->Link.Address) + 1);
  StartAnswer(caps);
  // The needed size counts the address text and its NUL even when they do not fit, so the caller
  // can come back with more room. For an address of 5 characters that is the fixed record plus 6.
  caps.ulNeededSize = sizeof(LINE_ADDRESS_CAPS) + address_size;
  // The text goes in whole or not at all. The offset given counts from the start of
  // LINE_ADDRESS_CAPS, not from the start of the request.
  if (caps.ulNeededSize <= room) {
    std::memcpy(buffer + kRecord + sizeof(LINE_ADDRESS_CAPS), block->Link.Address, address_size);
    caps.ulAddressSize = address_size;
    caps.ulAddressOffset = sizeof(LINE_ADDRESS_CAPS);
    caps.ulUsedSize = caps.ulNeededSize;
  }
  caps.ulLineDeviceID = DeviceId(block);
  caps.ulAddressSharing = LINEADDRESSSHARING_PRIVATE;
  caps.ulAddressStates = block->Link.AddressStatesSupported;
  caps.ulCallStates = block->Link.CallStatesSupported;
  caps.ulBusyModes = LINEBUSYMODE_UNKNOWN;
  caps.ulDisconnectModes = kDisconnectModes;
  caps.ulMaxNumActiveCalls = 1;
  caps.ulAddrCapFlags = kAddressCapFlags;
  caps.ulCallFeatures = kCallFeatures;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressId(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_ADDRESS_ID>(buffer);
  if (!NamesLine(&block->Link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  if (request.ulAddressMode != LINEADDRESSMODE_DIALABLEADDR) return NDIS_STATUS_FAILURE;
  // The address text is not compared with the line's own: a dialable address shorter than 20 bytes
  // is taken as address 0.
  if (request.ulAddressSize >= 20) return NDIS_STATUS_TAPI_INVALADDRESS;
  request.ulAddressID = 0;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressStatus(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_ADDRESS_STATUS>(buffer);
  if (!NamesLine(&block->Link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  if (request.ulAddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
  LINE_ADDRESS_STATUS& status = request.LineAddressStatus;
  // Any state other than IDLE counts as a call in use, DISCONNECTED included, which matches
  // MakeCall's refusal of a new call in those states.
  bool idle = block->Link.CallState == LINECALLSTATE_IDLE;
  StartAnswer(status);
  status.ulNumInUse = status.ulNumActiveCalls = idle ? 0 : 1;
  status.ulAddressFeatures = idle ? kAddressFeatureMakeCall : 0;
  status.ulNumRingsNoAnswer = 8;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallAddressId(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_CALL_ADDRESS_ID>(buffer);
  if (!NamesCall(&block->Link, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  request.ulAddressID = 0;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallInfo(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_CALL_INFO>(buffer);
  const TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  LINE_CALL_INFO& info = request.LineCallInfo;
  // No strings follow this record, so the needed and used sizes stay at the fixed size set here.
  StartAnswer(info);
  info.hLine = link->Handle;
  info.ulLineDeviceID = DeviceId(block);
  info.ulAddressID = 0;
  info.ulBearerMode = LINEBEARERMODE_DATA;
  info.ulRate = link->LinkSpeed;
  info.ulMediaMode = link->MediaMode;
  info.ulCallParamFlags = kCallParamFlagIdle;
  info.ulCallStates = link->CallStatesSupported;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallStatus(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_CALL_STATUS>(buffer);
  const TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  LINE_CALL_STATUS& status = request.LineCallStatus;
  StartAnswer(status);
  status.ulCallState = link->CallState;
  // Three states have a mode; for the rest it stays 0 from StartAnswer. The mode for DISCONNECTED
  // is a constant, because the link does not keep the detail that was sent with the indication.
  switch (link->CallState) {
    case LINECALLSTATE_DIALTONE:
      status.ulCallStateMode = kCallStateModeDialtone;
      break;
    case LINECALLSTATE_BUSY:
      status.ulCallStateMode = kCallStateModeBusy;
      break;
    case LINECALLSTATE_DISCONNECTED:
      status.ulCallStateMode = kCallStateModeDisconnected;
      break;
    default:
      break;
  }
  status.ulCallPrivilege = LINECALLPRIVILEGE_OWNER;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

// The line's name: its base name, "-Line" and the device ID in decimal, cut to 39 characters.
ULONG LineName(const TAPI_BLOCK* block, ULONG device_id, char (&name)[kTapiLineNameCapacity]) {
  // A 32-bit ID has at most 10 decimal digits, so to_chars cannot run out of room.
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, device_id).ptr;
  std::size_t length = 0;
  auto append = [&](const char* text, std::size_t size) {
    // Takes what still fits in front of the NUL, and nothing once the name is full. The parts go
    // in order, so a long base name pushes out the device ID first.
    std::size_t take = std::min(size, sizeof name - 1 - length);
    std::memcpy(name + length, text, take);
    length += take;
  };
  append(block->LineName, std::strlen(block->LineName));
  append("-Line", 5);
  append(digits, static_cast<std::size_t>(end - digits));
  name[length] = 0;
  // The size returned includes the NUL: a base name of "ISDN" with ID 3 gives "ISDN-Line3" and 11.
  return static_cast<ULONG>(length + 1);
}

NDIS_STATUS GetDevCaps(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  auto request = Take<NDIS_TAPI_GET_DEV_CAPS>(buffer);
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  const TAPI_LINK* link = &block->Link;
  constexpr std::size_t kRecord = offsetof(NDIS_TAPI_GET_DEV_CAPS, LineDevCaps);
  constexpr ULONG kProviderOffset = sizeof(LINE_DEV_CAPS);
  constexpr ULONG kNameOffset = kProviderOffset + kTapiProviderInfoLength;
  // Replaces the text that TapiInitialize put together, so the block and the answer hold the same
  // form.
  std::memcpy(block->ProviderInfo, kProviderInfo, kTapiProviderInfoLength);
  char name[kTapiLineNameCapacity];
  ULONG name_size = LineName(block, request.ulDeviceID, name);
  LINE_DEV_CAPS& caps = request.LineDevCaps;
  ULONG room = Room(caps.ulTotalSize, length, kRecord);
  StartAnswer(caps);
  // The answer is laid out as the fixed record, the provider information and then the line name.
  // The needed size covers all three, whatever is copied below.
  caps.ulNeededSize = kNameOffset + name_size;
  // The parts are added as far as they fit whole: room short of kNameOffset gives the fixed record
  // alone, and room for the provider information but not the name gives those two. The used size
  // grows with each part, and a used size below the needed size tells the caller to ask again.
  if (kNameOffset <= room) {
    std::memcpy(buffer + kRecord + kProviderOffset, block->ProviderInfo, kTapiProviderInfoLength);
    caps.ulProviderInfoSize = kTapiProviderInfoLength;
    caps.ulProviderInfoOffset = kProviderOffset;
    caps.ulUsedSize = kNameOffset;
    if (caps.ulNeededSize <= room) {
      std::memcpy(buffer + kRecord + kNameOffset, name, name_size);
      caps.ulLineNameSize = name_size;
      caps.ulLineNameOffset = kNameOffset;
      caps.ulUsedSize = caps.ulNeededSize;
    }
  }
  caps.ulPermanentLineID = 1;
  caps.ulStringFormat = STRINGFORMAT_ASCII;
  caps.ulAddressModes = kAddressModes;
  caps.ulNumAddresses = 1;
  caps.ulBearerModes = LINEBEARERMODE_DATA;
  caps.ulMaxRate = link->LinkSpeed;
  caps.ulMediaModes = link->MediaModesSupported;
  // Tells TAPI that closing the line drops its call, which Close does through TapiEndCall.
  caps.ulDevCapFlags = LINEDEVCAPFLAGS_CLOSEDROP;
  caps.ulMaxNumActiveCalls = 1;
  caps.ulAnswerMode = kAnswerModeDrop;
  caps.ulRingModes = 1;
  caps.ulLineStates = link->LineStatesSupported;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

// Fills the VAR_STRING at record_offset with a binary string when its total size leaves room
// for it; the needed size is given either way.
void GiveBinaryString(UCHAR* buffer, ULONG length, std::size_t record_offset, const UCHAR* bytes, ULONG size) {
  // The VAR_STRING already in the request supplies its total size; the rest of its header is
  // written anew.
  auto text = Take<VAR_STRING>(buffer + record_offset);
  ULONG room = Room(text.ulTotalSize, length, record_offset);
  text.ulNeededSize = sizeof(VAR_STRING) + size;
  text.ulUsedSize = sizeof(VAR_STRING);
  text.ulStringFormat = STRINGFORMAT_BINARY;
  text.ulStringSize = text.ulStringOffset = 0;
  // For 4 bytes the needed size is 24 + 4 = 28. A total size of 24 gets the header alone, with 28
  // as the needed size and a string size of 0.
  if (text.ulNeededSize <= room) {
    std::memcpy(buffer + record_offset + sizeof(VAR_STRING), bytes, size);
    text.ulStringSize = size;
    text.ulStringOffset = sizeof(VAR_STRING);
    text.ulUsedSize = text.ulNeededSize;
  }
  Give(buffer + record_offset, text);
}

NDIS_STATUS GetDevConfig(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  auto request = Take<NDIS_TAPI_GET_DEV_CONFIG>(buffer);
  // The device class text lies in the same buffer as the answer, so it is checked before anything
  // is written.
  if (DeviceClass(buffer, length, request.ulDeviceClassOffset, request.ulDeviceClassSize, {"ndis", "tapi/line"}) < 0) {
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  }
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  UCHAR config[4];
  StoreLe32(config, kDevConfig);
  GiveBinaryString(buffer, length, offsetof(NDIS_TAPI_GET_DEV_CONFIG, DeviceConfig), config, sizeof config);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetExtensionId(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_EXTENSION_ID>(buffer);
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  // An all-zero ID tells TAPI that the line has no device-specific extensions.
  request.LineExtensionID = {};
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetId(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  // The order has to match the list of names passed to DeviceClass below, since its index is
  // compared with these values.
  enum { kTapiLine, kNdis, kVendorSpecific };
  auto request = Take<NDIS_TAPI_GET_ID>(buffer);
  const TAPI_LINK* link = &block->Link;
  int device_class = DeviceClass(buffer, length, request.ulDeviceClassOffset, request.ulDeviceClassSize,
                                 {"tapi/line", "ndis", "vendor-specific"});
  if (device_class < 0) return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  // The selector decides which handle counts: line and address requests are checked by hdLine,
  // call requests by hdCall. The other fields are not looked at.
  switch (request.ulSelect) {
    case LINECALLSELECT_LINE:
      if (!NamesLine(link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      break;
    case LINECALLSELECT_ADDRESS:
      if (!NamesLine(link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      if (request.ulAddressID != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
      break;
    case LINECALLSELECT_CALL:
      if (!NamesCall(link, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
      break;
    default:
      return NDIS_STATUS_FAILURE;
  }
  constexpr std::size_t kString = offsetof(NDIS_TAPI_GET_ID, DeviceID);
  if (device_class == kTapiLine) {
    UCHAR id[4];
    StoreLe32(id, DeviceId(block));
    GiveBinaryString(buffer, length, kString, id, sizeof id);
  } else if (device_class == kNdis) {
    // TAPI's call handle in 4 bytes, then "isdn" with its NUL: 9 bytes in all. With the string
    // header the caller needs 33.
    UCHAR id[4 + sizeof kNdisDeviceId];
    StoreLe32(id, link->htCall);
    std::memcpy(id + 4, kNdisDeviceId, sizeof kNdisDeviceId);
    GiveBinaryString(buffer, length, kString, id, sizeof id);
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetLineDevStatus(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_GET_LINE_DEV_STATUS>(buffer);
  if (!NamesLine(&block->Link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  LINE_DEV_STATUS& status = request.LineDevStatus;
  StartAnswer(status);
  status.ulNumActiveCalls = block->Link.CallState == LINECALLSTATE_IDLE ? 0 : 1;
  status.ulDevStatusFlags = LINEDEVSTATUSFLAGS_CONNECTED | LINEDEVSTATUSFLAGS_INSERVICE;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

// Places the call, and in the plain PPP mode connects it before returning. With PPPoE the call
// stays in PROCEEDING and the supervision timer connects it once a session stands. The routine
// reports success once the request is accepted; how the call fares is told through the state
// indications.
NDIS_STATUS MakeCall(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  auto request = Take<NDIS_TAPI_MAKE_CALL>(buffer);
  TAPI_LINK* link = &block->Link;
  if (!NamesLine(link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  if (link->CallState != LINECALLSTATE_IDLE) return NDIS_STATUS_TAPI_INUSE;
  ULONG offset = request.ulDestAddressOffset;
  ULONG size = request.ulDestAddressSize;
  // The destination must lie inside the request before its first byte is looked at.
  if (size != 0 && (offset > length || size > length - offset)) return NDIS_STATUS_TAPI_INVALADDRESS;
  // The handle is stored before the first state change, because TapiSetCallState indicates nothing
  // while htCall is 0.
  link->htCall = request.htCall;
  request.hdCall = link->Handle;
  Give(buffer, request);
  // With no number to dial the call exists but stays IDLE: TAPI has a valid hdCall and can drop or
  // close it.
  if (size == 0 || buffer[offset] == 0) return NDIS_STATUS_SUCCESS;
  TapiSetCallState(adapter, link, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
  TapiSetCallState(adapter, link, LINECALLSTATE_DIALING, 0);
  // PROCEEDING cannot be left out: TapiLineUp runs just on the step from it to CONNECTED, and
  // TapiSupervise connects a waiting call from this state alone.
  TapiSetCallState(adapter, link, LINECALLSTATE_PROCEEDING, 0);
  if (adapter->Pppoe == nullptr) {
    TapiSetCallState(adapter, link, LINECALLSTATE_CONNECTED, 0);
  } else if (NT_SUCCESS(PppoeDiscoveryOf(adapter).Event(adapter, kPppoeEventStart))) {
    // Set after the state changes so that the first look at the client comes one second later.
    SetLinkTimer(link, &link->SupervisionTimer, kSupervisionPeriod);
  } else {
    // A client still busy with an earlier attempt has no session for this call: connecting
    // without one would carry PPP frames nobody can receive.
    TapiDisconnect(adapter, link);
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NegotiateExtVersion(ATMUSB_INSTANCE*, TAPI_BLOCK*, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_NEGOTIATE_EXT_VERSION>(buffer);
  // The requested range has to include kExtVersion. A range from 0x10001 to 0x20000 starts above
  // it and is refused.
  if (request.ulLowVersion > kExtVersion || request.ulHighVersion < kExtVersion) {
    return NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION;
  }
  request.ulExtVersion = kExtVersion;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Open(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_OPEN>(buffer);
  TAPI_LINK* link = &block->Link;
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  // The one line can be open once; a second open is refused until Close or a shutdown clears the
  // link.
  if (link->Adapter != nullptr) return NDIS_STATUS_TAPI_ALLOCATED;
  // The link is reset before the OPEN event, which then finds a call state of 0 and moves it to
  // IDLE.
  TapiResetLink(adapter, link, request.htLine);
  request.hdLine = link->Handle;
  Give(buffer, request);
  TapiLineEvent(adapter, link, LINEDEVSTATE_OPEN);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ProviderInitialize(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_PROVIDER_INITIALIZE>(buffer);
  // TAPI chooses where this provider's device IDs begin. DeviceExists and DeviceId count from this
  // base, so requests by device ID depend on it.
  block->DeviceIdBase = request.ulDeviceIDBase;
  request.ulNumLineDevs = block->NumberOfLines;
  request.ulProviderID = block->ProviderHandle;
  Give(buffer, request);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Accept(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, Take<NDIS_TAPI_ACCEPT>(buffer).hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  TapiSetCallState(adapter, link, LINECALLSTATE_ACCEPTED, 0);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Answer(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, Take<NDIS_TAPI_ANSWER>(buffer).hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // The call state does not change here. If the call is still offered or accepted when the two
  // seconds are over, TapiCallTimer disconnects it as not answered.
  SetLinkTimer(link, &link->CallTimer, kAnswerTimeout);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Drop(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, Take<NDIS_TAPI_DROP>(buffer).hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // The session and the link are ended before IDLE is indicated, so TAPI does not see a free call
  // while its parts still run. htCall stays, because TAPI still has to close the call by its
  // handle.
  TapiEndCall(adapter, link);
  TapiSetCallState(adapter, link, LINECALLSTATE_IDLE, 0);
  return NDIS_STATUS_SUCCESS;
}

// TAPI's call handle is dead once the call is closed: nothing may be indicated for it after.
NDIS_STATUS CloseCall(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  TAPI_LINK* link = &block->Link;
  if (!NamesCall(link, Take<NDIS_TAPI_CLOSE_CALL>(buffer).hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  TapiEndCall(adapter, link);
  // IDLE is set while htCall is still there, so TAPI hears it. After an earlier Drop the state is
  // already IDLE and is not indicated again.
  TapiSetCallState(adapter, link, LINECALLSTATE_IDLE, 0);
  link->htCall = 0;
  return NDIS_STATUS_SUCCESS;
}

// A call still up when its line closes is ended first, so NDISWAN is never left with its link.
NDIS_STATUS Close(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  TAPI_LINK* link = &block->Link;
  if (!NamesLine(link, Take<NDIS_TAPI_CLOSE>(buffer).hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  TapiEndCall(adapter, link);
  // The event needs htLine and htCall for its indications, so the link is cleared after it.
  TapiLineEvent(adapter, link, LINEDEVSTATE_CLOSE);
  TapiClearLink(link);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ConditionalMediaDetection(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION>(buffer);
  if (!NamesLine(&block->Link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  // Stored without a check against the supported modes; GetCallInfo gives it back as the call's
  // media mode.
  block->Link.MediaMode = request.ulMediaModes;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDefaultMediaDetection(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION>(buffer);
  if (!NamesLine(&block->Link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  block->Link.MediaMode = request.ulMediaModes;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetMediaMode(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_SET_MEDIA_MODE>(buffer);
  if (!NamesCall(&block->Link, request.hdCall)) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  block->Link.MediaMode = request.ulMediaMode;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDevConfig(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG length) {
  auto request = Take<NDIS_TAPI_SET_DEV_CONFIG>(buffer);
  if (DeviceClass(buffer, length, request.ulDeviceClassOffset, request.ulDeviceClassSize, {"ndis", "tapi/line"}) < 0) {
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  }
  if (!DeviceExists(block, request.ulDeviceID)) return NDIS_STATUS_TAPI_NODRIVER;
  // The configuration must be 4 bytes long, the size GetDevConfig hands out. Its content is
  // neither read nor stored.
  if (request.ulDeviceConfigSize != sizeof kDevConfig) return NDIS_STATUS_TAPI_INVALPARAM;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetStatusMessages(ATMUSB_INSTANCE*, TAPI_BLOCK* block, UCHAR* buffer, ULONG) {
  auto request = Take<NDIS_TAPI_SET_STATUS_MESSAGES>(buffer);
  TAPI_LINK* link = &block->Link;
  if (!NamesLine(link, request.hdLine)) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  // Both masks are checked before either is stored, so a refused request leaves the earlier
  // settings in place. AddressStatesSupported is 0, so any address state asked for is refused.
  if ((request.ulLineStates & ~link->LineStatesSupported) != 0) return NDIS_STATUS_TAPI_INVALLINESTATE;
  if ((request.ulAddressStates & ~link->AddressStatesSupported) != 0) return NDIS_STATUS_TAPI_INVALADDRESSSTATE;
  link->LineStatesEnabled = request.ulLineStates;
  link->AddressStatesEnabled = request.ulAddressStates;
  return NDIS_STATUS_SUCCESS;
}

// Expects the block's lock to be held: ProviderShutdown runs with it already taken, and
// TapiCloseAllLinks takes it first.
void CloseAllLinks(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, BOOLEAN forced) {
  TAPI_LINK* link = &block->Link;
  if (link->Adapter != nullptr) {
    // TAPI is told of the loss when the close is forced or the driver has stopped. Otherwise the
    // link is ended without line or call state indications.
    if (forced || InterlockedCompareExchange(&g_Driver.Stopped, 0, 0) != 0) {
      // This event disconnects a live call and takes NDISWAN's link down; CLOSE then moves the
      // call to IDLE, so the DISCONNECTED event after it leaves the call state alone.
      TapiLineEvent(adapter, link, LINEDEVSTATE_OUTOFSERVICE);
      TapiLineEvent(adapter, link, LINEDEVSTATE_CLOSE);
      TapiLineEvent(adapter, link, LINEDEVSTATE_DISCONNECTED);
      TapiSetCallState(adapter, link, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
    }
    // Runs in both cases: it stops the timers and the PPPoE client. NDISWAN's link is not reported
    // down twice, since its context is gone after the first time.
    TapiEndCall(adapter, link);
    TapiClearLink(link);
  }
  block->OpenLines = 0;
}

NDIS_STATUS ProviderShutdown(ATMUSB_INSTANCE* adapter, TAPI_BLOCK* block, UCHAR*, ULONG) {
  // An ordinary shutdown asked for by TAPI, so it is not treated as forced.
  CloseAllLinks(adapter, block, FALSE);
  return NDIS_STATUS_SUCCESS;
}

// Requests that return data, handles included, come as queries, which is why Open and MakeCall
// stand here. A routine moved between the tables would no longer be found under its OID.
constexpr TapiRequest kQueries[] = {
    {OID_TAPI_CONFIG_DIALOG, 25, Succeed},
    {OID_TAPI_DEV_SPECIFIC, 21, LineCheck<NDIS_TAPI_DEV_SPECIFIC, &NDIS_TAPI_DEV_SPECIFIC::hdLine>},
    {OID_TAPI_GET_ADDRESS_CAPS, 192, GetAddressCaps},
    {OID_TAPI_GET_ADDRESS_ID, 21, GetAddressId},
    {OID_TAPI_GET_ADDRESS_STATUS, 76, GetAddressStatus},
    {OID_TAPI_GET_CALL_ADDRESS_ID, 12, GetCallAddressId},
    {OID_TAPI_GET_CALL_INFO, 304, GetCallInfo},
    {OID_TAPI_GET_CALL_STATUS, 44, GetCallStatus},
    {OID_TAPI_GET_DEV_CAPS, 248, GetDevCaps},
    {OID_TAPI_GET_DEV_CONFIG, 40, GetDevConfig},
    {OID_TAPI_GET_EXTENSION_ID, 24, GetExtensionId},
    {OID_TAPI_GET_ID, 52, GetId},
    {OID_TAPI_GET_LINE_DEV_STATUS, 84, GetLineDevStatus},
    {OID_TAPI_MAKE_CALL, 137, MakeCall},
    {OID_TAPI_NEGOTIATE_EXT_VERSION, 20, NegotiateExtVersion},
    {OID_TAPI_OPEN, 16, Open},
    {OID_TAPI_PROVIDER_INITIALIZE, 16, ProviderInitialize},
};

// The routines in this table read the buffer but do not write to it.
constexpr TapiRequest kSets[] = {
    {OID_TAPI_ACCEPT, 13, Accept},
    {OID_TAPI_ANSWER, 13, Answer},
    {OID_TAPI_DIAL, 13, CallCheck<NDIS_TAPI_DIAL>},
    {OID_TAPI_CLOSE_CALL, 8, CloseCall},
    {OID_TAPI_SET_CALL_PARAMS, 37, CallCheck<NDIS_TAPI_SET_CALL_PARAMS>},
    {OID_TAPI_DROP, 13, Drop},
    {OID_TAPI_SEND_USER_USER_INFO, 13, CallCheckUnavailable<NDIS_TAPI_SEND_USER_USER_INFO>},
    {OID_TAPI_SECURE_CALL, 8, CallCheckUnavailable<NDIS_TAPI_SECURE_CALL>},
    {OID_TAPI_SET_APP_SPECIFIC, 12, CallCheckUnavailable<NDIS_TAPI_SET_APP_SPECIFIC>},
    {OID_TAPI_CLOSE, 8, Close},
    {OID_TAPI_CONDITIONAL_MEDIA_DETECTION, 124, ConditionalMediaDetection},
    {OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, 12, SetDefaultMediaDetection},
    {OID_TAPI_SET_MEDIA_MODE, 12, SetMediaMode},
    {OID_TAPI_SELECT_EXT_VERSION, 12, LineCheck<NDIS_TAPI_SELECT_EXT_VERSION, &NDIS_TAPI_SELECT_EXT_VERSION::hdLine>},
    {OID_TAPI_SET_DEV_CONFIG, 21, SetDevConfig},
    {OID_TAPI_SET_STATUS_MESSAGES, 16, SetStatusMessages},
    {OID_TAPI_PROVIDER_SHUTDOWN, 4, ProviderShutdown},
};

// Finds the OID in one table, checks the length and runs the routine under the block's lock.
// Routines therefore must not take that lock again, as an NDIS spin lock is not recursive.
template <std::size_t N>
NDIS_STATUS TapiRequestFrom(const TapiRequest (&table)[N], ATMUSB_INSTANCE* adapter, NDIS_OID oid, PVOID buffer,
                            ULONG length, PULONG bytes_done, PULONG bytes_needed) {
  const TapiRequest* request =
      std::find_if(std::begin(table), std::end(table), [oid](const TapiRequest& entry) { return entry.Oid == oid; });
  // Both counts are left as they came for an unknown OID, so the caller has to set them
  // beforehand.
  if (request == std::end(table)) return NDIS_STATUS_INVALID_OID;
  // A null buffer counts as empty whatever length came with it. The minimum lengths are above 0,
  // so the request is refused before a routine could touch the buffer.
  if (buffer == nullptr) length = 0;
  if (length < request->MinimumLength) {
    *bytes_done = 0;
    *bytes_needed = request->MinimumLength;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  TAPI_BLOCK* block = adapter->Tapi;
  // There is no block before TapiInitialize succeeds or after TapiFree.
  if (block == nullptr) return NDIS_STATUS_FAILURE;
  NdisAcquireSpinLock(&block->Lock);
  // The full length is reported in both counts afterwards, whether or not the routine succeeded.
  NDIS_STATUS status = request->Routine(adapter, block, static_cast<UCHAR*>(buffer), length);
  NdisReleaseSpinLock(&block->Lock);
  *bytes_done = *bytes_needed = length;
  return status;
}

}  // namespace

NDIS_STATUS TapiInitialize(ATMUSB_INSTANCE* adapter, const TAPI_LINE_DATA* line_data) {
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(TAPI_BLOCK), kTagCvln) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_RESOURCES;
  }
  // Zeroed memory is the starting state the rest relies on: a null Adapter means a closed line,
  // and zero handles tell the failure path below what was not created.
  NdisZeroMemory(memory, sizeof(TAPI_BLOCK));
  auto* block = static_cast<TAPI_BLOCK*>(memory);
  NDIS_HANDLE handle = adapter->MiniportAdapterHandle;
  block->Link.Handle = NdisMCreateWanHandle(handle, &block->Link);
  block->ProviderHandle = NdisMCreateWanHandle(handle, block);
  // Either handle may have failed alone, so the one that exists is closed. The lock and the timers
  // are not set up yet and need no undoing.
  if (block->Link.Handle == 0 || block->ProviderHandle == 0) {
    if (block->Link.Handle != 0) NdisMCloseWanHandle(block->Link.Handle);
    if (block->ProviderHandle != 0) NdisMCloseWanHandle(block->ProviderHandle);
    NdisZeroMemory(block, sizeof(TAPI_BLOCK));
    NdisFreeMemory(block, sizeof(TAPI_BLOCK), 0);
    return NDIS_STATUS_RESOURCES;
  }
  NdisAllocateSpinLock(&block->Lock);
  CountedTimersInitialize(&block->Timers);
  block->Owner = adapter;
  block->NumberOfLines = 1;
  // Stands in for missing line data, so the names and the address become empty strings.
  const TAPI_LINE_DATA none{};
  if (line_data == nullptr) line_data = &none;
  CopyText(block->LineName, sizeof block->LineName, line_data->LineName);
  // "ISDN", 0, "USBADSL", 0 as far as it goes; the caps replace it with their own form.
  CopyText(block->ProviderInfo, sizeof block->ProviderInfo, line_data->ProviderName);
  std::size_t provider_length = std::strlen(block->ProviderInfo) + 1;
  // The line name follows the provider name's NUL if there is room: "ISDN" takes 5 bytes, so the
  // second string starts at byte 5.
  if (provider_length < sizeof block->ProviderInfo) {
    CopyText(block->ProviderInfo + provider_length, sizeof block->ProviderInfo - provider_length, line_data->LineName);
  }

  TAPI_LINK* link = &block->Link;
  // The index counts from 1 and the device number from 0. DeviceExists and DeviceId agree with
  // each other because these differ by exactly one.
  link->LineIndex = 1;
  link->DeviceNumber = 0;
  link->LineStatesSupported = kSupportedLineStates;
  link->AddressStatesSupported = 0;
  link->CallStatesSupported = kSupportedCallStates;
  link->CallStatesReported = kSupportedCallStates;
  link->MediaModesSupported = LINEMEDIAMODE_DIGITALDATA;
  link->MediaMode = LINEMEDIAMODE_DIGITALDATA;
  CopyText(link->Address, sizeof link->Address, line_data->Address);
  link->LinkSpeed = kInitialLinkSpeed;
  link->Quality = NdisWanReliable;
  // Both timers pass the block as context, from which their routines reach the lock, the adapter
  // and the link.
  NdisMInitializeTimer(&link->CallTimer, handle, TapiCallTimer, block);
  NdisMInitializeTimer(&link->SupervisionTimer, handle, TapiSupervisionTimer, block);
  // Set last, because other entry points take a non-null pointer to mean a block that is ready for
  // use.
  adapter->Tapi = block;
  return NDIS_STATUS_SUCCESS;
}

void TapiCloseAllLinks(ATMUSB_INSTANCE* adapter, BOOLEAN forced) {
  TAPI_BLOCK* block = adapter->Tapi;
  if (block == nullptr) return;
  NdisAcquireSpinLock(&block->Lock);
  CloseAllLinks(adapter, block, forced);
  NdisReleaseSpinLock(&block->Lock);
}

// Frees the block but does not end a call or indicate anything; TapiCloseAllLinks does that and
// belongs before it. The timers are closed without holding the lock, since a routine being waited
// for may itself need the lock to finish.
void TapiFree(ATMUSB_INSTANCE* adapter) {
  TAPI_BLOCK* block = adapter->Tapi;
  if (block == nullptr) return;
  // NdisMCancelTimer does not wait for a routine that has already started: one may be waiting
  // for the block's lock. The block goes only once the last has returned.
  CountedTimersClose(&block->Timers, {&block->Link.CallTimer, &block->Link.SupervisionTimer});
  // Taking the lock lets a current holder finish before the pointer goes; requests that come later
  // find no block.
  NdisAcquireSpinLock(&block->Lock);
  adapter->Tapi = nullptr;
  NdisReleaseSpinLock(&block->Lock);
  NdisMCloseWanHandle(block->Link.Handle);
  NdisMCloseWanHandle(block->ProviderHandle);
  NdisFreeSpinLock(&block->Lock);
  // The fields needed for closing, the two handles and the lock, have been used by now, so the
  // block can be wiped before it is released.
  NdisZeroMemory(block, sizeof(TAPI_BLOCK));
  NdisFreeMemory(block, sizeof(TAPI_BLOCK), 0);
}

NDIS_STATUS TapiQueryInformation(ATMUSB_INSTANCE* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                                 PULONG bytes_written, PULONG bytes_needed) {
  return TapiRequestFrom(kQueries, adapter, oid, buffer, length, bytes_written, bytes_needed);
}

NDIS_STATUS TapiSetInformation(ATMUSB_INSTANCE* adapter, NDIS_OID oid, PVOID buffer, ULONG length,
                               PULONG bytes_read, PULONG bytes_needed) {
  return TapiRequestFrom(kSets, adapter, oid, buffer, length, bytes_read, bytes_needed);
}

// Gives 0 when there is no block or NDISWAN has no link up, so a caller can use it to tell whether
// there is a link to name.
NDIS_WAN_HANDLE TapiLinkContext(ATMUSB_INSTANCE* adapter) {
  TAPI_BLOCK* block = adapter->Tapi;
  return block == nullptr ? 0 : LinkContext(&block->Link);
}

TAPI_LINK_WAN_RECORDS* TapiFindLinkRecords(ATMUSB_INSTANCE* adapter, NDIS_WAN_HANDLE handle) {
  TAPI_BLOCK* block = adapter->Tapi;
  // The handle is compared without asking whether the line is open, so the records can be reached
  // between calls and after a close. The pointer returned leads into the block and is valid until
  // TapiFree.
  if (block == nullptr || handle == 0 || handle != block->Link.Handle) return nullptr;
  return &block->Link.Wan;
}
