#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/farend/far_end.h"
#include "tests/support/phy_miniport_test.h"

namespace velarion::testing {

struct ReceivedFrame {
  std::vector<std::uint8_t> data;
  UCHAR uu;
  UCHAR cpi;
};

// What the fixture's miniport builds its adapter from.
struct AtmTestConfig {
  UCHAR vpi = 8;
  USHORT vci = 35;
  USHORT tx_buffers = 4;
  USHORT rx_buffers = 8;
  std::vector<UCHAR> header = {0xFE, 0xFE, 0x03, 0xCF};
  USHORT txff03 = 0;
  bool oam_timer = true;
  // The VC's receive handler in place of the fixture's recorder, for tests of a layer above.
  AtmUniVcReceiveHandler receive = nullptr;
};

// A WAN miniport in the NDIS host whose adapter holds the ATM layer, one VC and the OAM state,
// bound to a test PHY that hands every cell to the far end and takes the far end's cells back
// up through the receive routine. The far end checks every cell on its own.
class AtmLayerTest : public PhyMiniportTest {
 public:
  static constexpr const auto& kDeviceAddress = TestPhy::kDeviceAddress;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the miniport and starts the adapter with config_.
  void Start();
  ATMUSB_INSTANCE* adapter();
  AtmUni* atm() { return adapter()->AtmUniHandle; }
  AtmUniVc* vc();

  void SetPhyAnswer(PhyAnswer answer);
  // Completes the buffers the PHY holds, oldest first.
  void CompletePending(bool failed = false);
  std::size_t PhySends();
  // Everything the far end has due now goes up in transfers of at most 64 cells.
  void Deliver();
  // Lets machine time pass in steps of 100 ms, delivering after each.
  void Advance(core::Duration span);
  // A raw transfer straight into the receive routine.
  void Receive(std::span<const std::uint8_t> bytes);
  NDIS_STATUS SendFrame(std::span<const std::uint8_t> frame, std::size_t* id = nullptr);
  std::vector<ReceivedFrame> TakeFrames();
  ULONG Stat(AtmUniCounter counter) { return atm()->Stats.Counter[counter]; }
  ULONG VcStat(AtmUniCounter counter) { return vc()->Counter[counter]; }
  std::size_t FreeTxBuffers();
  USHORT QueuedPackets();
  USHORT HeaderLength();
  std::size_t FreeRxBuffers();

  AtmTestConfig config_;
};

}  // namespace velarion::testing
