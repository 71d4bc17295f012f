#pragma once

// NDISWAN as a WAN miniport sees it: the layer above the miniport that turns its line-up and
// line-down indications into links, sends PPP frames on a link in packets with the header and
// tail padding the miniport asked for, takes the frames the miniport indicates on a link, and
// passes the TAPI indications to the TAPI side (tapi_client.h). What the miniport indicates is
// checked (sizes, link contexts) and kept in order for tests and the demo; a fault is a
// verifier violation of kind violation::kWanIndication.
//
// NDISWAN's link context is a 32-bit value from the machine's handle table, written into the
// line-up record during the indication; the miniport's link handle is whatever it put there.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/lock.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/ndis/ndis_wan.h"

namespace velarion::kernel {

namespace violation {
inline constexpr std::string_view kWanIndication = "WAN indication not valid";
}

class WanWrapper final : public NdisWanProtocol {
 public:
  // Attaches itself to the host as its WAN protocol until it goes.
  explicit WanWrapper(NdisHost& host);
  ~WanWrapper() override;
  WanWrapper(const WanWrapper&) = delete;
  WanWrapper& operator=(const WanWrapper&) = delete;

  struct Link {
    NDIS_WAN_HANDLE context = 0;         // NDISWAN's
    NDIS_WAN_HANDLE miniport_handle = 0;  // the miniport's NdisLinkHandle
    NDIS_WAN_HANDLE connection_wrapper = 0;
    ULONG link_speed = 0;  // 100 bit/s
    ULONG quality = 0;
    USHORT send_window = 0;
    bool up = false;
    std::vector<std::vector<std::byte>> received;
    std::size_t receive_completes = 0;
  };
  struct Indication {
    NDIS_STATUS status;
    NDIS_WAN_LINE_UP line_up{};        // NDIS_STATUS_WAN_LINE_UP, with NDISWAN's context
    NDIS_WAN_HANDLE link_context = 0;  // line-down and fragment
    ULONG errors = 0;                  // fragment
    NDIS_TAPI_EVENT tapi{};            // NDIS_STATUS_TAPI_INDICATION
  };

  // Every link there has been, in the order of their line-ups.
  std::vector<Link> links() const VEL_EXCLUDES(lock_);
  std::optional<Link> FindLink(NDIS_WAN_HANDLE context) const VEL_EXCLUDES(lock_);
  // The link brought up for a connection (TAPI's htCall), the latest one.
  std::optional<Link> LinkOfConnection(NDIS_WAN_HANDLE connection_wrapper) const VEL_EXCLUDES(lock_);
  // Moves out the frames received on the link so far, oldest first; what a long run reads as it
  // goes, so that the link does not keep them all.
  std::vector<std::vector<std::byte>> TakeReceived(NDIS_WAN_HANDLE context) VEL_EXCLUDES(lock_);
  // The same into `frames` (emptied first), whose room the link keeps for the frames to come.
  void TakeReceived(NDIS_WAN_HANDLE context, std::vector<std::vector<std::byte>>& frames) VEL_EXCLUDES(lock_);
  // The WAN status indications (line-up, line-down, fragment, TAPI) in order.
  std::vector<Indication> indications() const VEL_EXCLUDES(lock_);

  // A PPP frame on an up link; NDIS_STATUS_FAILURE for a link that is not up. id: as the host's.
  NDIS_STATUS Send(NDIS_WAN_HANDLE context, std::span<const std::byte> frame, std::size_t* id = nullptr);

  // The link requests, naming the link by the miniport's handle in the record's first 4 bytes.
  NDIS_STATUS SetLinkInfo(NDIS_WAN_HANDLE context, NDIS_WAN_SET_LINK_INFO info);
  NDIS_STATUS GetLinkInfo(NDIS_WAN_HANDLE context, NDIS_WAN_GET_LINK_INFO* info);
  NDIS_STATUS GetStatsInfo(NDIS_WAN_HANDLE context, NDIS_WAN_GET_STATS_INFO* stats);

  NdisHost& host() { return host_; }
  // The TAPI side: gets each checked TAPI indication, outside the wrapper's lock.
  void SetTapiSink(std::function<void(const NDIS_TAPI_EVENT&)> sink) VEL_EXCLUDES(lock_);
  // Called after each frame received on a link has been kept, outside the wrapper's lock, so
  // that a waiter for received frames can look again. Empty detaches it.
  void SetReceiveListener(std::function<void()> listener) VEL_EXCLUDES(lock_);

  // ---- NdisWanProtocol ----
  void IndicateStatus(NDIS_STATUS status, std::span<std::byte> buffer) override VEL_EXCLUDES(lock_);
  NDIS_STATUS IndicateReceive(NDIS_HANDLE link_context, std::span<const std::byte> data) override
      VEL_EXCLUDES(lock_);
  void IndicateReceiveComplete(NDIS_HANDLE link_context) override VEL_EXCLUDES(lock_);

 private:
  // What a link context names in the machine's handle table.
  struct LinkName {
    std::size_t index;
  };
  Link* Resolve(NDIS_WAN_HANDLE context) VEL_REQUIRES(lock_);
  const Link* Resolve(NDIS_WAN_HANDLE context) const VEL_REQUIRES(lock_);
  void LineUp(std::span<std::byte> buffer) VEL_EXCLUDES(lock_);
  void LineDown(std::span<const std::byte> buffer) VEL_EXCLUDES(lock_);
  void Fragment(std::span<const std::byte> buffer) VEL_EXCLUDES(lock_);
  void Tapi(std::span<const std::byte> buffer) VEL_EXCLUDES(lock_);
  void Report(const std::string& text);
  // The miniport's handle of an up link, or nullopt.
  std::optional<NDIS_WAN_HANDLE> MiniportHandle(NDIS_WAN_HANDLE context) const VEL_EXCLUDES(lock_);
  NDIS_STATUS LinkQuery(NDIS_OID oid, NDIS_WAN_HANDLE context, std::span<std::byte> record);

  NdisHost& host_;
  mutable core::Lock lock_;
  std::vector<Link> links_ VEL_GUARDED_BY(lock_);
  std::vector<Indication> indications_ VEL_GUARDED_BY(lock_);
  std::function<void(const NDIS_TAPI_EVENT&)> tapi_sink_ VEL_GUARDED_BY(lock_);
  std::function<void()> receive_listener_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::kernel
