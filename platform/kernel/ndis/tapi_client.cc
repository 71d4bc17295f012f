/*
 * Drives a WAN miniport's line and call by building fixed-layout TAPI records, sending them
 * through the NDIS host and keeping the handles that come back. Query and Set hand their record to
 * Request, while requests with trailing data build a byte buffer and call Request directly.
 * Indications arrive separately through the wrapper's sink, possibly while a request is still
 * running, so the handles they may name and the event log are shared under lock_. That lock is
 * never held across a call to the host, handle table or verifier. Lines come before calls:
 * MakeCall sends the hdLine that Open stored, and Drop and CloseCall send the hdCall that MakeCall
 * stored.
 */
#include "platform/kernel/ndis/tapi_client.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/handle_table.h"
#include "platform/kernel/kernel.h"

namespace velarion::kernel {

namespace {

// The text of size bytes at offset from a record's start, when it lies inside total bytes.
std::optional<std::string> TextAt(std::span<const std::byte> record, ULONG total, ULONG offset, ULONG size) {
  // The sum is widened first so that, with a 64-bit size_t, it cannot wrap: offset 0xFFFFFFF0 with
  // size 0x20 ends at 0x100000010 and is refused, where 32-bit arithmetic would give 0x10.
  std::size_t end = static_cast<std::size_t>(offset) + size;
  // An absent string is empty whatever its offset says, so the offset of a zero-sized string is
  // never checked.
  if (size == 0) return std::string();
  if (end > total || end > record.size()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(record.data()) + offset, size);
}

}  // namespace

TapiClient::TapiClient(WanWrapper& wan, ULONG device_id_base) : wan_(wan), device_id_base_(device_id_base) {
  wan_.SetTapiSink([this](const NDIS_TAPI_EVENT& event) { Indicate(event); });
}

// The sink goes first because it captures this. No close requests are sent here; only the values
// in the handle table are given up.
TapiClient::~TapiClient() {
  wan_.SetTapiSink({});
  ReleaseCall();
  ReleaseLine();
}

// buffer must hold at least the 4 bytes of the ID. Query replies are written into it, so callers
// read their results from the same bytes.
NDIS_STATUS TapiClient::Request(bool set, NDIS_OID oid, std::span<std::byte> buffer) {
  // Every request record starts with its request ID.
  ULONG id = next_request_++;
  std::memcpy(buffer.data(), &id, sizeof id);
  // Cleared first so that a request that reports no counts does not show those of the one before.
  last_done_ = 0;
  last_needed_ = 0;
  NdisHost& host = wan_.host();
  if (!set) return host.Query(oid, buffer, &last_done_, &last_needed_);
  // A set's buffer comes back unchanged (the host hands the miniport a copy).
  return host.Set(oid, buffer, &last_done_, &last_needed_);
}

NDIS_STATUS TapiClient::ProviderInitialize() {
  NDIS_TAPI_PROVIDER_INITIALIZE request{};
  request.ulDeviceIDBase = device_id_base_;
  NDIS_STATUS status = Query(OID_TAPI_PROVIDER_INITIALIZE, request);
  if (status == NDIS_STATUS_SUCCESS) {
    line_count_ = request.ulNumLineDevs;
    provider_id_ = request.ulProviderID;
  }
  return status;
}

NDIS_STATUS TapiClient::GetDevCaps() {
  // Room for the caps' strings after the fixed record.
  constexpr std::size_t kStrings = 128;
  std::vector<std::byte> buffer(sizeof(NDIS_TAPI_GET_DEV_CAPS) + kStrings);
  NDIS_TAPI_GET_DEV_CAPS request{};
  request.ulDeviceID = device_id_base_;
  // The size covers the caps record and its string room only, not the request fields in front of
  // it.
  request.LineDevCaps.ulTotalSize = static_cast<ULONG>(sizeof(LINE_DEV_CAPS) + kStrings);
  std::memcpy(buffer.data(), &request, sizeof request);
  NDIS_STATUS status = Request(false, OID_TAPI_GET_DEV_CAPS, buffer);
  if (status != NDIS_STATUS_SUCCESS) return status;
  std::memcpy(&request, buffer.data(), sizeof request);
  const LINE_DEV_CAPS& caps = request.LineDevCaps;
  // The string offsets count from the start of LineDevCaps, not from the start of the request, so
  // the bounds are taken on that part of the buffer.
  auto record = std::span<const std::byte>(buffer).subspan(offsetof(NDIS_TAPI_GET_DEV_CAPS, LineDevCaps));
  // ulTotalSize is read back from the reply, so it is capped at the room the buffer really has.
  ULONG total = std::min<ULONG>(caps.ulTotalSize, static_cast<ULONG>(record.size()));
  std::optional<std::string> provider = TextAt(record, total, caps.ulProviderInfoOffset, caps.ulProviderInfoSize);
  std::optional<std::string> name = TextAt(record, total, caps.ulLineNameOffset, caps.ulLineNameSize);
  if (caps.ulUsedSize > total || !provider || !name) {
    wan_.host().kernel().verifier().Report(violation::kWanIndication,
                                           "device caps whose strings lie outside the record's " +
                                               std::to_string(total) + " bytes");
    // The request itself succeeded, but the caller sees a failure, and caps_ keeps what an earlier
    // call stored.
    return NDIS_STATUS_INVALID_DATA;
  }
  // With no NUL in the name, find gives npos and substr keeps the whole text; "Line0" followed by
  // NULs becomes "Line0".
  caps_ = DeviceCaps{caps, *provider, name->substr(0, name->find('\0'))};
  return status;
}

NDIS_STATUS TapiClient::Open() {
  core::HandleTable& handles = wan_.host().kernel().machine().handles();
  NDIS_TAPI_OPEN request{};
  request.ulDeviceID = device_id_base_;
  request.htLine = handles.Insert(std::make_shared<Name>());
  HTAPI_LINE previous;
  {
    // The provider may indicate on the new line before the request returns.
    core::LockGuard guard(lock_);
    previous = live_line_;
    live_line_ = request.htLine;
  }
  // lock_ is free again here: Indicate takes it, so holding it would block an indication made
  // during the request.
  NDIS_STATUS status = Query(OID_TAPI_OPEN, request);
  if (status != NDIS_STATUS_SUCCESS) {
    {
      core::LockGuard guard(lock_);
      // A failed open makes the earlier line, if there was one, acceptable to Indicate again; its
      // value was left in the handle table for this.
      live_line_ = previous;
    }
    handles.Remove(request.htLine);
    return status;
  }
  if (previous != 0) handles.Remove(previous);
  ht_line_ = request.htLine;
  hd_line_ = request.hdLine;
  return status;
}

NDIS_STATUS TapiClient::SetStatusMessages(ULONG line_states, ULONG address_states) {
  NDIS_TAPI_SET_STATUS_MESSAGES request{};
  request.hdLine = hd_line_;
  request.ulLineStates = line_states;
  request.ulAddressStates = address_states;
  return Set(OID_TAPI_SET_STATUS_MESSAGES, request);
}

NDIS_STATUS TapiClient::MakeCall(std::string_view destination) {
  core::HandleTable& handles = wan_.host().kernel().machine().handles();
  // The size counts the terminating NUL, which the zero-filled buffer supplies: "5551234" gives 8.
  // An empty destination gives 0, though the buffer still has one byte past the record.
  std::size_t address_size = destination.empty() ? 0 : destination.size() + 1;
  std::vector<std::byte> buffer(sizeof(NDIS_TAPI_MAKE_CALL) + std::max<std::size_t>(address_size, 1));
  NDIS_TAPI_MAKE_CALL request{};
  request.hdLine = hd_line_;
  request.htCall = handles.Insert(std::make_shared<Name>());
  request.ulDestAddressSize = static_cast<ULONG>(address_size);
  request.ulDestAddressOffset = sizeof(NDIS_TAPI_MAKE_CALL);
  request.bUseDefaultLineCallParams = TRUE;
  request.LineCallParams.ulTotalSize = sizeof(LINE_CALL_PARAMS);
  std::memcpy(buffer.data(), &request, sizeof request);
  std::memcpy(buffer.data() + sizeof request, destination.data(), destination.size());
  HTAPI_CALL previous;
  {
    core::LockGuard guard(lock_);
    previous = live_call_;
    live_call_ = request.htCall;
  }
  NDIS_STATUS status = Request(false, OID_TAPI_MAKE_CALL, buffer);
  if (status != NDIS_STATUS_SUCCESS) {
    {
      core::LockGuard guard(lock_);
      live_call_ = previous;
    }
    handles.Remove(request.htCall);
    return status;
  }
  if (previous != 0) handles.Remove(previous);
  // Taken before the reply is copied over request, so ht_call_ is the value inserted above
  // whatever the reply holds.
  ht_call_ = request.htCall;
  // The provider answered in buffer, not in request, so hdCall is only there after this copy.
  std::memcpy(&request, buffer.data(), sizeof request);
  hd_call_ = request.hdCall;
  return status;
}

// The call's handles stay in place, so call states reported after the drop are still accepted;
// CloseCall gives them up.
NDIS_STATUS TapiClient::Drop() {
  // The user-to-user information follows the record; there is none, but TAPI always sends the
  // room for its first byte, and providers ask for it.
  std::vector<std::byte> buffer(sizeof(NDIS_TAPI_DROP) + 1);
  NDIS_TAPI_DROP request{};
  request.hdCall = hd_call_;
  std::memcpy(buffer.data(), &request, sizeof request);
  return Request(true, OID_TAPI_DROP, buffer);
}

NDIS_STATUS TapiClient::CloseCall() {
  NDIS_TAPI_CLOSE_CALL request{};
  request.hdCall = hd_call_;
  NDIS_STATUS status = Set(OID_TAPI_CLOSE_CALL, request);
  // After a failure the handles are kept, so the close can be tried again with the same hdCall.
  if (status == NDIS_STATUS_SUCCESS) ReleaseCall();
  return status;
}

NDIS_STATUS TapiClient::Close() {
  NDIS_TAPI_CLOSE request{};
  request.hdLine = hd_line_;
  NDIS_STATUS status = Set(OID_TAPI_CLOSE, request);
  if (status == NDIS_STATUS_SUCCESS) {
    // A call still open ends with its line here, without a close-call request of its own.
    ReleaseCall();
    ReleaseLine();
  }
  return status;
}

NDIS_STATUS TapiClient::ProviderShutdown() {
  NDIS_TAPI_PROVIDER_SHUTDOWN request{};
  NDIS_STATUS status = Set(OID_TAPI_PROVIDER_SHUTDOWN, request);
  if (status == NDIS_STATUS_SUCCESS) {
    ReleaseCall();
    ReleaseLine();
  }
  return status;
}

// Steps that succeeded are not undone when a later one fails: if MakeCall fails, the line stays
// open until Close, ProviderShutdown or the destructor.
NDIS_STATUS TapiClient::OpenLineAndCall(std::string_view destination) {
  NDIS_STATUS status = ProviderInitialize();
  if (status == NDIS_STATUS_SUCCESS) status = GetDevCaps();
  if (status == NDIS_STATUS_SUCCESS) status = Open();
  if (status == NDIS_STATUS_SUCCESS) {
    constexpr ULONG kLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                                  LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE |
                                  LINEDEVSTATE_REINIT;
    status = SetStatusMessages(kLineStates, 0);
  }
  if (status == NDIS_STATUS_SUCCESS) status = MakeCall(destination);
  return status;
}

// Taking the value and zeroing it in one locked step means it is removed once, and a second
// release does nothing; Close can therefore follow CloseCall.
void TapiClient::ReleaseCall() {
  HTAPI_CALL call;
  {
    core::LockGuard guard(lock_);
    call = live_call_;
    live_call_ = 0;
  }
  if (call != 0) wan_.host().kernel().machine().handles().Remove(call);
  ht_call_ = 0;
  hd_call_ = 0;
}

void TapiClient::ReleaseLine() {
  HTAPI_LINE line;
  {
    core::LockGuard guard(lock_);
    line = live_line_;
    live_line_ = 0;
  }
  if (line != 0) wan_.host().kernel().machine().handles().Remove(line);
  ht_line_ = 0;
  hd_line_ = 0;
}

void TapiClient::Indicate(const NDIS_TAPI_EVENT& event) {
  std::string problem;
  {
    core::LockGuard guard(lock_);
    // Zero is refused explicitly because live_line_ is 0 while no line is open, and a bare
    // comparison would let such an event match.
    if (event.htLine == 0 || event.htLine != live_line_) {
      problem = "a TAPI indication for a line that is not open (" + std::to_string(event.htLine) + ")";
    } else if (event.ulMsg == LINE_CALLSTATE && (event.htCall == 0 || event.htCall != live_call_)) {
      // A line event's htCall means nothing (it may still name a call closed since); a call
      // state must name the call.
      problem = "a TAPI indication for a call that is not there (" + std::to_string(event.htCall) + ")";
    }
    // An event is logged even when it is about to be reported as a violation, so the log holds
    // everything indicated, in order.
    events_.push_back(event);
  }
  if (!problem.empty()) wan_.host().kernel().verifier().Report(violation::kWanIndication, problem);
}

// Returns a copy, so callers can walk it without lock_ while new indications are added.
std::vector<NDIS_TAPI_EVENT> TapiClient::events() const {
  core::LockGuard guard(lock_);
  return events_;
}

std::vector<ULONG> TapiClient::call_states() const {
  std::vector<ULONG> states;
  for (const NDIS_TAPI_EVENT& event : events()) {
    if (event.ulMsg == LINE_CALLSTATE) states.push_back(event.ulParam1);
  }
  return states;
}

std::vector<ULONG> TapiClient::line_events() const {
  std::vector<ULONG> states;
  for (const NDIS_TAPI_EVENT& event : events()) {
    if (event.ulMsg == LINE_LINEDEVSTATE) states.push_back(event.ulParam1);
  }
  return states;
}

// The log is not cleared when a call closes, so this still gives the last state of an earlier call
// until another is indicated.
ULONG TapiClient::call_state() const {
  std::vector<ULONG> states = call_states();
  return states.empty() ? 0 : states.back();
}

// ht_call_ is set only once MakeCall has succeeded, so a link that comes up during that request is
// not found until it returns.
std::optional<WanWrapper::Link> TapiClient::CallLink() const {
  return ht_call_ == 0 ? std::nullopt : wan_.LinkOfConnection(ht_call_);
}

}  // namespace velarion::kernel
