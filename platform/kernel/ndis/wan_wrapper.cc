/*
 * Turns a WAN miniport's status and receive indications into a list of links and an ordered log,
 * and carries sends and link requests back down to the miniport through the host. IndicateStatus
 * sorts each status to a handler that checks the record's size first; a line-up creates the link,
 * and receives, sends and requests are refused until then and after the line-down. Contexts lead
 * to links through the machine's handle table, which holds an index into links_. One lock guards
 * the links, the log and the two callbacks, and is let go before a callback or the miniport is
 * called.
 */
#include "platform/kernel/ndis/wan_wrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/log.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_internal.h"

namespace velarion::kernel {

namespace {

// The record a status buffer carries, when the buffer holds exactly one.
template <typename Record>
std::optional<Record> RecordOf(std::span<const std::byte> buffer) {
  // Too short and too long are both refused, so the handlers may rely on the buffer holding
  // exactly one record. The copy also spares them any demand on the buffer's alignment.
  if (buffer.size() != sizeof(Record)) return std::nullopt;
  Record record;
  std::memcpy(&record, buffer.data(), sizeof record);
  return record;
}

}  // namespace

WanWrapper::WanWrapper(NdisHost& host) : host_(host) { host_.SetWanProtocol(this); }

WanWrapper::~WanWrapper() {
  // Detached first, before the link contexts are taken out of the handle table.
  host_.SetWanProtocol(nullptr);
  core::LockGuard guard(lock_);
  for (const Link& link : links_) {
    // LineDown has already removed the context of a link that is down, so only those still up have
    // one to remove.
    if (link.up) host_.kernel().machine().handles().Remove(link.context);
  }
}

void WanWrapper::Report(const std::string& text) {
  host_.kernel().verifier().Report(violation::kWanIndication, text);
}

// The pointer is good only while the lock is held: a later line-up may grow links_ and move its
// elements. That is also why the handle table holds an index and not an address. Null means the
// context names no link.
WanWrapper::Link* WanWrapper::Resolve(NDIS_WAN_HANDLE context) {
  auto name = host_.kernel().machine().handles().Lookup<LinkName>(context);
  if (name == nullptr || name->index >= links_.size()) return nullptr;
  return &links_[name->index];
}

const WanWrapper::Link* WanWrapper::Resolve(NDIS_WAN_HANDLE context) const {
  return const_cast<WanWrapper*>(this)->Resolve(context);
}

void WanWrapper::IndicateStatus(NDIS_STATUS status, std::span<std::byte> buffer) {
  // Only LineUp gets to write to the buffer, since its record carries the new context back to the
  // miniport; the others take it as const.
  switch (status) {
    case NDIS_STATUS_WAN_LINE_UP: return LineUp(buffer);
    case NDIS_STATUS_WAN_LINE_DOWN: return LineDown(buffer);
    case NDIS_STATUS_WAN_FRAGMENT: return Fragment(buffer);
    case NDIS_STATUS_TAPI_INDICATION: return Tapi(buffer);
    default: return;  // the host records it; NDISWAN has no use for it
  }
}

void WanWrapper::LineUp(std::span<std::byte> buffer) {
  std::optional<NDIS_WAN_LINE_UP> record = RecordOf<NDIS_WAN_LINE_UP>(buffer);
  if (!record) {
    Report("a line-up of " + std::to_string(buffer.size()) + " bytes");
    return;
  }
  {
    core::LockGuard guard(lock_);
    Link* link = nullptr;
    // Zero in NdisLinkContext asks for a new link; any other value must name one that is up. A
    // repeated line-up therefore keeps its link, with its frames and counts.
    if (record->NdisLinkContext != 0) {
      // A line-up for a link NDISWAN already has changes its speed and quality.
      link = Resolve(record->NdisLinkContext);
      if (link == nullptr || !link->up) {
        Report("a line-up with a link context NDISWAN never gave out (" + Hex(record->NdisLinkContext) + ")");
        return;
      }
    } else {
      links_.emplace_back();
      link = &links_.back();
      // The index is taken after emplace_back, so the first link is named 0. Links are not erased
      // from links_, which keeps each index valid for the wrapper's life.
      link->context = host_.kernel().machine().handles().Insert(std::make_shared<LinkName>(LinkName{links_.size() - 1}));
      link->up = true;
      record->NdisLinkContext = link->context;
    }
    link->miniport_handle = record->NdisLinkHandle;
    link->connection_wrapper = record->ConnectionWrapperID;
    link->link_speed = record->LinkSpeed;
    link->quality = record->Quality;
    link->send_window = record->SendWindow;
    // Logged after the context has been filled in, so the entry shows the context the miniport
    // will get.
    indications_.push_back(Indication{NDIS_STATUS_WAN_LINE_UP, *record});
  }
  // Hands the context back to the miniport in its own buffer. RecordOf has checked that the buffer
  // is exactly this long.
  std::memcpy(buffer.data(), &*record, sizeof *record);
  // The speed counts units of 100 bit/s: 640 is logged as 64000. The ULL factor widens the product
  // to 64 bits, so a large ULONG speed does not wrap.
  core::Log(core::LogLevel::Info, "ndiswan", "line up at " + std::to_string(record->LinkSpeed * 100ULL) + " bit/s");
}

void WanWrapper::LineDown(std::span<const std::byte> buffer) {
  std::optional<NDIS_WAN_LINE_DOWN> record = RecordOf<NDIS_WAN_LINE_DOWN>(buffer);
  if (!record) {
    Report("a line-down of " + std::to_string(buffer.size()) + " bytes");
    return;
  }
  core::LockGuard guard(lock_);
  Link* link = Resolve(record->NdisLinkContext);
  if (link == nullptr || !link->up) {
    Report("a line-down for a link that is not up (" + Hex(record->NdisLinkContext) + ")");
    return;
  }
  // The link stays in links_ with its last values, for links() and FindLink; only its context
  // leaves the handle table. A second line-down is reported by the check above.
  link->up = false;
  host_.kernel().machine().handles().Remove(link->context);
  Indication indication{NDIS_STATUS_WAN_LINE_DOWN};
  indication.link_context = record->NdisLinkContext;
  indications_.push_back(indication);
  core::Log(core::LogLevel::Info, "ndiswan", "line down");
}

void WanWrapper::Fragment(std::span<const std::byte> buffer) {
  std::optional<NDIS_WAN_FRAGMENT> record = RecordOf<NDIS_WAN_FRAGMENT>(buffer);
  if (!record) {
    Report("a fragment indication of " + std::to_string(buffer.size()) + " bytes");
    return;
  }
  core::LockGuard guard(lock_);
  if (Resolve(record->NdisLinkContext) == nullptr) {
    Report("a fragment indication for no link (" + Hex(record->NdisLinkContext) + ")");
    return;
  }
  Indication indication{NDIS_STATUS_WAN_FRAGMENT};
  indication.link_context = record->NdisLinkContext;
  indication.errors = record->Errors;
  indications_.push_back(indication);
}

void WanWrapper::Tapi(std::span<const std::byte> buffer) {
  std::optional<NDIS_TAPI_EVENT> record = RecordOf<NDIS_TAPI_EVENT>(buffer);
  if (!record) {
    Report("a TAPI indication of " + std::to_string(buffer.size()) + " bytes");
    return;
  }
  std::function<void(const NDIS_TAPI_EVENT&)> sink;
  {
    core::LockGuard guard(lock_);
    Indication indication{NDIS_STATUS_TAPI_INDICATION};
    indication.tapi = *record;
    indications_.push_back(indication);
    // The sink is copied under the lock and called after it, so it may call back into the wrapper,
    // even to replace itself.
    sink = tapi_sink_;
  }
  if (sink) sink(*record);
}

// Keeps a copy of the frame, so the miniport's data need not outlive the call. The frame is stored
// before the listener runs, so a waiter that is woken finds it. A link that is not up gives a
// violation and NDIS_STATUS_FAILURE, and no listener is called.
NDIS_STATUS WanWrapper::IndicateReceive(NDIS_HANDLE link_context, std::span<const std::byte> data) {
  NDIS_WAN_HANDLE context = NdisHandleToNdisWanHandle(link_context);
  std::function<void()> listener;
  {
    core::LockGuard guard(lock_);
    Link* link = Resolve(context);
    if (link == nullptr || !link->up) {
      Report("a receive on a link that is not up (" + Hex(context) + ")");
      return NDIS_STATUS_FAILURE;
    }
    link->received.emplace_back(data.begin(), data.end());
    listener = receive_listener_;
  }
  if (listener) listener();
  return NDIS_STATUS_SUCCESS;
}

void WanWrapper::SetReceiveListener(std::function<void()> listener) {
  core::LockGuard guard(lock_);
  receive_listener_ = std::move(listener);
}

void WanWrapper::IndicateReceiveComplete(NDIS_HANDLE link_context) {
  NDIS_WAN_HANDLE context = NdisHandleToNdisWanHandle(link_context);
  core::LockGuard guard(lock_);
  Link* link = Resolve(context);
  if (link == nullptr) {
    Report("a receive-complete on no link (" + Hex(context) + ")");
    return;
  }
  // Counted even when no frame came before it; the order of receives and completes is not checked.
  ++link->receive_completes;
}

std::vector<WanWrapper::Link> WanWrapper::links() const {
  core::LockGuard guard(lock_);
  return links_;
}

std::optional<WanWrapper::Link> WanWrapper::FindLink(NDIS_WAN_HANDLE context) const {
  core::LockGuard guard(lock_);
  // Searches links_ itself and not the handle table, so a link that has gone down is still found.
  auto it = std::find_if(links_.begin(), links_.end(), [context](const Link& link) { return link.context == context; });
  if (it == links_.end()) return std::nullopt;
  return *it;
}

std::vector<std::vector<std::byte>> WanWrapper::TakeReceived(NDIS_WAN_HANDLE context) {
  core::LockGuard guard(lock_);
  Link* link = Resolve(context);
  if (link == nullptr) return {};
  // Leaves the link an empty vector, so each frame is handed out once.
  return std::exchange(link->received, {});
}

void WanWrapper::TakeReceived(NDIS_WAN_HANDLE context, std::vector<std::vector<std::byte>>& frames) {
  // Done before the lock is taken, so freeing the old frames holds up no indication. It also
  // leaves the result empty when the context names no link.
  frames.clear();
  core::LockGuard guard(lock_);
  Link* link = Resolve(context);
  // The link takes over the caller's emptied vector with its capacity; passing the same vector
  // each time lets the two swap their room back and forth.
  if (link != nullptr) std::swap(link->received, frames);
}

std::optional<WanWrapper::Link> WanWrapper::LinkOfConnection(NDIS_WAN_HANDLE connection_wrapper) const {
  core::LockGuard guard(lock_);
  // Walks from the newest line-up back: if links 0 and 2 share a connection, link 2 is returned,
  // whether or not it is still up.
  auto it = std::find_if(links_.rbegin(), links_.rend(), [connection_wrapper](const Link& link) {
    return link.connection_wrapper == connection_wrapper;
  });
  if (it == links_.rend()) return std::nullopt;
  return *it;
}

std::vector<WanWrapper::Indication> WanWrapper::indications() const {
  core::LockGuard guard(lock_);
  return indications_;
}

void WanWrapper::SetTapiSink(std::function<void(const NDIS_TAPI_EVENT&)> sink) {
  core::LockGuard guard(lock_);
  tapi_sink_ = std::move(sink);
}

// Returns a copy of the handle, so that callers can go to the host with the lock released.
std::optional<NDIS_WAN_HANDLE> WanWrapper::MiniportHandle(NDIS_WAN_HANDLE context) const {
  core::LockGuard guard(lock_);
  const Link* link = Resolve(context);
  if (link == nullptr || !link->up) return std::nullopt;
  return link->miniport_handle;
}

NDIS_STATUS WanWrapper::Send(NDIS_WAN_HANDLE context, std::span<const std::byte> frame, std::size_t* id) {
  std::optional<NDIS_WAN_HANDLE> handle = MiniportHandle(context);
  if (!handle) return NDIS_STATUS_FAILURE;
  // The miniport is called without the wrapper's lock: it may indicate inside its send.
  return host_.SendWan(NdisWanHandleToNdisHandle(*handle), frame, id);
}

// Shared by the two queries. The record must have room for at least the handle, which goes in its
// first bytes to tell the miniport which link is meant; the answer comes back in the same record.
NDIS_STATUS WanWrapper::LinkQuery(NDIS_OID oid, NDIS_WAN_HANDLE context, std::span<std::byte> record) {
  std::optional<NDIS_WAN_HANDLE> handle = MiniportHandle(context);
  if (!handle) return NDIS_STATUS_FAILURE;
  std::memcpy(record.data(), &*handle, sizeof *handle);
  // The host wants both counts, but the caller learns only the status.
  ULONG done = 0;
  ULONG needed = 0;
  return host_.Query(oid, record, &done, &needed);
}

NDIS_STATUS WanWrapper::SetLinkInfo(NDIS_WAN_HANDLE context, NDIS_WAN_SET_LINK_INFO info) {
  std::optional<NDIS_WAN_HANDLE> handle = MiniportHandle(context);
  if (!handle) return NDIS_STATUS_FAILURE;
  // Whatever handle the caller filled in is replaced; info came by value, so the caller's record
  // does not change.
  info.NdisLinkHandle = *handle;
  ULONG read = 0;
  ULONG needed = 0;
  return host_.Set(OID_WAN_SET_LINK_INFO, std::as_bytes(std::span(&info, 1)), &read, &needed);
}

NDIS_STATUS WanWrapper::GetLinkInfo(NDIS_WAN_HANDLE context, NDIS_WAN_GET_LINK_INFO* info) {
  *info = {};
  // The record is cleared before LinkQuery writes the handle into it; the other way round would
  // wipe the handle. For a link that is not up the caller is left with zeros.
  return LinkQuery(OID_WAN_GET_LINK_INFO, context, std::as_writable_bytes(std::span(info, 1)));
}

NDIS_STATUS WanWrapper::GetStatsInfo(NDIS_WAN_HANDLE context, NDIS_WAN_GET_STATS_INFO* stats) {
  *stats = {};
  return LinkQuery(OID_WAN_GET_STATS_INFO, context, std::as_writable_bytes(std::span(stats, 1)));
}

}  // namespace velarion::kernel
