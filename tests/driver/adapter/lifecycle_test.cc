// The WAN adapter's lifecycle through the real DriverEntry, Initialize and Halt, with the
// simulated modem on a USB bus and the far end behind it.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/miniport/atmusb.h"
#include "driver/atm/atmuni.h"
#include "driver/atm/oam.h"
#include "driver/line/cmv_mailbox.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/verifier.h"
#include "sim/usbmodem/synthetic_images.h"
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
  // Whether a user-mode open of the control device succeeds, and with what status.
  NTSTATUS OpenControlDevice() {
    std::uint32_t handle = 0;
    NTSTATUS status = kernel().io().Open("\\\\.\\CvlUsbAdsl", &handle);
    if (NT_SUCCESS(status)) {
      EXPECT_EQ(kernel().io().Close(handle), STATUS_SUCCESS);
    }
    return status;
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

// ---- Initialize's order and failures ----

TEST_F(AdapterLifecycleTest, WithoutTheWanMediumInitializeFailsBeforeAllocatingOrTouchingTheDevice) {
  host().SetMediumArray({NdisMedium802_3, NdisMedium802_3});
  host().SetUnloadWhenUnused(false);
  const std::size_t before = kernel().pool().outstanding();
  Plug();
  EXPECT_EQ(host().initialize_status(), static_cast<NDIS_STATUS>(0xC0010019));
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  EXPECT_EQ(g_Driver.DriverDesc, nullptr);
  EXPECT_EQ(kernel().pool().outstanding(), before);
  EXPECT_TRUE(modem().seen().vendor_requests.empty());
  // The medium is searched from the end of the array.
  host().SetMediumArray({NdisMediumWan, NdisMedium802_3, NdisMediumWan, NdisMedium802_3});
  Unplug();
  Plug();
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(host().selected_medium(), 2u);
}

TEST_F(AdapterLifecycleTest, ARegistryThatCannotBeOpenedFailsAndLeavesNothing) {
  host().SetDriverKey("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Missing\\Parameters");
  Plug();
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_FAILURE);
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  // The failed start removed the device and unloaded the driver, whose leaks the verifier
  // would have reported; the bind was never reached.
  EXPECT_FALSE(host().driver_loaded());
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
  EXPECT_TRUE(modem().seen().vendor_requests.empty());
}

TEST_F(AdapterLifecycleTest, TheDescriptionIsKeptAsAnsiTextCutToItsBuffer) {
  struct Case {
    std::string value;
    std::string kept;
  };
  const Case cases[] = {
      {"USB ADSL WAN Adapter", "USB ADSL WAN Adapter"},
      {std::string(254, 'd'), std::string(254, 'd')},
      {std::string(300, 'e'), std::string(254, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    SetString("DriverDesc", c.value);
    Plug();
    ASSERT_NE(g_Driver.DriverDesc, nullptr);
    EXPECT_EQ(std::string(g_Driver.DriverDesc), c.kept);
    EXPECT_EQ(g_Driver.DriverDescLength, c.kept.size() + 1);  // with its terminating zero
    Unplug();
    EXPECT_EQ(g_Driver.DriverDesc, nullptr);
  }
}

TEST_F(AdapterLifecycleTest, PowerManagementFollowsPowerSupportAndTheDeviceRevision) {
  struct Case {
    ULONG power_support;
    USHORT revision;
    NDIS_STATUS expected;
  };
  const Case cases[] = {
      {2, 0x4100, NDIS_STATUS_NOT_SUPPORTED}, {2, 0x2100, NDIS_STATUS_SUCCESS},
      {1, 0x4100, NDIS_STATUS_SUCCESS},       {0, 0x2100, NDIS_STATUS_NOT_SUPPORTED},
      {3, 0x2100, NDIS_STATUS_NOT_SUPPORTED}, {4, 0x2100, NDIS_STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "PowerSupport " << c.power_support << " revision " << std::hex << c.revision);
    SetDword("PowerSupport", c.power_support);
    SetDword("DriverParam", 0x80000000u | c.revision);
    options_.file_revision = c.revision;
    Plug();
    ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(g_Driver.DeviceRevision, c.revision);
    EXPECT_EQ(AtmUsbCheckPnpCapabilities(), c.expected);
    Unplug();
  }
}

// ---- Blank controller ----

TEST_F(AdapterLifecycleTest, ABlankControllerGetsAnAdapterWithoutFilesThenTheModemItBecomesTrains) {
  options_.blank = true;
  // The controller leaves the bus as soon as its firmware runs, inside Initialize.
  plug_and_play().HoldRemovals(true);
  Plug();
  ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  ASSERT_NE(adapter(), nullptr);
  EXPECT_TRUE(g_Driver.BlankDevice);
  EXPECT_GT(modem().seen().firmware_bytes, 0u);
  // No file was read, no timer set up, the line state machine never started.
  EXPECT_EQ(adapter()->Flags, 0u);
  EXPECT_EQ(adapter()->Status, 0u);
  EXPECT_EQ(adapter()->Image.FpgaImage, nullptr);
  EXPECT_FALSE(adapter()->TimersInitialised);
  EXPECT_FALSE(adapter()->Oam.TimerInitialised);
  EXPECT_EQ(adapter()->Line.State, 0u);
  EXPECT_EQ(adapter()->Tapi, nullptr);

  // Its adapter halts and the driver unloads; the modem it comes back as loads the driver again
  // and gets a fresh adapter that boots the DSP and trains.
  plug_and_play().HoldRemovals(false);
  // The old adapter is torn down on the plug-and-play thread meanwhile: look at the driver's
  // record only once the modem itself is in showtime, which the new adapter brought about.
  ASSERT_TRUE(RunUntil([&] { return modem().InShowtime(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitForShowtime());
  EXPECT_TRUE(modem().loaded());
  EXPECT_EQ(host().unloads(), 1);
  EXPECT_FALSE(g_Driver.BlankDevice);
  EXPECT_TRUE(adapter()->TimersInitialised);
  EXPECT_EQ(modem().seen().boots, 1u);
  EXPECT_EQ(g_Driver.DeviceRevision, LoadedRevision());
}

// ---- Halt ----

TEST_F(AdapterLifecycleTest, HaltWithALinePollAnOamTimerAndAnInterruptWorkItemInFlight) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(OamSendLoopback(adapter(), 4), STATUS_SUCCESS);
  EXPECT_NE(adapter()->Oam.Flags & kOamFlagTimerArmed, 0u);
  const std::size_t pages_before = modem().seen().idma.size();
  // A swap-page request: block 1 to DSP page 0x44, handed to a work item.
  std::vector<std::uint8_t> message(40, 0);
  message[0] = kInterruptSwapPage;
  message[2] = 0x01;
  message[3] = 0x44;
  modem().QueueRawInterrupt(message);
  // The stop's Halt runs on this thread while the executor runs the message, its work item and
  // the line poll (armed every `Retrain` ms in showtime).
  ASSERT_EQ(host().StopDevice(), STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.Adapter, nullptr);
  // Nothing of the halted adapter runs afterwards: the verifier fails the test if a timer,
  // work item or completion of it comes.
  RunFor(3s);
  const std::size_t pages_after = modem().seen().idma.size();
  EXPECT_LE(pages_after, pages_before + 1);

  ASSERT_EQ(host().RestartDevice(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitForShowtime());
}

// ---- Power and the WAN side ----

TEST_F(AdapterLifecycleTest, PowerD3ThenD0ThroughTheHostTrainsTheLineAgain) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(host().SetPower(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.DevicePower, PowerDeviceD3);
  ASSERT_EQ(host().SetPower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.DevicePower, PowerDeviceD0);
  EXPECT_FALSE(g_Driver.Stopped);
  ASSERT_TRUE(WaitForShowtime(90s));
}

// A stall waiting for the cell input's next transfer meets the first one the power-up sends: the
// driver stops on it as on any error-class status, and stays stopped after D0 returns, where
// the power-up used to clear the flag again and leave the line polling a USB layer that refused
// every request. No CMV reaches the modem until the device is replugged.
TEST_F(AdapterLifecycleTest, AnErrorWhileThePipesStartAtD0LeavesTheDriverStopped) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(host().SetPower(PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_TRUE(modem().InjectFault(sim::usbmodem::kBulkInEndpoint, {kernel::UsbFault::Kind::Stall, USBD_STATUS_STALL_PID, 0, 1}));
  ASSERT_EQ(host().SetPower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_NE(g_Driver.Stopped, 0);
  const std::size_t cmvs = modem().seen().cmvs.size();
  RunFor(30s);
  EXPECT_EQ(modem().seen().cmvs.size(), cmvs);
  EXPECT_EQ(adapter()->Line.State, STATE_HARD_RESET_INITIATE);
  // A replug brings it back.
  Unplug();
  Plug();
  ASSERT_TRUE(WaitForShowtime(90s));
}

TEST_F(AdapterLifecycleTest, ACallCarriesAPppFrameToTheFarEndWhole) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
  const std::vector<std::uint8_t> frame = {0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(SendFrame(frame), NDIS_STATUS_SUCCESS);
  std::vector<sim::farend::Aal5Frame> frames;
  ASSERT_TRUE(RunUntil([&] { frames = FarEndFrames(); return !frames.empty(); }, 1s));
  // Mode 1 (the default) puts no header in front.
  EXPECT_EQ(frames[0].data, frame);
}

// ---- The control device ----

TEST_F(AdapterLifecycleTest, APlugAndPlayStopAndStartKeepTheControlDevice) {
  Plug();
  ASSERT_EQ(OpenControlDevice(), STATUS_SUCCESS);
  ASSERT_EQ(host().StopDevice(), STATUS_SUCCESS);
  EXPECT_NE(g_Driver.ControlDevice, nullptr);
  // Stopped: the device is there, but its creates fail until the adapter runs again.
  EXPECT_EQ(OpenControlDevice(), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(host().RestartDevice(), STATUS_SUCCESS);
  EXPECT_FALSE(g_Driver.PnpStopping);
  EXPECT_EQ(OpenControlDevice(), STATUS_SUCCESS);
  EXPECT_EQ(host().unloads(), 0);
  // A later removal is no stop: its Halt deletes the device.
  host().SetUnloadWhenUnused(false);
  Unplug();
  EXPECT_EQ(g_Driver.ControlDevice, nullptr);
  EXPECT_NE(OpenControlDevice(), STATUS_SUCCESS);
}

TEST_F(AdapterLifecycleTest, AfterAnUnplugTheReloadedDriverHasItsControlDeviceAgain) {
  Plug();
  ASSERT_EQ(OpenControlDevice(), STATUS_SUCCESS);
  Unplug();
  EXPECT_FALSE(host().driver_loaded());
  EXPECT_NE(OpenControlDevice(), STATUS_SUCCESS);
  Plug();
  EXPECT_EQ(host().unloads(), 1);
  EXPECT_EQ(OpenControlDevice(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitForShowtime());
}

TEST_F(AdapterLifecycleTest, ADriverThatStaysLoadedHasNoControlDeviceAfterAReplugAndKeepsTheFirstRevision) {
  host().SetUnloadWhenUnused(false);
  Plug();
  ASSERT_EQ(OpenControlDevice(), STATUS_SUCCESS);
  Unplug();
  EXPECT_TRUE(host().driver_loaded());
  // Another modem: the driver still holds the first one's revision and names its files by it.
  options_.kind = sim::usbmodem::FirmwareImageKind::A;
  options_.file_revision = sim::usbmodem::ShapeOf(sim::usbmodem::FirmwareImageKind::B).identity.bcd_device;
  Plug();
  ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.DeviceRevision, options_.file_revision);
  EXPECT_EQ(g_Driver.ControlDevice, nullptr);
  EXPECT_NE(OpenControlDevice(), STATUS_SUCCESS);
  ASSERT_TRUE(WaitForShowtime());
}

// A kernel host that runs for long, its modem unplugged and plugged in again, stays flat with
// the real driver too: each arrival loads the driver, starts the USB pipes (whose resources
// carry kernel events), uploads the FPGA bitstream and indicates status, and each removal halts
// and unloads it again. What the host keeps is compared between the 30th plug and the last;
// the heap in use too, where the allocator reports it (not under the sanitizers or valgrind).
// The events the pipes' resources once kept came to 1.7 KB a plug, and the host's record of
// arrivals to 56 bytes a plug. VELARION_REPLUGS sets the number of plugs (100 by default, 40
// where the heap is not reported).
TEST_F(AdapterLifecycleTest, AModemRepluggedManyTimesLeavesTheHostFlat) {
  constexpr std::size_t kLimit = 16;
  constexpr int kSettled = 30;
  // The heap is the least of the ten plugs up to the settled one and of the last ten: the
  // allocator counts the chunks it caches for each thread as in use, and what the threads hold
  // when a plug ends varies with their order (up to about 4 KB over 1 000 plugs here). With
  // valgrind the heap at plug 200 and at plug 1000 differs by 32 bytes.
  constexpr int kWindow = 10;
  constexpr std::size_t kHeapWobble = 8 * 1024;
  constexpr std::size_t kShortFpga = sim::usbmodem::kFpgaHeaderSize + 4 * 64;
  // Where the heap is not reported the plugs after the settled one check only the records, and
  // a few do (a plug under the thread sanitizer takes about 90 ms).
  const bool heap_reported = mallinfo2().uordblks != 0;
  const char* plugs_asked = std::getenv("VELARION_REPLUGS");
  const int plugs = plugs_asked != nullptr ? std::max(std::atoi(plugs_asked), kSettled + kWindow)
                    : heap_reported        ? 100
                                           : kSettled + kWindow;
  world().SetRecordLimit(kLimit);
  std::size_t drivers = 0;
  std::size_t owners = 0;
  std::size_t events = 0;
  std::size_t settled_heap = SIZE_MAX;
  std::size_t end_heap = SIZE_MAX;
  for (int plug = 1; plug <= plugs; ++plug) {
    Plug();
    ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS) << "plug " << plug;
    if (plug == 1) {
      // The files stay in the drivers folder. After the first plug the bitstream is a short one:
      // the whole one takes about 940 control transfers, nearly all of a plug's time.
      options_.data_files = false;
      WriteDriverFile("fpga.bin", sim::usbmodem::MakeFpgaImage(options_.image_seed, kShortFpga));
    }
    Unplug();
    ASSERT_FALSE(host().driver_loaded()) << "plug " << plug;
    const std::size_t heap = mallinfo2().uordblks;
    if (plug > kSettled - kWindow && plug <= kSettled) settled_heap = std::min(settled_heap, heap);
    if (plug > plugs - kWindow) end_heap = std::min(end_heap, heap);
    if (plug == kSettled) {
      drivers = kernel().io().driver_records();
      owners = kernel().verifier().owner_count();
      events = kernel().event_count();
    }
  }
  EXPECT_EQ(host().unloads(), plugs);
  EXPECT_EQ(modem().seen().fpga_loads, 1u);
  EXPECT_EQ(kernel().io().driver_records(), drivers);
  EXPECT_LE(kernel().io().driver_records(), 2 + kernel::IoManager::kUnloadedDriversKept);
  EXPECT_EQ(kernel().verifier().owner_count(), owners);
  EXPECT_EQ(kernel().event_count(), events);
  EXPECT_LE(host().status_indications().size(), kLimit);
  // The newest arrivals are kept, and every one is still counted.
  std::vector<host::WanHost::Arrival> arrivals = world().arrivals();
  EXPECT_EQ(arrivals.size(), kLimit);
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].number, plugs - arrivals.size() + i);
    EXPECT_EQ(arrivals[i].start, STATUS_SUCCESS);
  }
  EXPECT_EQ(world().arrival_counts().driver, static_cast<std::size_t>(plugs));
  EXPECT_EQ(world().arrival_counts().loader, 0u);
  EXPECT_LE(end_heap, settled_heap + kHeapWobble) << "heap in use at plug " << kSettled << ": " << settled_heap;
  RecordProperty("heap_settled", std::to_string(settled_heap));
  RecordProperty("heap_end", std::to_string(end_heap));
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

// A kernel host left in showtime for hours stays flat: the simulated modem kept every control
// transfer, command, CMV and interrupt it saw, about a thousand of each an hour (the heap grew
// by some 300 KB an hour here). The heap in use is the least of ten readings six virtual
// minutes apart in the third hour, when every record has reached its bound (the far end's 4096
// OAM cells last), and in the fifth (where the allocator reports it); the modem's lists are
// checked everywhere. Between such readings the heap moves by up to about 110 KB, either way
// (where the records' cuts and the threads' cached chunks stand), against the 600 KB that the
// records added in two hours. VELARION_HOURS sets the length (5 by default). Where the heap is
// not reported (under the address sanitizer) only the records are checked, over two hours: some
// two thousand of each against a bound of 512.
TEST_F(AdapterLifecycleTest, AModemLeftInShowtimeForHoursLeavesTheHostFlat) {
#if defined(__SANITIZE_THREAD__)
  // Hours of polls run past the suite's time limit under the thread sanitizer, whose shadow
  // memory would hide the heap's growth anyway; the default and address builds measure it.
  GTEST_SKIP() << "the heap is measured without the thread sanitizer";
#endif
  constexpr int kReadings = 10;
  constexpr auto kApart = std::chrono::minutes(6);
  constexpr std::size_t kHeapWobble = 160 * 1024;
  const bool heap_reported = mallinfo2().uordblks != 0;
  const char* hours_asked = std::getenv("VELARION_HOURS");
  const int hours = hours_asked != nullptr ? std::max(std::atoi(hours_asked), 4) : 5;
  // The host's own limit (4096) is reached after some seven hours of polls; a small one shows
  // the same bound within the first.
  constexpr std::size_t kLimit = 256;
  world().SetRecordLimit(kLimit);
  Plug();
  ASSERT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(WaitForShowtime());
  auto lowest_heap = [&] {
    if (!heap_reported) return std::size_t{0};
    std::size_t least = SIZE_MAX;
    for (int reading = 0; reading < kReadings; ++reading) {
      RunFor(kApart);
      least = std::min(least, mallinfo2().uordblks);
    }
    return least;
  };
  RunFor(std::chrono::hours(2));
  const std::size_t settled_heap = lowest_heap();
  const sim::usbmodem::UsbModemSeen settled = modem().seen();
  if (heap_reported) RunFor(std::chrono::hours(hours - 4));
  const std::size_t end_heap = lowest_heap();
  const sim::usbmodem::UsbModemSeen end = modem().seen();
  ASSERT_TRUE(modem().InShowtime());
  // The driver went on asking all along, and the modem kept its newest records only.
  EXPECT_GT(end.cmvs.size() + end.vendor_requests.size(), 0u);
  const std::size_t kept = 2 * kLimit;
  EXPECT_LE(end.vendor_requests.size(), kept);
  EXPECT_LE(end.cmvs.size(), kept);
  EXPECT_LE(end.interrupts.size(), kept);
  EXPECT_LE(end.commands.size(), kept);
  if (heap_reported) {
    EXPECT_LE(end_heap, settled_heap + kHeapWobble) << "heap in use at 3 h: " << settled_heap << ", at " << hours << " h: " << end_heap;
  }
  RecordProperty("heap_at_3_hours", std::to_string(settled_heap));
  RecordProperty("heap_at_end", std::to_string(end_heap));
  RecordProperty("cmvs_at_3_hours", std::to_string(settled.cmvs.size()));
  RecordProperty("cmvs_at_end", std::to_string(end.cmvs.size()));
}

}  // namespace
}  // namespace velarion::testing
