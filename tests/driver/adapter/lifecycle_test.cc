// The WAN adapter's lifecycle through the real DriverEntry, Initialize and Halt, with the
// simulated modem on a USB bus and the far end behind it.

#include <gtest/gtest.h>

#include <chrono>

#include "driver/adapter/adapter.h"
#include "driver/adapter/atmusb.h"
#include "driver/atm/atmuni.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;

class AdapterLifecycleTest : public WanStackTest {
 protected:
  std::size_t Indications(NDIS_STATUS status) {
    std::size_t count = 0;
    for (const auto& indication : host().status_indications())
      if (!indication.complete && indication.status == status) ++count;
    return count;
  }
};

TEST_F(AdapterLifecycleTest, ALoadedModemTrainsToShowtimeAndHaltLeavesNothing) {
  Plug();
  ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  ASSERT_NE(adapter(), nullptr);
  EXPECT_EQ(adapter()->Version, kWanDriverVersion);
  EXPECT_EQ(adapter()->Retrain, adapter()->DMTTime);
  EXPECT_TRUE(adapter()->TimersInitialised);
  EXPECT_NE(g_Driver.ControlDevice, nullptr);
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 5s));
  EXPECT_EQ(adapter()->LinkUp, 1u);
  // The DSP was booted over IDMA from the pieces in the drivers folder, and a revision of group
  // 0x2000 took fpga.bin.
  sim::usbmodem::UsbModemSeen seen = modem().seen();
  EXPECT_EQ(seen.boots, 1u);
  EXPECT_GT(seen.idma.size(), 1u);
  EXPECT_EQ(seen.fpga_loads, 1u);
  EXPECT_EQ(adapter()->Flags & kAdapterFlagFpgaFound, kAdapterFlagFpgaFound);


  // Cells cross the modem line both ways: a frame sent on the VC reaches the far end whole,
  // and one the far end sends comes up through the ATM layer.
  std::vector<std::uint8_t> up(700);
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<std::uint8_t>(i * 7 + 1);
  NDIS_WAN_PACKET packet{};
  packet.CurrentBuffer = up.data();
  packet.CurrentLength = static_cast<ULONG>(up.size());
  packet.MacReserved4 = adapter();
  ASSERT_EQ(AtmUniSendPacket(adapter()->Vc, &packet, FALSE, 0, 0, 0), ATM_UNI_SUCCESS);
  std::vector<sim::farend::Aal5Frame> frames;
  ASSERT_TRUE(RunUntil([&] { frames = FarEndFrames(); return !frames.empty(); }, 1s));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, up);
  far_end().QueueFrame(vc(), sim::farend::Aal5Frame{std::vector<std::uint8_t>(100, 0x5A)});
  ASSERT_TRUE(RunUntil([&] { return adapter()->AtmUniHandle->Stats.Counter[kAtmUniFramesReceived] == 1; }, 1s));
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});

  Unplug();
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  EXPECT_FALSE(host().driver_loaded());
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

}  // namespace
}  // namespace velarion::testing
