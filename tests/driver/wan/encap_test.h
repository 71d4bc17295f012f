#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/ndis_wan.h"
#include "sim/farend/far_end.h"
#include "tests/support/phy_miniport_test.h"

namespace velarion::testing {

using Bytes = std::vector<std::uint8_t>;

struct EncapConfig {
  ULONG mode = 1;
  USHORT txff03 = 0;
  USHORT rxff03 = 0;
  USHORT tx_buffers = 4;
  USHORT rx_buffers = 8;
  USHORT mtu = 1500;
  USHORT line_state = 0x40;  // operational
};

// The WAN miniport as NDIS sees it, with the encapsulation's own handlers (send, query, set)
// and an adapter record set up by hand; Rfc2364Bind binds it to a test PHY that hands every
// cell to the far end, which checks the cells and reassembles the frames. The adapter's
// callback queue is held here and run by RunCallbacks, in place of the 0 ms miniport timer.
class EncapTest : public PhyMiniportTest {
 public:
  // The link's context that NDISWAN gave while a call is up; receives are indicated with it.
  static constexpr NDIS_WAN_HANDLE kLinkContext = 0x5A5A0001;

  // The last request that went to the TAPI line; it answers with 7 and 9 as the counts.
  struct TapiRequest {
    bool set = false;
    NDIS_OID oid = 0;
    PVOID buffer = nullptr;
    ULONG length = 0;
    ULONG written_on_entry = 0;
    ULONG needed_on_entry = 0;
  };

 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the miniport and starts the adapter with config_; false when its Initialize failed.
  bool Start();
  ATMUSB_INSTANCE* adapter();
  AtmUni* atm() { return adapter()->AtmUniHandle; }

  // A frame from NDISWAN, with the 22 bytes of header padding and 4 of tail padding that the
  // adapter's WAN information asks for.
  NDIS_STATUS Send(std::span<const std::uint8_t> frame, std::size_t* id = nullptr);
  std::vector<Bytes> WireFrames() { return ToBytes(far_end().TakeReceivedFrames(kVc)); }

  void SetPhyAnswer(PhyAnswer answer);
  void CompletePending();
  std::size_t PhySends();

  // The far end sends `frame` as one AAL5 frame, which goes up the receive path at once.
  void ReceiveFromFarEnd(const Bytes& frame);
  // Whatever the far end has due goes up the receive path.
  void Deliver();
  // Lets machine time pass in steps of 100 ms; after each, the far end's cells go up and the
  // queued callbacks run.
  void Advance(core::Duration span);
  // Runs the queued callbacks, oldest first; returns how many ran.
  std::size_t RunCallbacks();
  std::size_t QueuedCallbacks();
  void SetCallbackQueueRefuses(bool refuse);

  // A call up: receives are then indicated with kLinkContext.
  void SetCallUp(bool up);
  // The one link's handle (from NDIS's handle table) and the records that it names.
  NDIS_WAN_HANDLE LinkHandle();
  TAPI_LINK_WAN_RECORDS* LinkRecords();
  // The frames indicated to NDISWAN, and how many receive-complete indications followed.
  std::vector<Bytes> Indicated();
  std::size_t IndicationsCompleted();

  std::size_t FreeRxBuffers() { return FreeBuffers(atm()->RxPool); }
  std::size_t FreeTxBuffers() { return FreeBuffers(atm()->TxPool); }
  USHORT QueuedPackets();
  ULONG Stat(AtmUniCounter counter) { return atm()->Stats.Counter[counter]; }

  TapiRequest LastTapiRequest();
  void SetPnpCapabilities(NDIS_STATUS status);
  // Fires of the adapter's line-poll timer (its routine only counts here).
  int LinePollFires();

  EncapConfig config_;

 private:
  static std::vector<Bytes> ToBytes(const std::vector<sim::farend::Aal5Frame>& frames);
};

}  // namespace velarion::testing
