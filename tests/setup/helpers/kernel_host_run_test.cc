// The installation run against the real kernel host: the media laid out by our media builder,
// InstallWAN from it in this process, the modem plugged in on the bus of a kernel host in a
// process of its own, which puts it into the machine's device tree; EnumerateDevice gives it
// the driver of the installed INF; the uninstall run and RemoveDevice, then the modem leaves.
// The machine is then as it was before the installation (c:\diag.txt aside).
//
// The kernel host runs the test driver, which takes no device and writes nothing, so what
// changes on the machine is the installers' and the device tree's alone.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/device_tree.h"
#include "setup/helpers/tvxusbvw.h"
#include "tests/setup/helpers/helpers_test.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_dump.h"
#include "tools/setup_media.h"

namespace velarion::tvxusbvw {
namespace {

using namespace std::chrono_literals;
using core::OsVersion;

// A registry value as text (a string without its NUL), or nullopt when it cannot be read.
std::optional<std::string> StringValue(const std::string& key_path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char value[256];
  DWORD size = sizeof value - 1;
  LONG status = RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  value[size] = '\0';
  return std::string(value);
}

class KernelHostRunTest : public HelpersTest, public ::testing::WithParamInterface<OsVersion> {
 protected:
  void SetUp() override {
    HelpersTest::SetUp();
    Use(GetParam());
  }
  void TearDown() override {
    if (host_.running()) host_.Stop(SIGKILL);
    HelpersTest::TearDown();
  }

  // Waits in real time for the other process (bounded; the machine's own clock stands still).
  static bool WaitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  testing::ChildProcess host_;
};

TEST_P(KernelHostRunTest, TheModemOfTheKernelHostGetsItsDriverAndTheRemovalLeavesTheMachineAsItWas) {
  const bool nt = GetParam() != OsVersion::Win98;
  machine().drive().CreateDirectories(windows() + "\\inf");
  machine().drive().CreateDirectories(windows() + "\\System32\\Drivers");
  ASSERT_EQ(setup_api::AddUsbHostController(), ERROR_SUCCESS);
  // Every Windows has the network class's key; the modem's driver key goes below it.
  HKEY class_key = nullptr;
  std::string class_path =
      setup_api::CurrentLayout().class_root + "\\" + std::string(nt ? setup_api::kNetClassGuid : std::string_view("Net"));
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, class_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &class_key,
                           nullptr),
            ERROR_SUCCESS);
  RegCloseKey(class_key);
  // And the NT family its services' key, below which the INF's service goes.
  if (nt) {
    HKEY services = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(setup_api::kServicesRoot).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &services, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(services);
  }
  tools::MediaOptions media;
  media.root = machine().drive_c() / "media";
  media.drivers = {{"cvlusbaw", VELARION_WAN_DRIVER}, {"cvlusbae", VELARION_LAN_DRIVER}, {"cvlldr", VELARION_LOADER}};
  std::string error;
  ASSERT_TRUE(tools::BuildMedia(media, &error)) << error;
  testing::MachineDump before = testing::DumpMachine(root());

  ASSERT_EQ(InstallWAN("C:\\media\\", nullptr, "8", "35", 1), 1);
  // The driver the kernel would load is the built module, under its Windows name.
  std::ifstream built(VELARION_WAN_DRIVER, std::ios::binary);
  std::string module((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Read(machine().os().drivers_directory() + "\\cvlusbaw.sys"), module);

  std::string log = (root() / "kernel-host.log").string();
  ASSERT_TRUE(host_.Start({"/bin/sh", "-c",
                           std::string("exec ") + VELARION_KERNEL_HOST + " --root " + root().string() +
                               " --driver velarion_test_driver --modem loaded --device-tree 2>" + log}));
  std::string ready = host_.FirstLine(120s);
  ASSERT_TRUE(ready.starts_with("ready ")) << host_.Output();

  // The other process's arrival reaches this one through the machine's registry.
  const std::string id = "USB\\VID_17A4&PID_447F\\1";
  ASSERT_TRUE(WaitFor([&] {
    std::optional<setup_api::DeviceNode> device = setup_api::FindDevice(id);
    return device && device->present;
  })) << "the kernel host's modem never reached the device tree";
  EXPECT_NE(EnumerateDevice(), 0);
  std::optional<setup_api::DeviceNode> modem = setup_api::FindDevice(id);
  ASSERT_TRUE(modem);
  EXPECT_EQ(modem->class_name, "Net");
  ASSERT_FALSE(modem->driver.empty());
  std::string driver_key = setup_api::CurrentLayout().class_root + "\\" + modem->driver;
  EXPECT_EQ(StringValue(driver_key, "MatchingDeviceId"), "usb\\vid_17a4&pid_447f");
  EXPECT_EQ(StringValue(driver_key, "DriverDesc"), "Tarvex Velarion ADSL WAN");
  // The script's texts went into the runs of the INF that the system installed.
  EXPECT_EQ(StringValue(driver_key, "Rfc2364Vpi"), "8");
  EXPECT_EQ(StringValue(driver_key, "Rfc2364Vci"), "35");
  // The INF's service directive names the driver's file where the family looks for it.
  if (nt) {
    EXPECT_EQ(StringValue(setup_api::CurrentLayout().enum_root + "\\" + id, "Service"), "cvlusbaw");
    EXPECT_EQ(StringValue(std::string(setup_api::kServicesRoot) + "\\cvlusbaw", "ImagePath"),
              "system32\\drivers\\cvlusbaw.sys");
  } else {
    EXPECT_EQ(StringValue(driver_key, "DeviceVxDs"), "cvlusbaw.sys");
  }

  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, nullptr, nullptr, 0), 1);
  RemoveDevice("USB\\VID_17A4&PID_447F", 1);
  EXPECT_FALSE(setup_api::FindDevice(id));
  // The modem leaves as the host stops; a removed device stays removed.
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << "the host's verifier found a broken rule";
  testing::MachineDump after = testing::DumpMachine(root());
  if (nt) {
    // The service the INF made stays, as on the system: neither the uninstall run nor the
    // device's removal deletes a service.
    const std::string service = "HKEY_LOCAL_MACHINE\\" + std::string(setup_api::kServicesRoot) + "\\cvlusbaw";
    auto of_service = [&](const auto& entry) {
      return entry.first.size() >= service.size() &&
             core::EqualsIgnoreCase(std::string_view(entry.first).substr(0, service.size()), service);
    };
    EXPECT_EQ(std::erase_if(after.registry, of_service), 5u) << "the key, Type, Start, ErrorControl and ImagePath";
  }
  EXPECT_EQ(testing::DumpDifference(before, after, IgnoreLog), "");
}

// The NDIS host, which runs the WAN driver, tells the tree too: the modem arrives present and is
// marked absent when it leaves with the host's stop (the driver writes its own files and
// parameters, so no dump is compared here).
TEST_P(KernelHostRunTest, TheWanDriversHostTellsTheTreeOfTheModemComingAndGoing) {
  std::string log = (root() / "kernel-host.log").string();
  ASSERT_TRUE(host_.Start({"/bin/sh", "-c",
                           std::string("exec ") + VELARION_KERNEL_HOST + " --root " + root().string() + " --driver " +
                               VELARION_WAN_DRIVER + " --modem loaded --device-tree 2>" + log}));
  ASSERT_TRUE(host_.FirstLine(120s).starts_with("ready ")) << host_.Output();
  const std::string id = "USB\\VID_17A4&PID_447F\\1";
  ASSERT_TRUE(WaitFor([&] {
    std::optional<setup_api::DeviceNode> device = setup_api::FindDevice(id);
    return device && device->present;
  }));
  EXPECT_TRUE(CheckUSB()) << "the host put its USB host controller into the tree";
  std::optional<setup_api::DeviceNode> modem = setup_api::FindDevice(id);
  ASSERT_TRUE(modem);
  EXPECT_EQ(modem->hardware_ids, (std::vector<std::string>{"USB\\VID_17A4&PID_447F&REV_4000", "USB\\VID_17A4&PID_447F"}));
  EXPECT_EQ(host_.Stop(SIGTERM), 0);
  modem = setup_api::FindDevice(id);
  ASSERT_TRUE(modem);
  EXPECT_FALSE(modem->present);
}

INSTANTIATE_TEST_SUITE_P(Versions, KernelHostRunTest, ::testing::Values(OsVersion::Win98, OsVersion::WinXP),
                         [](const auto& info) { return info.param == OsVersion::Win98 ? "Win98" : "WinXP"; });

}  // namespace
}  // namespace velarion::tvxusbvw
