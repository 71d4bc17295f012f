// A whole installation and removal on emulated 98 and XP, from a media tree laid out as the
// installation script's: the files go in, the modem is plugged in and gets its driver, and the
// uninstall run with the device removal leaves the machine as it was.

#include "platform/core/registry_api.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/device_tree.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "setup/helpers/tvxusbvw.h"
#include "tests/setup/helpers/helpers_test.h"
#include "tests/support/machine_dump.h"

namespace velarion::tvxusbvw {
namespace {

using core::OsVersion;

// Our WAN template: the marker, the loaded modem's ID, and runs where the script's VPI and VCI go.
std::string WanTemplate() {
  return ";TVX-cvlusbaw.inf\r\n"
         "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=Net\r\nClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
         "[Manufacturer]\r\n%Tvx%=Tvx\r\n"
         "[Tvx]\r\n%Wan.Desc%=Wan.Install,USB\\VID_17A4&PID_447F\r\n"
         "[Wan.Install]\r\nAddReg=Wan.Reg\r\n"
         "[Wan.Reg]\r\nHKR,,DeviceVxDs,,cvlusbaw.sys\r\n"
         "HKR,,Vpi,,\"" + std::string(8, kE4) + "\r\n"
         "HKR,,Vci,,\"" + std::string(8, kE5) + "\r\n"
         "[Strings]\r\nTvx=\"Tarvex\"\r\nWan.Desc=\"Tarvex Velarion ADSL WAN\"\r\n";
}

class InstallRunTest : public HelpersTest, public ::testing::WithParamInterface<OsVersion> {
 protected:
  void SetUp() override {
    HelpersTest::SetUp();
    Use(GetParam());
  }
};

TEST_P(InstallRunTest, InstallPlugEnumerateThenUninstallAndRemoveLeaveTheMachineAsItWas) {
  // The machine as the script finds it: a USB controller with its hub, the system's folders,
  // another network adapter's driver key.
  ASSERT_EQ(setup_api::AddUsbHostController(), ERROR_SUCCESS);
  machine().drive().CreateDirectories(windows() + "\\inf");
  machine().drive().CreateDirectories(windows() + "\\System32\\Drivers");
  const bool nt = GetParam() != OsVersion::Win98;
  setup_api::DeviceNode nic;
  nic.instance_id = "PCI\\VEN_10EC&DEV_8139\\1";
  nic.present = true;
  nic.hardware_ids = std::vector<std::string>{"PCI\\VEN_10EC&DEV_8139"};
  nic.class_name = "Net";
  nic.class_guid = std::string(setup_api::kNetClassGuid);
  nic.driver = (nt ? std::string(setup_api::kNetClassGuid) : std::string("Net")) + "\\0000";
  ASSERT_EQ(setup_api::AddDevice(nic), ERROR_SUCCESS);
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, (setup_api::CurrentLayout().class_root + "\\" + nic.driver).c_str(), 0, nullptr,
                 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(key);

  const std::string sub = nt ? "Installer\\WAN\\Win98SEME2KXP" : "Installer\\WAN\\Win98FE";
  const std::string media = "C:\\media\\" + sub;
  Write(media + "\\filespec", "cvlusbaw.sys,12\ncvlusbaw.bin,12\ncvlusbaw.inf\n");
  Write(media + "\\cvlusbaw.sys", "driver");
  Write(media + "\\cvlusbaw.bin", "data");
  Write(media + "\\cvlusbaw.in_", WanTemplate());
  testing::MachineDump before = testing::DumpMachine(root());

  ASSERT_EQ(InstallWAN("C:\\media\\", nullptr, "0", "38", 1), 1);
  EXPECT_EQ(Read(machine().os().drivers_directory() + "\\cvlusbaw.sys"), "driver");
  std::string id = setup_api::UsbDeviceArrived({0x17A4, 0x447F, 0x4000, 0xFF, 0, 0, 1});
  EXPECT_NE(EnumerateDevice(), 0);
  std::optional<setup_api::DeviceNode> modem = setup_api::FindDevice(id);
  ASSERT_TRUE(modem);
  EXPECT_EQ(modem->class_name, "Net");
  std::string driver_key = setup_api::CurrentLayout().class_root + "\\" + modem->driver;
  EXPECT_EQ(modem->driver, (nt ? std::string(setup_api::kNetClassGuid) : std::string("Net")) + "\\0001");
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, driver_key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
  char value[64];
  DWORD size = sizeof value;
  ASSERT_EQ(RegQueryValueEx(opened, "Vci", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(opened);
  EXPECT_STREQ(value, "38") << "the INF that the system installed carries the script's text";

  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, nullptr, nullptr, 0), 1);
  RemoveDevice("USB\\VID_17A4&PID_447F", 1);
  testing::MachineDump after = testing::DumpMachine(root());
  EXPECT_EQ(testing::DumpDifference(before, after, IgnoreLog), "");
}

// The comparison's dump and its difference: each key, value (type and bytes) and file (size,
// read-only attribute, digest) added, removed or changed prints one line that names it, keys
// and values told apart by the value's bracketed name; what `ignore` names is left out.
class MachineDumpTest : public HelpersTest {};

TEST_F(MachineDumpTest, EachKeyValueAndFileAddedRemovedOrChangedIsALine) {
  auto make_key = [](const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  };
  RegCloseKey(make_key("Software\\Old"));
  testing::MachineDump before = testing::DumpMachine(root());

  HKEY key = make_key("Software\\Dumped");
  ASSERT_EQ(RegSetValueEx(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("A"), 2), ERROR_SUCCESS);
  Write("C:\\dumped.txt", "abc");
  testing::MachineDump added = testing::DumpMachine(root());
  // FNV-1a of "abc".
  EXPECT_EQ(testing::DumpDifference(before, added),
            "+ registry HKEY_LOCAL_MACHINE\\Software\\Dumped \n"
            "+ registry HKEY_LOCAL_MACHINE\\Software\\Dumped\\[Name] 1:4100\n"
            "+ file dumped.txt 3 e71fa2190541574b\n");

  ASSERT_EQ(RegSetValueEx(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("B"), 2), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Old"), ERROR_SUCCESS);
  ASSERT_TRUE(SetFileAttributes("C:\\dumped.txt", FILE_ATTRIBUTE_READONLY));
  testing::MachineDump changed = testing::DumpMachine(root());
  EXPECT_EQ(testing::DumpDifference(added, changed),
            "~ registry HKEY_LOCAL_MACHINE\\Software\\Dumped\\[Name]: 1:4100 -> 1:4200\n"
            "- registry HKEY_LOCAL_MACHINE\\Software\\Old\n"
            "~ file dumped.txt: 3 e71fa2190541574b -> 3 read-only e71fa2190541574b\n");
  EXPECT_EQ(testing::DumpDifference(added, changed,
                                    [](const std::string& path) { return path.find("Dumped") != std::string::npos ||
                                                                         path.starts_with("dumped"); }),
            "- registry HKEY_LOCAL_MACHINE\\Software\\Old\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, InstallRunTest, ::testing::Values(OsVersion::Win98, OsVersion::WinXP),
                         [](const auto& info) { return info.param == OsVersion::Win98 ? "Win98" : "WinXP"; });

}  // namespace
}  // namespace velarion::tvxusbvw
