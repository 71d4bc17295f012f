/*
 * Builds a WAN host world on the test kernel, loads the driver into it, and plugs a simulated
 * modem in and out of its bus. SetUp leaves the bus without a modem so that a test can write
 * registry values and files first; Plug then writes the data files and brings the modem in. Waits
 * go through RunUntil, which moves machine time on in steps and polls a condition. The void
 * helpers report failure with fatal gtest assertions, which leave the helper but not the test that
 * called it.
 */
#include "tests/support/wan_stack.h"

#include "driver/miniport/atmusb.h"
#include "driver/files/dsp_image.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/io/pnp.h"
#include "sim/usbmodem/synthetic_images.h"

namespace velarion::testing {

namespace modem = sim::usbmodem;
using namespace std::chrono_literals;

void WanStackTest::SetUp() {
  KernelTest::SetUp();
  host::WanHostOptions options;
  options.modem_at_start = false;
  // These two options are read here, so a fixture has to set them before this SetUp runs; the
  // others are read later.
  options.ppp_peer = options_.ppp_peer;
  options.dial_up_lines = options_.dial_up_lines;
  world_ = std::make_unique<host::WanHost>(kernel(), std::move(options));
  LoadDriver();
  ASSERT_EQ(world_->MakeDriverKey(), ERROR_SUCCESS);
  ASSERT_EQ(machine().drive().CreateDirectories(machine().os().drivers_directory()), ERROR_SUCCESS);
}

void WanStackTest::LoadDriver() { ASSERT_EQ(world_->ndis().LoadDriver("cvlusbaw", DriverEntry), STATUS_SUCCESS); }

void WanStackTest::TearDown() {
  if (world_ != nullptr && !world_->bus().Devices().empty()) Unplug();
  // The world was built on kernel(), so it goes before the base class tears down.
  world_.reset();
  KernelTest::TearDown();
}

void WanStackTest::SetDword(std::string_view name, std::uint32_t value) {
  ASSERT_EQ(world_->SetDword(name, value), ERROR_SUCCESS);
}

void WanStackTest::SetString(std::string_view name, std::string_view value) {
  ASSERT_EQ(world_->SetParameter(name, REG_SZ, value), ERROR_SUCCESS);
}

void WanStackTest::WriteDriverFile(std::string_view name, std::string_view content) {
  std::string error;
  ASSERT_TRUE(world_->WriteDriverFile(name, content, &error)) << error;
}

void WanStackTest::WriteDriverFile(std::string_view name, std::span<const std::uint8_t> content) {
  WriteDriverFile(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

USHORT WanStackTest::LoadedRevision() const { return modem::ShapeOf(options_.kind).identity.bcd_device; }

void WanStackTest::Plug() {
  if (options_.data_files) {
    // Named for the revision the driver is told, as the driver looks for them.
    const USHORT revision = options_.file_revision != 0 ? options_.file_revision : LoadedRevision();
    std::string error;
    ASSERT_TRUE(world_->WriteDataFiles(
        options_.image_seed,
        [revision](std::size_t piece) {
          CHAR name[16];
          FwDspPieceName(revision, static_cast<ULONG>(piece), name);
          return std::string(name);
        },
        &error))
        << error;
  }
  // A copy, so that options_ keeps what the test set for the next Plug.
  modem::UsbModemOptions modem_options = options_.modem;
  if (options_.blank) {
    // The blank controller's bcdDevice picks the image it is given, and so what it becomes.
    modem_options.blank_bcd_device = options_.kind == modem::FirmwareImageKind::A ? 0x4000 : 0x2000;
  } else {
    modem_options.loaded = modem::ShapeOf(options_.kind).identity;
  }
  world_->NewModem(modem_options, options_.script);
  ASSERT_NE(world_->PlugInModem(), 0u);
  ASSERT_TRUE(RunUntil([this] { return world_->pdos().idle(); }, 10s));
}

void WanStackTest::Unplug() {
  world_->UnplugModem();
  ASSERT_TRUE(RunUntil([this] { return world_->pdos().idle(); }, 10s));
}

bool WanStackTest::RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step) {
  // The condition is tested before time moves, so one that already holds costs no machine time.
  // With a 25 ms limit and 10 ms steps it is tested at 0, 10 and 20 ms, and time has run to 30 ms
  // when false is returned. The step has to be above zero, or the loop would not end.
  for (core::Duration waited{0}; waited <= limit; waited += step) {
    if (done()) return true;
    RunFor(step);
  }
  return false;
}

bool WanStackTest::WaitForShowtime(core::Duration limit) {
  return RunUntil(
      [] {
        ATMUSB_ADAPTER* adapter = g_Driver.Adapter;
        return adapter != nullptr && adapter->Line.State == STATE_OPERATIONAL;
      },
      limit);
}

NDIS_STATUS WanStackTest::MakeCall(std::string_view destination, core::Duration limit) {
  NDIS_STATUS status = tapi().OpenLineAndCall(destination);
  if (status != NDIS_STATUS_SUCCESS) return status;
  RunUntil(
      [this] {
        // A call that ends early stops the wait too; the check after the wait turns that, and a
        // timeout, into a failure.
        ULONG state = tapi().call_state();
        return state == LINECALLSTATE_CONNECTED || state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE;
      },
      limit);
  return tapi().call_state() == LINECALLSTATE_CONNECTED ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

NDIS_STATUS WanStackTest::SendFrame(std::span<const std::uint8_t> frame) {
  std::optional<kernel::WanWrapper::Link> link = tapi().CallLink();
  if (!link.has_value()) return NDIS_STATUS_FAILURE;
  return wan().Send(link->context, std::as_bytes(frame));
}

std::vector<sim::farend::Aal5Frame> WanStackTest::FarEndFrames() { return far_end().TakeReceivedFrames(vc()); }

}  // namespace velarion::testing
