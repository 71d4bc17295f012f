// The WAN host in installed mode on 98 SE and XP: the media laid out by our media builder from
// the built modules, installed by the file and device library with our own INFs, and the modem
// arriving on the simulated USB bus. Each device goes to the driver its keys name, mapped from
// that file on the machine's drive: the blank controller to the loader, the modem it comes
// back as to the WAN driver, which trains the line (after a LAN installation to the Ethernet
// adapter, on the 802.3 medium); each driver goes with its last device. A
// device whose keys name no driver waits until an installation gives it one, and a file that is
// not a driver is refused with the reason.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>

#include "hosts/wan_host.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/device_tree.h"
#include "platform/win32/modules.h"
#include "setup/helpers/tvxusbvw.h"
#include "tests/platform/kernel/kernel_test.h"
#include "tools/setup_media.h"

namespace velarion::host {
namespace {

using namespace std::chrono_literals;
using core::OsVersion;

constexpr const char* kModemId = "USB\\VID_17A4&PID_447F\\1";

class InstalledDriversTest : public testing::KernelTest, public ::testing::WithParamInterface<OsVersion> {
 protected:
  core::MachineOptions Options() override {
    core::MachineOptions options = KernelTest::Options();
    options.os = GetParam();
    return options;
  }
  void SetUp() override {
    KernelTest::SetUp();
    const std::string windows(machine().os().windows_directory);
    machine().drive().CreateDirectories(windows + "\\inf");
    machine().drive().CreateDirectories(machine().os().drivers_directory());
    tools::MediaOptions media;
    media.root = machine().drive_c() / "media";
    media.drivers = {{"cvlusbaw", VELARION_WAN_DRIVER}, {"cvlusbae", VELARION_LAN_DRIVER}, {"cvlldr", VELARION_LOADER}};
    std::string error;
    ASSERT_TRUE(tools::BuildMedia(media, &error)) << error;
  }
  void TearDown() override {
    host_.reset();
    win32::ResetModules();
    KernelTest::TearDown();
  }

  // The installation's copy run: the drivers, their data files and the INFs with the VC.
  void Install() { ASSERT_EQ(::InstallWAN("C:\\media\\", nullptr, "8", "35", 1), 1); }

  void StartHost(bool blank_modem) {
    WanHostOptions options;
    options.installed = true;
    options.blank_modem = blank_modem;
    // The far end's peer on the VC the INF's runs carry.
    options.vpi = 8;
    options.vci = 35;
    host_ = std::make_unique<WanHost>(kernel(), options);
  }

  std::string DriverFile(const std::string& name) { return machine().os().drivers_directory() + "\\" + name; }
  std::filesystem::path HostPath(const std::string& windows_path) {
    core::Drive::Resolved resolved;
    EXPECT_EQ(machine().drive().Resolve(windows_path, resolved), ERROR_SUCCESS);
    return resolved.host;
  }

  std::unique_ptr<WanHost> host_;
};

TEST_P(InstalledDriversTest, EachDeviceGoesToTheDriverItsKeysNameFromItsFileAndTheDriverGoesWithItsLastDevice) {
  Install();
  StartHost(true);
  host_->PlugInModem();
  ASSERT_TRUE(host_->RunUntil([&] { return host_->ShowtimeLinkSpeed().has_value(); }, 300s))
      << "the modem never reached showtime";

  std::vector<WanHost::Arrival> arrivals = host_->arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // The blank controller went to the loader its INF installed, which downloaded the firmware.
  EXPECT_EQ(arrivals[0].instance_id, "USB\\VID_17A4&PID_4400\\1");
  EXPECT_EQ(arrivals[0].driver, "cvlldr");
  EXPECT_TRUE(core::EqualsIgnoreCase(arrivals[0].file, DriverFile("cvlldr.sys"))) << arrivals[0].file;
  EXPECT_TRUE(arrivals[0].loader);
  EXPECT_EQ(arrivals[0].start, STATUS_SUCCESS);
  // The modem it came back as went to the WAN driver, with the driver key its device names.
  EXPECT_EQ(arrivals[1].instance_id, kModemId);
  EXPECT_EQ(arrivals[1].driver, "cvlusbaw");
  EXPECT_TRUE(core::EqualsIgnoreCase(arrivals[1].file, DriverFile("cvlusbaw.sys"))) << arrivals[1].file;
  EXPECT_FALSE(arrivals[1].loader);
  EXPECT_TRUE(arrivals[1].loaded);
  EXPECT_EQ(arrivals[1].start, STATUS_SUCCESS);
  std::optional<setup_api::DeviceNode> modem = setup_api::FindDevice(kModemId);
  ASSERT_TRUE(modem);
  EXPECT_EQ(host_->ndis().driver_key(),
            "HKEY_LOCAL_MACHINE\\" + setup_api::CurrentLayout().class_root + "\\" + modem->driver);
  // The loader went with the blank controller; only the WAN driver's file is mapped.
  std::vector<std::string> mapped = host_->mapped_drivers();
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_TRUE(core::EqualsIgnoreCase(mapped[0], DriverFile("cvlusbaw.sys")));
  // The driver read the VC from the driver key the installation filled: an LCP
  // Configure-Request sent on the call reaches the far end's peer on 8/35.
  NDIS_STATUS call = host_->tapi().OpenLineAndCall("1");
  ASSERT_TRUE(call == NDIS_STATUS_SUCCESS || call == NDIS_STATUS_PENDING) << call;
  ASSERT_TRUE(host_->RunUntil([&] { return host_->CallLink().has_value(); }, 60s));
  const std::uint8_t request[] = {0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
  NDIS_STATUS sent = host_->wan().Send(host_->CallLink()->context, std::as_bytes(std::span(request)));
  ASSERT_TRUE(sent == NDIS_STATUS_SUCCESS || sent == NDIS_STATUS_PENDING) << sent;
  EXPECT_TRUE(host_->RunUntil([&] { return host_->ppp().counters().frames_received > 0; }, 10s))
      << "nothing reached the peer on the INF's VC";

  host_->UnplugModem();
  ASSERT_TRUE(host_->RunUntil([&] { return host_->mapped_drivers().empty(); }, 60s));
  EXPECT_FALSE(host_->ndis().driver_loaded());
  EXPECT_EQ(host_->ndis().unloads(), 1);
}

TEST_P(InstalledDriversTest, ADeviceWithoutADriverWaitsUntilAnInstallationGivesItOne) {
  StartHost(false);
  host_->PlugInModem();
  ASSERT_TRUE(host_->RunUntil([&] { return host_->arrival_counts().total() == 1; }, 10s));
  std::vector<WanHost::Arrival> arrivals = host_->arrivals();
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_TRUE(arrivals[0].waiting);
  EXPECT_EQ(arrivals[0].start, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(arrivals[0].reason, std::string(GetParam() == OsVersion::Win98SE ? "no Driver" : "no Service") +
                                    " in the enum key of " + kModemId);
  EXPECT_EQ(host_->waiting_devices(), std::vector<std::string>{kModemId});
  EXPECT_TRUE(host_->mapped_drivers().empty());

  Install();
  EXPECT_NE(::EnumerateDevice(), 0);
  ASSERT_TRUE(host_->RunUntil([&] { return host_->arrival_counts().driver == 1; }, 10s))
      << "the waiting modem was not taken after the installation";
  arrivals = host_->arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[1].driver, "cvlusbaw");
  EXPECT_EQ(arrivals[1].start, STATUS_SUCCESS);
  EXPECT_TRUE(host_->waiting_devices().empty());
}

TEST_P(InstalledDriversTest, AFileThatIsNotADriverIsRefusedWithTheReasonAndTheDeviceWaits) {
  Install();
  const std::string wan = DriverFile("cvlusbaw.sys");
  struct Case {
    const char* what;
    bool remove;
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"text", false, "MZ this is not a driver", " is not a driver module: "},
      {"an empty file", false, "", " is not a driver module: "},
      {"no file", true, "", "the driver file " + wan + " is not on the drive"},
  };
  std::ifstream built(VELARION_WAN_DRIVER, std::ios::binary);
  const std::string module((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path file = HostPath(wan);
    if (c.remove) {
      std::filesystem::remove(file);
    } else {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    }
    StartHost(false);
    host_->PlugInModem();
    ASSERT_TRUE(host_->RunUntil([&] { return host_->arrival_counts().total() == 1; }, 10s));
    WanHost::Arrival arrival = host_->arrivals().at(0);
    EXPECT_TRUE(arrival.waiting);
    EXPECT_NE(arrival.reason.find(c.reason), std::string::npos) << arrival.reason;
    EXPECT_EQ(arrival.driver, "cvlusbaw");
    EXPECT_TRUE(host_->mapped_drivers().empty());
    EXPECT_FALSE(host_->ndis().driver_loaded());

    // The driver's file put back, a re-enumeration has the waiting modem looked at again.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << module;
    EXPECT_NE(::EnumerateDevice(), 0);
    EXPECT_TRUE(host_->RunUntil([&] { return host_->arrival_counts().driver == 1; }, 10s));
    // The file replaced while its driver runs: what runs is the driver's own image, which the
    // driver's last work and its unload still find whole.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    host_->RunUntil([] { return false; }, 2s);
    host_.reset();
  }
}

// The Ethernet adapter's installation: the same modem goes to the driver the LAN INF names,
// which picks the 802.3 medium of the two the host offers.
TEST_P(InstalledDriversTest, TheLanInstallationsModemGoesToTheEthernetAdapterOnTheEthernetMedium) {
  ASSERT_EQ(::InstallLAN("C:\\media\\", nullptr, "8", "35", 1), 1);
  WanHostOptions options;
  options.installed = true;
  options.blank_modem = false;
  options.ppp_peer = false;
  options.vpi = 8;
  options.vci = 35;
  host_ = std::make_unique<WanHost>(kernel(), options);
  host_->PlugInModem();
  ASSERT_TRUE(host_->RunUntil([&] { return host_->MediaConnected(); }, 300s)) << "the adapter never connected";
  std::vector<WanHost::Arrival> arrivals = host_->arrivals();
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].driver, "cvlusbae");
  EXPECT_TRUE(core::EqualsIgnoreCase(arrivals[0].file, DriverFile("cvlusbae.sys"))) << arrivals[0].file;
  EXPECT_FALSE(host_->ndis().wan());
  EXPECT_TRUE(host_->EthernetAddress().has_value());
}

INSTANTIATE_TEST_SUITE_P(Versions, InstalledDriversTest, ::testing::Values(OsVersion::Win98SE, OsVersion::WinXP),
                         [](const auto& info) { return info.param == OsVersion::Win98SE ? "Win98SE" : "WinXP"; });

}  // namespace
}  // namespace velarion::host
