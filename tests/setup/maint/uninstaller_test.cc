/*
 * Exercises the removal of a modem's devices, registry keys and INF files, both through single
 * functions and through the whole program. The two examination tests are pure string checks, while
 * the fixture tests work on a machine that Use sets up for a chosen Windows version. Each fixture
 * test calls Use first, seeds keys, devices or files through the static helpers, runs the removal,
 * and then looks at what is left. Near misses are seeded beside the real targets, so a removal
 * that takes too much fails as surely as one that takes too little.
 */
#include "setup/maint/uninstaller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/setupapi.h"
#include "platform/user/find_window.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "tests/setup/helpers/helpers_test.h"
#include "tests/support/child_process.h"

namespace velarion::maint {
namespace {

using core::OsVersion;
using setup_api::DeviceNode;

// Doubles as a fingerprint: a file that still reports exactly this mask was neither deleted nor
// had its attributes cleared, because a missing file reports INVALID_FILE_ATTRIBUTES instead.
constexpr DWORD kStubborn = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The helpers use ASSERT macros inside static void functions. A failure there is recorded but
// returns only from the helper, so the test body carries on with incomplete seed data.
class UninstallerTest : public tvxusbvw::HelpersTest {
 protected:
  // The program's message queue belongs to the machine it ran on: a new machine, and the end of
  // the test, start the window system afresh.
  void Use(OsVersion os) {
    // Runs before the base call, while the machine the queue belongs to is still the current one;
    // TearDown keeps the same order.
    ui::ResetWindowSystem();
    HelpersTest::Use(os);
  }
  void TearDown() override {
    ui::ResetWindowSystem();
    HelpersTest::TearDown();
  }
  // The path is relative to HKEY_LOCAL_MACHINE, and missing parents are created on the way. An
  // existing key is opened rather than replaced, so values can be added to it. Without a value
  // name only the key is made.
  static void MakeKey(const std::string& path, const char* value_name = nullptr, const std::string& value = {}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value_name != nullptr) {
      // The size counts the terminating NUL, as REG_SZ data requires, so an empty value is stored
      // as one byte.
      RegSetValueEx(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                    static_cast<DWORD>(value.size() + 1));
    }
    RegCloseKey(key);
  }
  // A device with a driver key of its own that names its INF.
  static void Device(const std::string& instance, std::vector<std::string> hardware, bool present,
                     const std::string& driver, const std::string& inf_path) {
    DeviceNode node;
    node.instance_id = instance;
    node.present = present;
    node.hardware_ids = std::move(hardware);
    node.driver = driver;
    ASSERT_EQ(setup_api::AddDevice(node), ERROR_SUCCESS);
    // The class root comes from the current layout, which depends on the Windows version, so Use
    // has to run before this helper. The driver argument is the part below that root, such as
    // "Net\\0004" on Windows 98.
    MakeKey(setup_api::CurrentLayout().class_root + "\\" + driver, "InfPath", inf_path);
  }
  static std::vector<std::string> Instances() {
    std::vector<std::string> ids;
    for (const DeviceNode& node : setup_api::ListDevices()) ids.push_back(node.instance_id);
    return ids;
  }
  // A file the user cannot delete at once: read-only, hidden and system.
  static void Stubborn(const std::string& path, const std::string& text = "x") {
    // The text goes in before the attributes, since a read-only file would refuse the write.
    Write(path, text);
    ASSERT_TRUE(SetFileAttributes(path.c_str(), kStubborn));
    ASSERT_EQ(GetFileAttributes(path.c_str()), kStubborn);
  }
};

// The examination's rules, line by line (the ID handled is the first prefix).
TEST(InfExaminationTest, TheFirstDecidingLineDecides) {
  constexpr const char* kId = "USB\\VID_17A4&PID_4471";
  // The first line that decides ends the search. A line holding the ID or the class gives Delete,
  // an earlier line with ethmodx.sys gives Keep, and a text where nothing decides is kept.
  // Matching ignores case and accepts text after the ID, so "&rev_0001" still matches, but
  // "PID_447" is too short to. A last line without a line end does not count, even when it holds
  // the ID.
  struct Case {
    const char* text;
    InfVerdict verdict;
  } cases[] = {
      {"[Models]\r\n%Modem%=Install,USB\\VID_17A4&PID_4471\r\n", InfVerdict::Delete},  // at the very end
      {"x=usb\\vid_17a4&pid_4471&rev_0001\n", InfVerdict::Delete},                     // any case, a suffix
      {"Class=cvl Class\r\n", InfVerdict::Delete},
      {"class=cvl class\r\n", InfVerdict::Delete},  // all in lower case
      {"CopyFiles=ethmodx.sys\r\n%Modem%=USB\\VID_17A4&PID_4471\r\n", InfVerdict::Keep},
      {"USB\\VID_17A4&PID_4471 ETHMODX.SYS\r\n", InfVerdict::Delete},  // the ID first on the line
      {"\r\n\r\n\n\rCVL CLASS\r", InfVerdict::Delete},                   // empty lines skipped
      {"Class=Net\r\nUSB\\VID_17A4&PID_4471", InfVerdict::Keep},          // the last line has no end
      {"USB\\VID_17A4&PID_4470\r\n", InfVerdict::Keep},
      {"USB\\VID_17A4&PID_447\r\n", InfVerdict::Keep},
      {"", InfVerdict::Keep},
  };
  for (const Case& c : cases) EXPECT_EQ(ExamineInf(c.text, kId), c.verdict) << c.text;
}

TEST(InfExaminationTest, OnlyABareInfNameNamesFiles) {
  for (const char* good : {"oem3.inf", "OEM12.INF", "cvlusbae.Inf", "a.inf"}) EXPECT_TRUE(IsBareInfName(good)) << good;
  // These cover parent steps, drive letters, both kinds of slash, a missing stem, a wrong
  // extension and doubled dots.
  for (const char* bad : {"..\\..\\x.inf", "C:\\boot.ini", "ab", "", ".inf", "x.pnf", "sub\\x.inf", "sub/x.inf",
                          "C:x.inf", "..inf", "a..b.inf"}) {
    EXPECT_FALSE(IsBareInfName(bad)) << bad;
  }
  // 257 letters plus ".inf" make 261 characters, one more than MAX_PATH.
  EXPECT_FALSE(IsBareInfName(std::string(257, 'a') + ".inf")) << "longer than a path";
  // The explicit length of 7 keeps the embedded NUL and what follows it; built from the plain
  // literal, the string would be just "a".
  EXPECT_FALSE(IsBareInfName(std::string("a\0b.inf", 7)));
}

TEST_F(UninstallerTest, RemovesTheFamilysDevicesWithTheirInfFilesAndNothingElse) {
  Use(OsVersion::WinXP);
  const std::string net = std::string(setup_api::kNetClassGuid);
  const std::string inf = windows() + "\\INF\\";
  // The four devices differ on purpose: one plugged in, one absent with its ID in lower case and
  // its INF name in upper case, one with a product number outside the 447x range, and one that has
  // the prefix only in the middle of an ID.
  Device("USB\\VID_17A4&PID_4470\\1", {"USB\\VID_17A4&PID_4470&REV_0001", "USB\\VID_17A4&PID_4470"}, true,
         net + "\\0000", "oem3.inf");
  Device("USB\\VID_17A4&PID_4471\\2", {"usb\\vid_17a4&pid_4471"}, false, net + "\\0001", "OEM4.INF");
  Device("USB\\VID_17A4&PID_4491\\1", {"USB\\VID_17A4&PID_4491&REV_0100"}, true, net + "\\0002", "oem5.inf");
  Device("USB\\VID_0000&PID_0001\\1", {"USB\\VID_0000&PID_0001", "X\\USB\\VID_17A4&PID_4471"}, true, net + "\\0003",
         "oem6.inf");
  // No oem3.inf is written directly in the INF folder, so the PNF and the copies under "other"
  // have to go even when that file is missing.
  for (const char* name : {"oem3.PNF", "other\\oem3.inf", "other\\oem3.PNF", "OEM4.PNF", "oem5.PNF", "oem6.PNF"}) {
    Stubborn(inf + name);
  }

  // AfxWinMain is not handed the application, so the object must exist before the call.
  CUnCV5903App application;
  EXPECT_EQ(AfxWinMain(nullptr, "", SW_SHOWNORMAL), 0);
  EXPECT_EQ(Instances(), std::vector<std::string>{"USB\\VID_0000&PID_0001\\1"})
      << "the modem's devices, plugged in or not and 4491 among them, are gone; one whose ID only holds the "
         "prefix stays";
  for (const char* name : {"oem3.PNF", "other\\oem3.inf", "other\\oem3.PNF", "OEM4.PNF", "oem5.PNF"}) {
    EXPECT_FALSE(Exists(inf + name)) << name;
  }
  EXPECT_TRUE(Exists(inf + "oem6.PNF"));
  EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Control\\Class\\" + net + "\\0000"));
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Control\\Class\\" + net + "\\0003"));
  // Each device information list opened during the run must have been closed again.
  EXPECT_EQ(setup_api::OpenDeviceInfoLists(), 0u);
  int windows_made = 0;
  // The lambda captures nothing, so that it converts to a plain callback; the counter travels
  // through the LPARAM. Returning TRUE keeps the enumeration going.
  EnumWindows(
      [](HWND, LPARAM count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows_made));
  EXPECT_EQ(windows_made, 0) << "the uninstaller made a window";
}

TEST_F(UninstallerTest, ABadInfPathTouchesNothingOutsideTheInfFolder) {
  Use(OsVersion::WinXP);
  const std::string net = std::string(setup_api::kNetClassGuid);
  int n = 0;
  // These are places the bad names could lead to once joined to the INF folder. For example,
  // "..\\x.inf" climbs to the Windows folder, where its PNF twin would be x.PNF.
  std::vector<std::string> outside = {"C:\\x.PNF", "C:\\x.inf", "C:\\boot.ini", "C:\\boot.PNF",
                                      windows() + "\\INF\\other\\ab", windows() + "\\INF\\PNF",
                                      windows() + "\\x.PNF"};
  for (const std::string& path : outside) Stubborn(path);
  for (const char* bad : {"..\\..\\x.inf", "C:\\boot.ini", "ab", "..\\x.inf", "other\\..\\..\\x.inf"}) {
    ++n;
    Device("USB\\VID_17A4&PID_447F\\" + std::to_string(n), {"USB\\VID_17A4&PID_447F"}, true,
           net + "\\000" + std::to_string(n), bad);
  }
  // Five devices go but the result is 1, so it tells whether something was removed, not how many.
  EXPECT_EQ(RemoveDeviceByHardwareId("USB\\VID_17A4&PID_447F"), 1);
  EXPECT_TRUE(Instances().empty()) << "the devices are still removed";
  for (const std::string& path : outside) {
    EXPECT_EQ(GetFileAttributes(path.c_str()), kStubborn) << path << " was touched";
  }
}

TEST_F(UninstallerTest, OemScanEndsAtTheEleventhMissAndKeepsWhatIsNotTheModems) {
  Use(OsVersion::WinXP);
  const std::string inf = windows() + "\\INF\\";
  const char* kId = "USB\\VID_17A4&PID_4480";
  std::string ours = std::string("[Models]\r\n%M%=I,") + kId + "\r\n";
  for (int n = 0; n <= 4; ++n) {
    // OEM2 also names the modem, but its ETHMODX.SYS line comes first and decides for keeping it.
    Stubborn(inf + "OEM" + std::to_string(n) + ".INF", n == 2 ? "CopyFiles=ETHMODX.SYS\r\n" + ours : ours);
    Stubborn(inf + "OEM" + std::to_string(n) + ".PNF");
  }
  // OEM0 to OEM4 exist, so the misses run from OEM5 to OEM15, which makes eleven. OEM16 holds a
  // matching text and would be deleted if the scan took one more step.
  Write(inf + "OEM16.INF", ours);
  Write(inf + "OEM16.PNF", "p");
  // There is no hardware ID in this text; the class line alone has to condemn it.
  Write(inf + "other\\cvlusbae.inf", "[Version]\r\nClass=Cvl Class\r\n");
  Write(inf + "other\\cvlusbae.PNF", "p");
  Write(inf + "other\\cvlold.inf", "[Version]\r\nClass=Net\r\n");
  Write(inf + "other\\usbmodem.inf", ours);

  // The test adds no device, so the INF scan has to run, and count towards the result, without
  // one.
  EXPECT_EQ(RemoveDeviceByHardwareId(kId), 1);
  for (int n : {0, 1, 3, 4}) {
    EXPECT_FALSE(Exists(inf + "OEM" + std::to_string(n) + ".INF")) << n;
    EXPECT_FALSE(Exists(inf + "OEM" + std::to_string(n) + ".PNF")) << n;
  }
  EXPECT_TRUE(Exists(inf + "OEM2.INF")) << "the sibling driver's INF went";
  EXPECT_TRUE(Exists(inf + "OEM2.PNF"));
  EXPECT_TRUE(Exists(inf + "OEM16.INF")) << "the scan went on past the eleventh miss";
  EXPECT_TRUE(Exists(inf + "OEM16.PNF"));
  EXPECT_FALSE(Exists(inf + "other\\cvlusbae.inf"));
  EXPECT_FALSE(Exists(inf + "other\\cvlusbae.PNF"));
  EXPECT_TRUE(Exists(inf + "other\\cvlold.inf"));
  EXPECT_TRUE(Exists(inf + "other\\usbmodem.inf")) << "only cvl*.inf are looked at in other";
}

TEST_F(UninstallerTest, On98TheRegistryStepsRunAndOn2000TheyAreSkipped) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::WinMe, OsVersion::Win2000, OsVersion::WinXP}) {
    // A new machine for each version keeps the deletions of one pass from hiding those of the
    // next.
    Use(os);
    bool nine_x = os == OsVersion::Win98 || os == OsVersion::WinMe;
    SCOPED_TRACE(nine_x ? "9x" : "NT");
    const std::string net = kNetClassKey;
    for (const char* device : {"VID_17A4&PID_4471\\1", "vid_17a4&pid_447f&rev_0001\\1", "VID_17A4&PID_4491\\1",
                               "VID_17A4&PID_4472\\1", "VID_0D5E&PID_00F1\\1"}) {
      MakeKey(std::string("Enum\\USB\\") + device, "Class", "Net");
    }
    MakeKey(net + "\\0000", "DeviceVxDs", "cvlusbaw.sys");
    // The nested keys make 0000 a key that can go only if its subkeys are deleted first.
    MakeKey(net + "\\0000\\Ndi\\params");
    MakeKey(net + "\\0001", "DeviceVxDs", "ndis.vxd");
    MakeKey(net + "\\0002", "DeviceVxDs", "CvlUsbAt.Sys");
    // The value would match, but 0003 to 0008 are six missing numbers in a row, and the walk ends
    // before it gets here.
    MakeKey(net + "\\0009", "DeviceVxDs", "CVLUSBAE.SYS");
    CUnCV5903App application;
    EXPECT_EQ(AfxWinMain(nullptr, "", SW_SHOWNORMAL), 0);
    // Comparing with nine_x checks both directions at once: the key must be gone on 98 and Me, and
    // must still be there on 2000 and XP.
    EXPECT_EQ(!KeyExists("Enum\\USB\\VID_17A4&PID_4471"), nine_x);
    EXPECT_EQ(!KeyExists("Enum\\USB\\vid_17a4&pid_447f&rev_0001"), nine_x);
    EXPECT_EQ(!KeyExists("Enum\\USB\\VID_17A4&PID_4491"), nine_x);
    EXPECT_TRUE(KeyExists("Enum\\USB\\VID_17A4&PID_4472"));
    EXPECT_TRUE(KeyExists("Enum\\USB\\VID_0D5E&PID_00F1"));
    EXPECT_EQ(!KeyExists(net + "\\0000"), nine_x);
    EXPECT_TRUE(KeyExists(net + "\\0001"));
    EXPECT_EQ(!KeyExists(net + "\\0002"), nine_x);
    EXPECT_TRUE(KeyExists(net + "\\0009")) << "the walk went past six missing keys";
  }
}

TEST_F(UninstallerTest, AKeyThatRefusesDeletionIsPassedOver) {
  Use(OsVersion::WinXP);
  for (const char* name : {"AB1", "ab2", "AB3\\below", "CD"}) MakeKey(std::string("Software\\T\\") + name);
  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\Software\\T\\ab2", DELETE), ERROR_SUCCESS);
  // The prefix matches AB1, ab2 and AB3 whatever their case. Two are deleted and one refuses, yet
  // the result is 1: it is a flag, not a count.
  EXPECT_EQ(DeleteSubKeysByPrefix("Software\\T", "aB"), 1);
  EXPECT_FALSE(KeyExists("Software\\T\\AB1"));
  EXPECT_TRUE(KeyExists("Software\\T\\ab2"));
  EXPECT_FALSE(KeyExists("Software\\T\\AB3")) << "a key is emptied before it goes";
  EXPECT_TRUE(KeyExists("Software\\T\\CD"));
  EXPECT_EQ(DeleteSubKeysByPrefix("Software\\Missing", "x"), 0);
  // ab2 still refuses, so the walk has to step past it to reach CD and must not retry it forever.
  EXPECT_EQ(DeleteSubKeysByPrefix("Software\\T", nullptr), 1);
  EXPECT_TRUE(KeyExists("Software\\T\\ab2"));
  EXPECT_FALSE(KeyExists("Software\\T\\CD")) << "no prefix takes every key";
}

TEST_F(UninstallerTest, NetClassWalkReportsWhetherItDeleted) {
  Use(OsVersion::Win98);
  MakeKey("Software\\Net\\0000", "DeviceVxDs", "");
  MakeKey("Software\\Net\\0001", "DeviceVxDs", "cvlusbae.sys");
  // The name differs from the stored cvlusbae.sys only in its last letter before the dot, so a
  // loose comparison would delete 0001.
  EXPECT_EQ(DeleteNetClassEntries("Software\\Net", "DeviceVxDs", "CVLUSBAW.SYS"), 0);
  // Key 0000 stores an empty value, which a plain comparison would find equal to the empty name.
  EXPECT_EQ(DeleteNetClassEntries("Software\\Net", "DeviceVxDs", ""), 0) << "an empty value matched";
  EXPECT_EQ(DeleteNetClassEntries("Software\\Net", "DeviceVxDs", "CVLUSBAE.SYS"), 1);
  EXPECT_FALSE(KeyExists("Software\\Net\\0001"));
  EXPECT_TRUE(KeyExists("Software\\Net\\0000"));
}

// The program on the PC's folder, as a person runs it: it removes the modem from the registry
// and the device tree the test's machine shares with it, prints nothing and ends with 0.
TEST_F(UninstallerTest, TheProgramRemovesTheModemFromThePcBelowItsRoot) {
  Use(OsVersion::Win98);
  Device("USB\\VID_17A4&PID_4480\\1", {"USB\\VID_17A4&PID_4480"}, false, "Net\\0004", "cvlusbaw.inf");
  MakeKey(std::string(kNetClassKey) + "\\0000", "DeviceVxDs", "cvlusbaw.sys");
  // Below the Windows 98 class root this driver key is the 0001 entry of kNetClassKey, which the
  // last key check expects to survive.
  Device("USB\\VID_0D5E&PID_00F1\\1", {"USB\\VID_0D5E&PID_00F1"}, true, "Net\\0001", "other.inf");
  testing::Ended ended = testing::RunToEnd({VELARION_UNCV5903, "--root", root().string()});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(Instances(), std::vector<std::string>{"USB\\VID_0D5E&PID_00F1\\1"});
  EXPECT_FALSE(KeyExists(std::string(kNetClassKey) + "\\0000"));
  EXPECT_FALSE(KeyExists("Enum\\USB\\VID_17A4&PID_4480"));
  EXPECT_TRUE(KeyExists(std::string(kNetClassKey) + "\\0001"));

  // Without --root the program must refuse with status 2 instead of running.
  EXPECT_EQ(testing::RunToEnd({VELARION_UNCV5903}).status, 2) << "without its root";
}

}  // namespace
}  // namespace velarion::maint
