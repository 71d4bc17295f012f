// The ATM layer over the real USB layer and the simulated modem, with the far end behind the
// modem's cell pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "driver/atm/atmuni.h"
#include "sim/farend/far_end.h"
#include "tests/driver/usb/usb_phy_fixture.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::farend::Aal5CellCount;
using sim::farend::Aal5Frame;

// Received frames are shared between the receive callback and the test body, so both sides touch
// the list under this lock.
std::mutex g_mutex;
std::vector<Bytes> g_frames;

// Copies the frame out before giving the buffer back, because the data belongs to the ATM layer
// again after the return. The lock covers only the copy and is released before calling into the
// driver.
void FrameUp(PVOID, PVOID vc, RxBuffer* buffer, UCHAR, UCHAR) {
  {
    std::lock_guard guard(g_mutex);
    g_frames.emplace_back(buffer->Data, buffer->Data + buffer->Length);
  }
  AtmUniReturnRxBuffer(static_cast<AtmUniVc*>(vc), buffer);
}

class AtmEndToEndTest : public UsbPhyTest {
 protected:
  void SetUp() override {
    UsbPhyTest::SetUp();
    far_end_ = std::make_unique<sim::farend::FarEnd>();
  }
  void TearDown() override {
    // A test that ends early on a failed assertion leaves its handle here. The ATM layer goes
    // first, while the far end and the USB fixture below it still exist.
    if (atm_ != nullptr) AtmUniDestroy(atm_);
    g_frames.clear();
    far_end_.reset();
    UsbPhyTest::TearDown();
  }
  // Cells move both ways between the modem and the far end while time passes.
  void Pump(core::Duration span) {
    // Each pass moves what is waiting at that moment and then lets 50 ms pass, so 1 s gives 20
    // passes.
    for (core::Duration done{0}; done < span; done += 50ms) {
      Bytes up = modem_->TakeSentCells();
      if (!up.empty()) far_end_->ReceiveUpstream(up);
      // 3392 bytes are 64 cells of 53 bytes; the loop repeats until the far end has nothing more
      // to hand over.
      for (Bytes down = far_end_->TakeDownstream(3392); !down.empty(); down = far_end_->TakeDownstream(3392)) {
        modem_->QueueReceiveCells(down);
      }
      clock().Sleep(50ms);
    }
  }
  std::unique_ptr<sim::farend::FarEnd> far_end_;
  AtmUni* atm_ = nullptr;
};

// The step of 3 wraps modulo 256, so the pattern repeats only after 256 bytes. Neighbouring
// 48-byte cells therefore start 144 apart, and swapping them would show in the comparison.
Bytes FramePattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 3);
  return bytes;
}

TEST_F(AtmEndToEndTest, FramesBothWaysOnOneVcWithTheirCounters) {
  PlugLoaded();
  AtmUniGlobalInitialize();
  adapter_.Rfc2364Vpi = 8;
  adapter_.Rfc2364Vci = 35;
  AtmUsbSetWanCircuit(&adapter_);
  AtmUniInitializeSendQueue(&adapter_.SendQueue);
  g_Driver.Adapter = &adapter_;
  UsbPhySetHooks({&g_Driver, nullptr, nullptr});
  atm_ = AtmUniCreate(static_cast<ATMUSB_ADAPTER*>(&adapter_), nullptr, nullptr, 1526, 8, 4, nullptr, UsbPhyBind, pdo_,
                      adapter_.PermanentAddress, 0, 0, 0, 0);
  ASSERT_NE(atm_, nullptr);
  adapter_.AtmUniHandle = atm_;
  AtmUniVc* vc = AtmUniCreateVc(nullptr, atm_, FrameUp, nullptr);
  ASSERT_NE(vc, nullptr);
  // FrameUp gets this context as its second argument and needs the VC there to return the buffer.
  vc->UserContext = vc;
  const UCHAR llc[4] = {0xFE, 0xFE, 0x03, 0xCF};
  ASSERT_EQ(AtmUniActivateVc(vc, 8, 35, ATM_UNI_AAL_TYPE_5, 1526, llc, 4), ATM_UNI_SUCCESS);
  std::array<std::uint8_t, 7> address = modem_->address();
  EXPECT_TRUE(std::equal(address.begin(), address.end(), adapter_.PermanentAddress));
  far_end_->AddVc({8, 35});
  modem_->ForceShowtime(true);

  const std::size_t up_lengths[] = {20, 700, 1522};
  ULONG up_cells = 0;
  for (std::size_t length : up_lengths) {
    // The bytes and the packet live for one pass of the loop only, so the test relies on
    // AtmUniSendPacket being done with both when it returns.
    Bytes data = FramePattern(length, 1);
    NDIS_WAN_PACKET packet{};
    packet.CurrentBuffer = data.data();
    packet.CurrentLength = static_cast<ULONG>(length);
    packet.MacReserved4 = &adapter_;
    ASSERT_EQ(AtmUniSendPacket(vc, &packet, FALSE, 0, 0, 0), ATM_UNI_SUCCESS);
    // The four LLC bytes travel in front of the data and count as payload. With the 8-byte AAL5
    // trailer, 20, 700 and 1522 bytes need 1, 15 and 32 cells, 48 in all; 1522 + 4 is exactly the
    // 1526 limit of the VC.
    up_cells += static_cast<ULONG>(Aal5CellCount(length + 4));
  }
  const std::size_t down_lengths[] = {0, 48, 1526, 333};
  ULONG down_cells = 0;
  for (std::size_t length : down_lengths) {
    far_end_->QueueFrame({8, 35}, Aal5Frame{FramePattern(length, 9)});
    // No header is added in this direction. Lengths 0, 48, 1526 and 333 need 1, 2, 32 and 8 cells,
    // 43 in all: an empty frame still takes a cell for its trailer, and 48 bytes spill into a
    // second one.
    down_cells += static_cast<ULONG>(Aal5CellCount(length));
  }
  Pump(1s);

  std::vector<Aal5Frame> up = far_end_->TakeReceivedFrames({8, 35});
  ASSERT_EQ(up.size(), std::size(up_lengths));
  for (std::size_t i = 0; i < up.size(); ++i) {
    Bytes expected(llc, llc + 4);
    Bytes data = FramePattern(up_lengths[i], 1);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(up[i].data, expected);
  }
  {
    std::lock_guard guard(g_mutex);
    ASSERT_EQ(g_frames.size(), std::size(down_lengths));
    for (std::size_t i = 0; i < g_frames.size(); ++i) EXPECT_EQ(g_frames[i], FramePattern(down_lengths[i], 9));
  }
  EXPECT_EQ(far_end_->faults(), sim::farend::FaultCounts{});

  // Every counter as the table has it, on the adapter and on the VC.
  ULONG expected[kAtmUniCounterCount] = {};
  expected[kAtmUniFramesSent] = 3;
  expected[kAtmUniCellsSent] = up_cells;
  expected[kAtmUniFramesReceived] = 4;
  expected[kAtmUniCellsReceived] = down_cells;
  AtmUniStats stats;
  AtmUniGetStats(atm_, &stats);
  ULONG per_vc[kAtmUniCounterCount];
  ASSERT_EQ(AtmUniQueryVcStats(atm_, AtmUniKey(8, 35), per_vc), ATM_UNI_SUCCESS);
  for (ULONG i = 0; i < kAtmUniCounterCount; ++i) {
    EXPECT_EQ(stats.Counter[i], expected[i]) << "counter " << i;
    EXPECT_EQ(per_vc[i], expected[i]) << "VC counter " << i;
  }
  EXPECT_EQ(far_end_->vc_counters({8, 35}).cells_received, up_cells);
  ULONG cells_in = 0, cells_out = 0;
  AtmUniSnapshotCellCounters(atm_, &cells_in, &cells_out);
  EXPECT_EQ(cells_in, down_cells);
  EXPECT_EQ(cells_out, up_cells);

  AtmUniDestroy(atm_);
  // Cleared so that TearDown does not destroy the same handle again.
  atm_ = nullptr;
}

}  // namespace
}  // namespace velarion::testing
