#pragma once

// The whole WAN stack in virtual time, for tests that need the real driver: the kernel and the
// WAN host's world on it (host::WanHost: the NDIS host with the WAN medium, NDISWAN and TAPI
// above it, the USB bus, whose Plug and Play thread presents the PDOs to the NDIS host, the
// simulated modem with a LineDsp so the line trains, and the far end behind it on the modem
// line). Here the far end has no peer (unless options_ asks for the host's) until a test puts one on the VC, and each Plug makes the
// modem anew from options_. The driver is loaded through its real
// DriverEntry; its data files are written to the machine's drivers folder and its registry
// values to the host's driver key.
//
//   class MyTest : public WanStackTest {};
//   TEST_F(MyTest, ...) {
//     SetDword("Rfc2364Mode", 0);   // any value, before Plug
//     Plug();                       // the modem arrives: Initialize runs
//     ASSERT_TRUE(WaitForShowtime());
//     ASSERT_EQ(MakeCall(), NDIS_STATUS_SUCCESS);
//     ASSERT_EQ(SendFrame(frame), NDIS_STATUS_SUCCESS);
//     auto frames = FarEndFrames();  // as the far end reassembled them
//   }

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/adapter/adapter.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/tapi_client.h"
#include "platform/kernel/usb/usb_bus.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "sim/farend/far_end.h"
#include "sim/usbmodem/line_dsp.h"
#include "sim/usbmodem/usb_modem.h"
#include "sim/world/modem_line.h"
#include "tests/platform/kernel/kernel_test.h"
#include "hosts/wan_host.h"

namespace velarion::testing {

struct WanStackOptions {
  // A blank controller that takes its firmware and comes back as the modem, or the modem
  // already loaded with the identity of `kind`.
  bool blank = false;
  sim::usbmodem::FirmwareImageKind kind = sim::usbmodem::FirmwareImageKind::B;
  sim::usbmodem::LineDsp::Script script{};
  // The DSP image pieces and fpga.bin for the loaded modem's revision (the driver boots the
  // DSP over IDMA without a configuration file).
  bool data_files = true;
  // The revision the files are named for, when the driver is told another one than the
  // modem's (`DriverParam` with bit 31); 0 for the loaded modem's.
  USHORT file_revision = 0;
  std::uint64_t image_seed = 1;
  // The modem's own options (its identity and EEPROM); Plug sets the loaded or blank identity.
  sim::usbmodem::UsbModemOptions modem{};
  // The remote access service lists the driver's TAPI line (WanHostOptions::dial_up_lines).
  bool dial_up_lines = false;
  // The WAN host's own PPP peer for the driver's default mode on the VC
  // (WanHostOptions::ppp_peer); without it a test puts its own there.
  bool ppp_peer = false;
};

class WanStackTest : public KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The driver loaded at set-up (the WAN driver); a fixture of another driver loads its own,
  // with the host's medium array set for it.
  virtual void LoadDriver();

  // ---- Before the device arrives ----
  WanStackOptions options_;
  void SetDword(std::string_view name, std::uint32_t value);
  void SetString(std::string_view name, std::string_view value);
  void WriteDriverFile(std::string_view name, std::span<const std::uint8_t> content);
  void WriteDriverFile(std::string_view name, std::string_view content);

  // ---- The device ----
  // Writes the data files (unless options_ says not), makes the modem from options_ and
  // plugs it in; Initialize has returned when it does (for a blank controller: the blank's).
  void Plug();
  // The modem leaves the bus: a surprise removal, Halt, and the driver's unload when unused,
  // all done when it returns.
  void Unplug();
  // Runs machine time until the adapter's line state is operational.
  bool WaitForShowtime(core::Duration limit = std::chrono::seconds(60));
  bool RunUntil(const std::function<bool()>& done, core::Duration limit,
                core::Duration step = std::chrono::milliseconds(10));

  // ---- The WAN side ----
  // Opens the TAPI line and makes a call, then waits until it is connected (or gone).
  NDIS_STATUS MakeCall(std::string_view destination = "1", core::Duration limit = std::chrono::seconds(10));
  // A PPP frame on the call's link through NDISWAN.
  NDIS_STATUS SendFrame(std::span<const std::uint8_t> frame);
  // The good frames the far end reassembled on the adapter's VC since the last call.
  std::vector<sim::farend::Aal5Frame> FarEndFrames();

  // ---- The stack's pieces ----
  ATMUSB_INSTANCE* adapter() { return WanAdapter(); }
  host::WanHost& world() { return *world_; }
  kernel::NdisHost& host() { return world_->ndis(); }
  kernel::WanWrapper& wan() { return world_->wan(); }
  kernel::TapiClient& tapi() { return world_->tapi(); }
  kernel::UsbBus& bus() { return world_->bus(); }
  // The modem and its line of the last Plug.
  sim::usbmodem::UsbModem& modem() { return world_->modem(); }
  sim::usbmodem::LineDsp& dsp() { return world_->line(); }
  sim::farend::FarEnd& far_end() { return world_->far_end(); }
  // The VC the registry's defaults give the driver, configured at the far end.
  sim::farend::VcAddress vc() const { return world_->vc(); }
  // The bus's Plug and Play side, which presents and removes the modem's PDOs on a thread of
  // its own (a test can hold removals there).
  kernel::UsbPdoBus& plug_and_play() { return world_->pdos(); }
  // The bcdDevice the loaded modem presents.
  USHORT LoadedRevision() const;

 private:
  std::unique_ptr<host::WanHost> world_;
};

}  // namespace velarion::testing
