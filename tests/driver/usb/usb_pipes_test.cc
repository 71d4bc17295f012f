#include <gtest/gtest.h>

#include <algorithm>

#include "driver/adapter/adapter_status.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "tests/driver/usb/usb_phy_fixture.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using kernel::UsbFault;
namespace modem = sim::usbmodem;

// The last alternate setting the modem was told for an interface; -1 when none.
int LastAlternate(const modem::UsbModemSeen& seen, UCHAR interface) {
  for (auto it = seen.alternates.rbegin(); it != seen.alternates.rend(); ++it)
    if (it->first == interface) return it->second;
  return -1;
}

std::vector<std::uint8_t> Cells(std::size_t count) {
  std::vector<std::uint8_t> cells(count * modem::kCellSize);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i / modem::kCellSize + i);
  return cells;
}

std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& pieces) {
  std::vector<std::uint8_t> all;
  for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

struct InputCase {
  UCHAR in_channel;
  USHORT max_data_rate;
  int interface2_alternate;
};

class UsbPhyInputTest : public UsbPhyTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UsbPhyInputTest, StartSelectsTheInputAndStartsThePipesInOrder) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input(GetParam().in_channel, GetParam().max_data_rate)), ATM_UNI_SUCCESS);
  modem::UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(LastAlternate(seen, 2), GetParam().interface2_alternate);
  EXPECT_EQ(LastAlternate(seen, 1), 0);
  // The input pipe (bulk or isochronous, both endpoint 0x81), bulk out, IDMA out, interrupt.
  EXPECT_EQ(seen.pipe_resets, (std::vector<UCHAR>{modem::kBulkInEndpoint, modem::kBulkOutEndpoint,
                                                  modem::kIdmaEndpoint, modem::kInterruptEndpoint}));
  modem_->ForceShowtime(true);
  std::vector<std::uint8_t> cells = Cells(20);
  modem_->QueueReceiveCells(cells);
  clock().Sleep(500ms);
  EXPECT_EQ(Joined(upcalls_.received), cells);
  EXPECT_EQ(modem_->seen().iso_transfers > 0, GetParam().interface2_alternate != 0);
}

INSTANTIATE_TEST_SUITE_P(InChannel, UsbPhyInputTest,
                         ::testing::Values(InputCase{0, 0, 0}, InputCase{1, 2500, 3}, InputCase{1, 8000, 8},
                                           InputCase{1, 12000, 8}, InputCase{2, 8000, 0}));

TEST_F(UsbPhyTest, IsochronousPacketsInErrorAreLeftOutOfTheDelivery) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input(1, 2500)), ATM_UNI_SUCCESS);  // 424-byte packets: 8 cells each
  modem_->ForceShowtime(true);
  modem_->FailIsoPackets({2, 5});
  std::vector<std::uint8_t> cells = Cells(12 * 8);
  modem_->QueueReceiveCells(cells);
  clock().Sleep(100ms);
  std::vector<std::uint8_t> expected;
  for (std::size_t packet = 0; packet < 12; ++packet) {
    if (packet == 2 || packet == 5) continue;
    auto begin = cells.begin() + static_cast<std::ptrdiff_t>(packet * 424);
    expected.insert(expected.end(), begin, begin + 424);
  }
  ASSERT_EQ(upcalls_.received.size(), 1u);
  EXPECT_EQ(upcalls_.received[0], expected);
  // Packet errors do not stop the adapter.
  EXPECT_EQ(g_Driver.Stopped, 0);
}

// A transfer goes out again with its buffer all zero, though only the bytes the last one
// carried are cleared: full packets, packets in error, a short packet and empty transfers.
TEST_F(UsbPhyTest, EachIsochronousTransferGoesOutAgainWithItsBufferZero) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input(1, 2500)), ATM_UNI_SUCCESS);  // 424-byte packets: 8 cells each
  modem_->ForceShowtime(true);
  modem_->FailIsoPackets({2, 5});
  std::vector<std::uint8_t> cells = Cells(2 * 12 * 8 + 5);
  modem_->QueueReceiveCells(cells);
  clock().Sleep(300ms);
  ASSERT_EQ(Joined(upcalls_.received).size(), cells.size() - 2 * 424);

  // Every resource is out again at the bus by now, waiting for its frames.
  const UsbPipe& pipe = phy_->Pipes[kPipeIso];
  ASSERT_EQ(pipe.ResourceCount, 16u);
  ASSERT_EQ(pipe.TransferSize, 12u * 424u);
  for (ULONG i = 0; i < pipe.ResourceCount; ++i) {
    const UCHAR* buffer = pipe.Resources[i].Buffer;
    EXPECT_TRUE(std::all_of(buffer, buffer + pipe.TransferSize, [](UCHAR byte) { return byte == 0; }))
        << "transfer " << i;
  }
}

// The same for the bulk input, which clears only the length the last transfer reported: full
// transfers and short ones.
TEST_F(UsbPhyTest, EachBulkTransferGoesOutAgainWithItsBufferZero) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input(0, 0)), ATM_UNI_SUCCESS);
  modem_->ForceShowtime(true);
  const UsbPipe& pipe = phy_->Pipes[kPipeBulkIn];
  ASSERT_EQ(pipe.TransferSize, 3392u);  // 64 cells
  std::vector<std::uint8_t> cells = Cells(2 * 64 + 5);
  modem_->QueueReceiveCells(cells);
  clock().Sleep(300ms);
  ASSERT_EQ(Joined(upcalls_.received), cells);
  std::vector<std::uint8_t> more = Cells(3);
  modem_->QueueReceiveCells(more);
  clock().Sleep(300ms);
  ASSERT_EQ(Joined(upcalls_.received).size(), cells.size() + more.size());

  ASSERT_GT(pipe.ResourceCount, 0u);
  for (ULONG i = 0; i < pipe.ResourceCount; ++i) {
    const UCHAR* buffer = pipe.Resources[i].Buffer;
    EXPECT_TRUE(std::all_of(buffer, buffer + pipe.TransferSize, [](UCHAR byte) { return byte == 0; }))
        << "transfer " << i;
  }
}

class UsbPhyRateTest : public UsbPhyTest {
 protected:
  void BindAutomatic() {
    PlugLoaded();
    g_Driver.Adapter = &adapter_;
    adapter_.MaxDataRate = 8000;
    ASSERT_EQ(Bind(Input(2, 8000)), ATM_UNI_SUCCESS);
  }
  // Other devices' bandwidth such that the free bandwidth less the reserve of 400 is `free`.
  void LeaveFree(ULONG free) {
    USB_BUS_NOTIFICATION bus{};
    bus_->SetOtherBandwidth(0);
    ASSERT_EQ(bus_->GetBusInfo(device_, bus), USBD_STATUS_SUCCESS);
    bus_->SetOtherBandwidth(bus.TotalBandwidth - bus.ConsumedBandwidth - free - 400);
  }
};

TEST_F(UsbPhyRateTest, ARateAboveTheFreeBandwidthStaysOnBulkAndSetsTheOverflowFlag) {
  BindAutomatic();
  LeaveFree(1500);
  adapter_.Status = kAdapterStatusLowBandwidth;
  std::size_t selections = modem_->seen().alternates.size();
  UsbPhySetIsoRate(phy_, 5000);
  EXPECT_EQ(adapter_.Status, kAdapterStatusRateOverflow);
  EXPECT_EQ(modem_->seen().alternates.size(), selections);
  modem_->ForceShowtime(true);
  modem_->QueueReceiveCells(Cells(2));
  clock().Sleep(10ms);
  EXPECT_EQ(Joined(upcalls_.received), Cells(2));
}

TEST_F(UsbPhyRateTest, EnoughBandwidthMovesToIsochronousAndRefreshMovesBack) {
  BindAutomatic();
  adapter_.Status = kAdapterStatusRateOverflow;
  UsbPhySetIsoRate(phy_, 5000);
  EXPECT_EQ(adapter_.Status, 0u);
  modem::UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(LastAlternate(seen, 2), 6);
  EXPECT_EQ(LastAlternate(seen, 1), 0);
  modem_->ForceShowtime(true);
  modem_->QueueReceiveCells(Cells(30));
  clock().Sleep(200ms);
  EXPECT_EQ(Joined(upcalls_.received), Cells(30));
  EXPECT_GT(modem_->seen().iso_transfers, 0u);
  // A new rate with the input automatic sets the pipes up again for it.
  UsbPhySetIsoRate(phy_, 2100);
  EXPECT_EQ(LastAlternate(modem_->seen(), 2), 3);

  // Leaving showtime: back to bulk, and the low-bandwidth flag when the free bandwidth is
  // below MaxDataRate.
  bus_->SetOtherBandwidth(5000);
  UsbPhyRefreshPipes(phy_);
  seen = modem_->seen();
  EXPECT_EQ(LastAlternate(seen, 2), 0);
  EXPECT_EQ(LastAlternate(seen, 1), 1);
  EXPECT_EQ(adapter_.Status, kAdapterStatusLowBandwidth);
  upcalls_.received.clear();
  modem_->QueueReceiveCells(Cells(3));
  clock().Sleep(10ms);
  EXPECT_EQ(Joined(upcalls_.received), Cells(3));
  std::vector<std::uint8_t> out = Cells(1);
  TxBuffer buffer{nullptr, out.data(), static_cast<ULONG>(out.size()), nullptr};
  EXPECT_EQ(UsbPhySend(phy_, &buffer, nullptr), ATM_UNI_PENDING);
  clock().Sleep(10ms);
  EXPECT_EQ(modem_->TakeSentCells(), out);
}

TEST_F(UsbPhyRateTest, ABusTakenBeyondItsTotalLeavesNoBandwidthAtTheRefresh) {
  BindAutomatic();
  USB_BUS_NOTIFICATION bus{};
  ASSERT_EQ(bus_->GetBusInfo(device_, bus), USBD_STATUS_SUCCESS);
  bus_->SetOtherBandwidth(bus.TotalBandwidth + 1000);
  adapter_.Status = 0;
  UsbPhyRefreshPipes(phy_);
  EXPECT_EQ(adapter_.Status, kAdapterStatusLowBandwidth);
}

TEST_F(UsbPhyRateTest, AFixedInputChangesOnlyWhenTheRateDoes) {
  PlugLoaded();
  g_Driver.Adapter = &adapter_;
  ASSERT_EQ(Bind(Input(1, 2500)), ATM_UNI_SUCCESS);
  std::size_t selections = modem_->seen().alternates.size();
  UsbPhySetIsoRate(phy_, 2900);
  EXPECT_EQ(modem_->seen().alternates.size(), selections);
  UsbPhySetIsoRate(phy_, 4200);
  EXPECT_EQ(LastAlternate(modem_->seen(), 2), 5);
}

TEST_F(UsbPhyTest, FpgaImageGoesInPiecesOf64ThenTheEnd) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  struct Case {
    ULONG length;
    std::size_t full;
    std::size_t last;
  } cases[] = {{60000, 937, 32}, {128, 2, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<UCHAR> image(c.length);
    for (ULONG i = 0; i < c.length; ++i) image[i] = static_cast<UCHAR>(i * 13 + 5);
    std::size_t before = modem_->seen().vendor_requests.size();
    EXPECT_EQ(UsbPhyDownloadFpga(phy_, image.data(), c.length), STATUS_SUCCESS);
    modem::UsbModemSeen seen = modem_->seen();
    std::vector<modem::UsbModemSeen::VendorRequest> sent(seen.vendor_requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                         seen.vendor_requests.end());
    std::size_t expected = c.length == 0 ? 0 : c.full + (c.last != 0 ? 1 : 0) + 1;
    ASSERT_EQ(sent.size(), expected) << c.length;
    if (expected == 0) continue;
    for (std::size_t i = 0; i < c.full; ++i) {
      ASSERT_EQ(sent[i], (modem::UsbModemSeen::VendorRequest{false, 0, 14, 0, 64}));
    }
    if (c.last != 0) {
      EXPECT_EQ(sent[c.full], (modem::UsbModemSeen::VendorRequest{false, 0, 14, 0, c.last}));
    }
    EXPECT_EQ(sent.back(), (modem::UsbModemSeen::VendorRequest{false, 0, 14, 1, 0}));
    // The modem keeps the last bitstream it was sent.
    EXPECT_EQ(seen.fpga, image);
  }
}

TEST_F(UsbPhyTest, PowerDownStopsThePipesAndPowerUpResumesAfterAnError) {
  PlugLoaded();
  ASSERT_TRUE(modem_->InjectFault(modem::kInterruptEndpoint, {UsbFault::Kind::ErrorStatus, USBD_STATUS_DEVICE_GONE}));
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  clock().Sleep(10ms);
  ASSERT_EQ(g_Driver.Stopped, 1);
  std::size_t outstanding = kernel().pool().outstanding();

  UsbPhySetPower(phy_, PowerDeviceD3, nullptr, 0);
  EXPECT_EQ(g_Driver.DevicePower, PowerDeviceD3);
  EXPECT_LT(kernel().pool().outstanding(), outstanding);
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);

  std::vector<UCHAR> fpga(100, 0x3C);
  std::size_t resets = modem_->seen().pipe_resets.size();
  UsbPhySetPower(phy_, PowerDeviceD0, fpga.data(), static_cast<ULONG>(fpga.size()));
  EXPECT_EQ(g_Driver.DevicePower, PowerDeviceD0);
  EXPECT_EQ(g_Driver.Stopped, 0);
  modem::UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(std::vector<UCHAR>(seen.pipe_resets.begin() + static_cast<std::ptrdiff_t>(resets), seen.pipe_resets.end()),
            (std::vector<UCHAR>{modem::kInterruptEndpoint, modem::kBulkInEndpoint, modem::kBulkOutEndpoint,
                                modem::kIdmaEndpoint}));
  EXPECT_EQ(seen.fpga, fpga);
  // Vendor requests and the pipes work again.
  DevSpecWriteDspWord(&adapter_, 0x0040, 0x1111);
  EXPECT_EQ(modem_->DspWord(0x0040), 0x1111);
  modem_->ForceShowtime(true);
  modem_->QueueReceiveCells(Cells(4));
  DevSpecSendCommand(&adapter_, 4);
  clock().Sleep(3s);
  EXPECT_EQ(Joined(upcalls_.received), Cells(4));
  EXPECT_EQ(upcalls_.messages.size(), 1u);
}

// A pipe that cannot start again at the power-up or at a move of the input leaves the modem's
// cells (or its messages) with nowhere to go. The driver stops as on a device failure, so that
// the device is started anew, rather than running on with them lost unseen.
enum class PipeChange { PowerUp, ToIsochronous, BackToBulk };
enum class StartFault { NoMemory, IsoRingBeyondThePool };

struct StartFailureCase {
  const char* name;
  UCHAR in_channel;
  USHORT max_data_rate;
  PipeChange change;
  StartFault fault;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class UsbPhyStartFailureTest : public UsbPhyTest, public ::testing::WithParamInterface<StartFailureCase> {
 protected:
  // The change, with the pool refusing each of the driver's allocations while it runs when the
  // case says so.
  void Change(PipeChange change) {
    const bool refuse = GetParam().fault == StartFault::NoMemory;
    if (refuse) {
      kernel::PoolChecks checks;
      checks.fail_per_thousand = 1000;
      checks.seed = 1;
      kernel().pool().Configure(checks);
    }
    {
      kernel::ScopedOwner driver_code(refuse ? &adapter_ : nullptr);
      switch (change) {
        case PipeChange::PowerUp:
          UsbPhySetPower(phy_, PowerDeviceD0, nullptr, 0);
          break;
        case PipeChange::ToIsochronous:
          UsbPhySetIsoRate(phy_, 5000);
          break;
        case PipeChange::BackToBulk:
          UsbPhyRefreshPipes(phy_);
          break;
      }
    }
    if (refuse) kernel().pool().Configure({});
  }
};

TEST_P(UsbPhyStartFailureTest, APipeThatDoesNotStartAgainStopsTheDriver) {
  const StartFailureCase& c = GetParam();
  PlugLoaded();
  g_Driver.Adapter = &adapter_;
  adapter_.MaxDataRate = c.max_data_rate;
  const std::size_t before = kernel().pool().outstanding();
  BindInput input = Input(c.in_channel, c.max_data_rate);
  // More packets per transfer than one block of the pool holds: the ring is refused at the
  // isochronous start, and only there, since the input starts on bulk.
  if (c.fault == StartFault::IsoRingBeyondThePool) input.IsoNumPackets = 100000;
  ASSERT_EQ(Bind(input), ATM_UNI_SUCCESS);
  if (c.change == PipeChange::PowerUp) UsbPhySetPower(phy_, PowerDeviceD3, nullptr, 0);
  if (c.change == PipeChange::BackToBulk) {
    UsbPhySetIsoRate(phy_, 5000);
    ASSERT_EQ(LastAlternate(modem_->seen(), 2), 6);
  }
  ASSERT_EQ(g_Driver.Stopped, 0);

  Change(c.change);
  EXPECT_NE(g_Driver.Stopped, 0) << c.name;
  EXPECT_NE(phy_->State & kUsbPhyStateFailed, 0u) << c.name;
  // Vendor requests fail at once on the failed device, as after an error-class status.
  const std::uint16_t word = modem_->DspWord(0x0040);
  DevSpecWriteDspWord(&adapter_, 0x0040, static_cast<USHORT>(word ^ 0xFFFF));
  EXPECT_EQ(modem_->DspWord(0x0040), word) << c.name;
  Unbind();
  EXPECT_EQ(kernel().pool().outstanding(), before) << c.name;
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UsbPhyStartFailureTest,
    ::testing::Values(
        StartFailureCase{"power-up, bulk input, no memory", 0, 0, PipeChange::PowerUp, StartFault::NoMemory},
        StartFailureCase{"power-up, isochronous input, no memory", 1, 6000, PipeChange::PowerUp,
                         StartFault::NoMemory},
        StartFailureCase{"to isochronous, its ring refused", 2, 8000, PipeChange::ToIsochronous,
                         StartFault::IsoRingBeyondThePool},
        StartFailureCase{"to isochronous, no memory", 2, 8000, PipeChange::ToIsochronous, StartFault::NoMemory},
        StartFailureCase{"back to bulk, no memory", 2, 8000, PipeChange::BackToBulk, StartFault::NoMemory}));

TEST_F(UsbPhyTest, UnbindWithTheIsochronousInputRunningFreesEverything) {
  PlugLoaded();
  std::size_t before = kernel().pool().outstanding();
  ASSERT_EQ(Bind(Input(1, 6000)), ATM_UNI_SUCCESS);
  modem_->ForceShowtime(true);
  modem_->QueueReceiveCells(Cells(200));
  clock().Sleep(30ms);
  Unbind();
  EXPECT_EQ(kernel().pool().outstanding(), before);
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);
}

}  // namespace
}  // namespace velarion::testing
