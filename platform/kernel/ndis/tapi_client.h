#pragma once

// TAPI's side of a WAN miniport's line, as dial-up networking drives it: each step is one NDIS
// TAPI request through the host (provider initialise, device caps, open, status messages, make
// call, drop, close call, close, provider shutdown), and every TAPI indication that comes back
// through NDISWAN is checked against the line and call this client opened and kept in order.
//
// htLine and htCall are 32-bit values from the machine's handle table; an indication that
// names another line, or a call state for another call, is a verifier violation of kind
// violation::kWanIndication.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/lock.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/ndis/wan_wrapper.h"

namespace velarion::kernel {

class TapiClient {
 public:
  // Takes the TAPI indications of the wrapper until it goes.
  explicit TapiClient(WanWrapper& wan, ULONG device_id_base = 0);
  ~TapiClient();
  TapiClient(const TapiClient&) = delete;
  TapiClient& operator=(const TapiClient&) = delete;

  // What the device caps said, with their strings taken from inside the record's bounds.
  struct DeviceCaps {
    LINE_DEV_CAPS caps{};
    std::string provider_info;  // as given, NULs included
    std::string line_name;      // up to its NUL
  };

  // ---- The requests; each returns the provider's status ----
  NDIS_STATUS ProviderInitialize();
  NDIS_STATUS GetDevCaps();
  NDIS_STATUS Open();
  NDIS_STATUS SetStatusMessages(ULONG line_states, ULONG address_states);
  // An empty destination sends none (a size of 0).
  NDIS_STATUS MakeCall(std::string_view destination);
  NDIS_STATUS Drop();
  NDIS_STATUS CloseCall();
  NDIS_STATUS Close();
  NDIS_STATUS ProviderShutdown();
  // The whole sequence up to a call being made: initialise, caps, open, status messages for
  // every line and call state; stops at the first failure and returns it.
  NDIS_STATUS OpenLineAndCall(std::string_view destination);

  // ---- What the requests gave ----
  ULONG device_id_base() const { return device_id_base_; }
  ULONG line_count() const { return line_count_; }
  ULONG provider_id() const { return provider_id_; }
  const std::optional<DeviceCaps>& device_caps() const { return caps_; }
  HTAPI_LINE ht_line() const { return ht_line_; }
  HDRV_LINE hd_line() const { return hd_line_; }
  HTAPI_CALL ht_call() const { return ht_call_; }
  HDRV_CALL hd_call() const { return hd_call_; }
  // BytesWritten or BytesRead and BytesNeeded of the last request.
  ULONG last_bytes_done() const { return last_done_; }
  ULONG last_bytes_needed() const { return last_needed_; }

  // ---- What was indicated ----
  std::vector<NDIS_TAPI_EVENT> events() const VEL_EXCLUDES(lock_);
  // The states of the LINE_CALLSTATE and the events of the LINE_LINEDEVSTATE indications.
  std::vector<ULONG> call_states() const VEL_EXCLUDES(lock_);
  std::vector<ULONG> line_events() const VEL_EXCLUDES(lock_);
  // The latest reported call state; 0 before any.
  ULONG call_state() const VEL_EXCLUDES(lock_);
  // The link the call brought up (its connection wrapper is htCall).
  std::optional<WanWrapper::Link> CallLink() const;

 private:
  // What htLine and htCall name in the handle table: nothing looks them up, they only hold
  // their values until the close.
  struct Name {};
  NDIS_STATUS Request(bool set, NDIS_OID oid, std::span<std::byte> buffer);
  template <typename Record>
  NDIS_STATUS Query(NDIS_OID oid, Record& record) {
    return Request(false, oid, std::as_writable_bytes(std::span(&record, 1)));
  }
  template <typename Record>
  NDIS_STATUS Set(NDIS_OID oid, Record& record) {
    return Request(true, oid, std::as_writable_bytes(std::span(&record, 1)));
  }
  void Indicate(const NDIS_TAPI_EVENT& event) VEL_EXCLUDES(lock_);
  void ReleaseCall();
  void ReleaseLine();

  WanWrapper& wan_;
  ULONG device_id_base_;
  ULONG next_request_ = 1;
  ULONG line_count_ = 0;
  ULONG provider_id_ = 0;
  std::optional<DeviceCaps> caps_;
  // Written only by the requests on the caller's thread; read by Indicate under lock_.
  HTAPI_LINE ht_line_ = 0;
  HDRV_LINE hd_line_ = 0;
  HTAPI_CALL ht_call_ = 0;
  HDRV_CALL hd_call_ = 0;
  ULONG last_done_ = 0;
  ULONG last_needed_ = 0;

  mutable core::Lock lock_;
  // The handles indications may name: those of the open line and call, until their close
  // request has returned (the provider's closing events name them).
  HTAPI_LINE live_line_ VEL_GUARDED_BY(lock_) = 0;
  HTAPI_CALL live_call_ VEL_GUARDED_BY(lock_) = 0;
  std::vector<NDIS_TAPI_EVENT> events_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::kernel
