/*
 * Runs the setup, device information and configuration manager calls against a test machine, first
 * as Windows 98 and then as Windows XP, and checks what they leave in the registry and in the INF
 * folder. The usual path is to put an INF in place, announce a USB device, then follow the
 * device's enum key to its driver key and on to the driver file. Devices that need no INF are
 * added to the tree directly, which lets a test choose odd ids or driver values. Injected
 * failures, the recorded configuration manager calls and the module overrides are state outside
 * the fixture object, so they must be reset around the tests that use them. Most expectations
 * branch on the family, because the two keep the same facts under different keys.
 */
#include "platform/setup/device_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/registry_api.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/setupapi.h"
#include "platform/win32/crt.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::setup_api {
namespace {

// The install section writes through AddReg alone and has no service directive, so DeviceVxDs
// appears on both families when this INF is used. Flags 0x00010001 make Rfc2364Mode a REG_DWORD,
// while the VPI default is a plain string in a subkey. The text is also compared byte for byte
// with its installed copy, line endings included.
constexpr const char* kModemInf =
    ";TVX-cvlusbaw.inf\r\n"
    "[Version]\r\n"
    "Class=Net\r\n"
    "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "[Manufacturer]\r\n"
    "%Tvx%=Tvx\r\n"
    "[Tvx]\r\n"
    "%Modem.Desc%=Modem.Install,USB\\VID_17A4&PID_447F\r\n"
    "[Modem.Install]\r\n"
    "AddReg=Modem.Reg\r\n"
    "[Modem.Reg]\r\n"
    "HKR,,DeviceVxDs,,cvlusbaw.sys\r\n"
    "HKR,,Rfc2364Mode,0x00010001,3\r\n"
    "HKR,Ndi\\params\\VPI,default,,\"8\"\r\n"
    "[Strings]\r\n"
    "Tvx=\"Tarvex\"\r\n"
    "Modem.Desc=\"Tarvex Velarion ADSL WAN\"\r\n";

// Vendor, product, revision, then class, subclass and protocol, and last the port. These numbers
// return in the ids: 0x4000 as REV_4000, 0xFF as Class_ff, and port 1 as the end of the instance
// id.
constexpr UsbArrival kLoadedModem{0x17A4, 0x447F, 0x4000, 0xFF, 0, 0, 1};

// The parameter is the Windows version the machine is built as, so every TEST_P body here runs
// once per version and uses nt() to choose the expected layout.
class DeviceTreeTest : public testing::MachineTest, public ::testing::WithParamInterface<core::OsVersion> {
 protected:
  // Changes the version alone and keeps the base options, so a difference between the two runs
  // comes from the family.
  core::MachineOptions Options() override {
    core::MachineOptions options = MachineTest::Options();
    options.os = GetParam();
    return options;
  }
  // Failures and the call log are cleared before the body runs. The log is later compared as a
  // whole, so one entry left by an earlier test would break that comparison.
  void SetUp() override {
    MachineTest::SetUp();
    ResetSetupFailures();
    ClearConfigManagerCalls();
  }
  // Some bodies end with a failure still injected, such as the refused property read or the denied
  // INF copy. Clearing it here, before the machine goes, keeps it out of the next test.
  void TearDown() override {
    ResetSetupFailures();
    MachineTest::TearDown();
  }
  bool nt() const { return GetParam() != core::OsVersion::Win98; }
  std::string windows() { return std::string(machine().os().windows_directory); }

  // Binary mode keeps each \r\n as written, which the later comparison of a copied INF needs. The
  // ASSERT returns from this helper alone, so the calling test carries on after a failed open.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = win32::CrtOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  // Reads in blocks of up to 512 bytes and appends the count actually read, so a short last block
  // is kept exactly. An empty file gives an empty string, which stays distinct from "<missing>".
  static std::string ReadFile(const std::string& path) {
    std::FILE* file = win32::CrtOpen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
  // A string value under HKEY_LOCAL_MACHINE, "<missing>" when the key or value is not there.
  static std::string Value(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    // A value longer than this buffer makes the query fail and is therefore reported as
    // "<missing>" too.
    char data[512];
    DWORD size = sizeof data, type = 0;
    LONG error = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return "<missing>";
    // The number is taken from the first byte, the lowest one, so this helper suits small values
    // such as the 1, 3 and 4 expected in these tests, up to 127.
    if (type == REG_DWORD) return std::to_string(static_cast<unsigned>(data[0]));
    // The length is bounded by the size the query returned, so data without a terminator is not
    // overrun. A multi-string would yield its first string.
    return std::string(data, strnlen(data, size));
  }
  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Returns the full path of the installed copy, which on a machine with no earlier copies ends in
  // oem0.inf. A failed copy is recorded but does not stop the caller, which then gets an empty
  // name.
  std::string CopyModemInf() {
    WriteFile("C:\\cvlusbaw.inf", kModemInf);
    char name[260] = "";
    EXPECT_TRUE(SetupCopyOEMInf("C:\\cvlusbaw.inf", nullptr, SPOST_PATH, 0, name, sizeof name, nullptr, nullptr))
        << GetLastError();
    return name;
  }
};

// The INF must be installed before the arrival, because it is the arrival that matches the ids and
// writes the driver key.
TEST_P(DeviceTreeTest, AModemThatArrivesAfterItsInfGetsItsDriverKeyInTheFamilysLayout) {
  DeviceTreeLayout layout = CurrentLayout();
  EXPECT_EQ(layout.enum_root, nt() ? "System\\CurrentControlSet\\Enum" : "Enum");
  std::string oem = CopyModemInf();

  std::string id = UsbDeviceArrived(kLoadedModem);
  EXPECT_EQ(id, "USB\\VID_17A4&PID_447F\\1");
  std::string device = layout.enum_root + "\\" + id;
  EXPECT_EQ(Value(device, "Class"), "Net");
  std::string driver = Value(device, "Driver");
  // NT names the class key by the class GUID and Windows 98 by the class name. The first device of
  // the class then gets number 0000, giving for example Net\0000.
  std::string class_key = nt() ? "{4D36E972-E325-11CE-BFC1-08002BE10318}" : "Net";
  EXPECT_EQ(driver, class_key + "\\0000");
  std::string driver_key = std::string(nt() ? "System\\CurrentControlSet\\Control\\Class\\"
                                            : "System\\CurrentControlSet\\Services\\Class\\") +
                           driver;
  // The matching id is stored in lower case although the INF spells it in upper case, so a reader
  // of this value must not compare it with case.
  EXPECT_EQ(Value(driver_key, "MatchingDeviceId"), "usb\\vid_17a4&pid_447f");
  EXPECT_EQ(Value(driver_key, "DriverDesc"), "Tarvex Velarion ADSL WAN");
  EXPECT_EQ(Value(driver_key, "Rfc2364Mode"), "3");
  EXPECT_EQ(Value(driver_key + "\\Ndi\\params\\VPI", "default"), "8");
  EXPECT_EQ(Value(driver_key, "DeviceVxDs"), "cvlusbaw.sys");
  // Windows 98 gets neither InfPath nor ComponentId, so code that wants to trace a driver key back
  // to its INF can do so this way on NT alone.
  EXPECT_EQ(Value(driver_key, "InfPath"), nt() ? "oem0.inf" : "<missing>");
  EXPECT_EQ(Value(driver_key, "ComponentId"), nt() ? "usb\\vid_17a4&pid_447f" : "<missing>");
  EXPECT_EQ(oem, windows() + "\\inf\\oem0.inf");

  // A second modem on another port gets a driver key of its own.
  UsbArrival second = kLoadedModem;
  second.port = 2;
  UsbDeviceArrived(second);
  EXPECT_EQ(Value(layout.enum_root + "\\" + UsbInstanceId(second), "Driver"), class_key + "\\0001");

  // Unplugging clears the present flag and keeps the node with its ids, so a device that is gone
  // can still be found and removed later.
  UsbDeviceLeft(kLoadedModem);
  std::optional<DeviceNode> node = FindDevice(id);
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->present);
  // Ids run from the most specific to the most general: the revision comes first in the hardware
  // ids, and the compatible ids drop protocol and then subclass.
  EXPECT_EQ(node->hardware_ids,
            (std::vector<std::string>{"USB\\VID_17A4&PID_447F&REV_4000", "USB\\VID_17A4&PID_447F"}));
  EXPECT_EQ(node->compatible_ids,
            (std::vector<std::string>{"USB\\Class_ff&SubClass_00&Prot_00", "USB\\Class_ff&SubClass_00", "USB\\Class_ff"}));
}

// Here the order is reversed: the device arrives first and stays without a driver until the tree
// is enumerated again from its root.
TEST_P(DeviceTreeTest, AReenumerationGivesADeviceWithoutDriverTheInfInstalledSince) {
  // "cfgmgr32.dll" is built in: nothing registers it.
  std::string id = UsbDeviceArrived(kLoadedModem);
  EXPECT_EQ(FindDevice(id)->driver, "");
  CopyModemInf();
  EXPECT_EQ(FindDevice(id)->driver, "") << "copying an INF alone installs nothing";

  HMODULE library = LoadLibrary("cfgmgr32.dll");
  ASSERT_NE(library, nullptr);
  // The functions are fetched by name from the loaded library, as a program would do that cannot
  // count on the DLL being there. Taking the type from the declaration keeps the cast in step with
  // the signature.
  auto locate = reinterpret_cast<decltype(&CM_Locate_DevNodeA)>(GetProcAddress(library, "CM_Locate_DevNodeA"));
  auto reenumerate = reinterpret_cast<decltype(&CM_Reenumerate_DevNode)>(GetProcAddress(library, "CM_Reenumerate_DevNode"));
  ASSERT_TRUE(locate && reenumerate);
  DEVINST root = 0;
  // An empty device id asks for the root of the tree, and enumerating from there reaches the modem
  // without naming it.
  EXPECT_EQ(locate(&root, "", CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(reenumerate(root, 0), CR_SUCCESS);
  FreeLibrary(library);
  EXPECT_NE(FindDevice(id)->driver, "");
  // The log holds arguments and result of both calls, also when they are made through fetched
  // pointers. The root's handle is 1 and the zeros after the equals signs are CR_SUCCESS.
  EXPECT_EQ(ConfigManagerCalls(),
            (std::vector<std::string>{"CM_Locate_DevNodeA(\"\",0)=0", "CM_Reenumerate_DevNode(1,0)=0"}));

  EXPECT_EQ(CM_Locate_DevNodeA(&root, "USB\\VID_0000&PID_0000\\1", 0), CR_NO_SUCH_DEVNODE);

  // Each override is set from a clean module state and cleared before the next one. Otherwise the
  // missing export would still be in force while the missing module is checked.
  win32::ResetModules();
  win32::MakeExportMissing("cfgmgr32.dll", "CM_Reenumerate_DevNode");
  library = LoadLibrary("cfgmgr32.dll");
  EXPECT_EQ(GetProcAddress(library, "CM_Reenumerate_DevNode"), nullptr);
  EXPECT_NE(GetProcAddress(library, "CM_Locate_DevNodeA"), nullptr);
  FreeLibrary(library);
  win32::ResetModules();
  win32::MakeModuleMissing("cfgmgr32.dll");
  EXPECT_EQ(LoadLibrary("cfgmgr32.dll"), nullptr);
  win32::ResetModules();
  library = LoadLibrary("cfgmgr32.dll");
  EXPECT_NE(GetProcAddress(library, "CM_Reenumerate_DevNode"), nullptr) << "a reset makes it whole again";
  FreeLibrary(library);
}

TEST_P(DeviceTreeTest, ClassListsEnumerationAndProperties) {
  ASSERT_EQ(AddUsbHostController(), ERROR_SUCCESS);
  // Adding the controller again succeeds without a second copy, as the counts of three present
  // devices and four in all confirm further down.
  ASSERT_EQ(AddUsbHostController(), ERROR_SUCCESS) << "made once";
  DeviceNode bare;
  bare.instance_id = "ROOT\\BARE\\0000";
  bare.present = true;
  ASSERT_EQ(AddDevice(bare), ERROR_SUCCESS);
  DeviceNode long_ids = bare;
  long_ids.instance_id = "ROOT\\LONG\\0000";
  long_ids.present = false;
  // One id of 300 characters makes the property larger than the 255-byte buffer used below, which
  // forces the usual sequence of asking, growing and asking again.
  long_ids.hardware_ids = std::vector<std::string>{std::string(300, 'H'), "SECOND"};
  ASSERT_EQ(AddDevice(long_ids), ERROR_SUCCESS);

  GUID usb{};
  ASSERT_TRUE(ParseGuid(kUsbClassGuid, usb));
  EXPECT_EQ(FormatGuid(usb), kUsbClassGuid);
  // The list is filtered by class and by presence, so it holds the controller and its root hub.
  // Indexes 0 and 1 succeed, and index 2 ends the enumeration with ERROR_NO_MORE_ITEMS.
  HDEVINFO controllers = SetupDiGetClassDevs(&usb, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(controllers, INVALID_DEVINFO_HANDLE_VALUE);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(controllers, 0, &data));
  EXPECT_EQ(FormatGuid(data.ClassGuid), kUsbClassGuid);
  EXPECT_TRUE(SetupDiEnumDeviceInfo(controllers, 1, &data)) << "the controller's root hub";
  EXPECT_FALSE(SetupDiEnumDeviceInfo(controllers, 2, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(controllers));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(controllers)) << "a list is destroyed once";

  HDEVINFO present = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  HDEVINFO all = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  // The class list above is already destroyed, so two lists are open. The count must return to
  // zero at the end, which shows that no list leaked.
  EXPECT_EQ(OpenDeviceInfoLists(), 2u);
  DWORD count_present = 0, count_all = 0;
  while (SetupDiEnumDeviceInfo(present, count_present, &data)) ++count_present;
  while (SetupDiEnumDeviceInfo(all, count_all, &data)) ++count_all;
  // The controller, its root hub and ROOT\BARE are present; ROOT\LONG is not.
  EXPECT_EQ(count_present, 3u);
  EXPECT_EQ(count_all, 4u);

  // In the registry's order: PCI first, then ROOT\BARE, ROOT\LONG.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 2, &data));
  // Too small on purpose. The call fails with error 122, ERROR_INSUFFICIENT_BUFFER, and still
  // reports the size it needs.
  BYTE buffer[255];
  DWORD type = 0, needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(all, &data, SPDRP_HARDWAREID, &type, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), 122u);
  // A multi-string of 300 characters and its terminator, then SECOND with its terminator as 7,
  // then the closing empty string: 309 bytes.
  EXPECT_EQ(needed, 300u + 1 + 7 + 1);
  std::vector<BYTE> grown(needed);
  ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(all, &data, SPDRP_HARDWAREID, &type, grown.data(), needed, &needed));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The second string starts at offset 301, right after the 300 characters and their terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(grown.data()) + 301), "SECOND");
  // The device has no compatible ids, and an unset property is reported as error 13,
  // ERROR_INVALID_DATA, rather than as an empty list.
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(all, &data, SPDRP_COMPATIBLEIDS, &type, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), 13u);

  // The failure is tied to one instance. The same read with the grown buffer succeeded just
  // before, so the new error can come from nothing but the injection.
  FailPropertyRead("ROOT\\LONG\\0000", ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(all, &data, SPDRP_HARDWAREID, &type, grown.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // A record this list did not hand out is refused.
  data.Reserved = 7;
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(all, &data, SPDRP_HARDWAREID, &type, buffer, sizeof buffer, &needed));
  SetupDiDestroyDeviceInfoList(present);
  SetupDiDestroyDeviceInfoList(all);
  EXPECT_EQ(OpenDeviceInfoLists(), 0u);

  FailSetupCall(SetupCall::GetClassDevs, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevs(&usb, nullptr, nullptr, DIGCF_PRESENT), INVALID_DEVINFO_HANDLE_VALUE);
  // Injecting ERROR_SUCCESS switches the failure off. The next call then fails on its own account:
  // it gives no class and does not ask for all classes either.
  FailSetupCall(SetupCall::GetClassDevs, ERROR_SUCCESS);
  EXPECT_EQ(SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_DEVINFO_HANDLE_VALUE);
}

TEST_P(DeviceTreeTest, TheClassInstallersRemovalTakesTheDeviceAndItsDriverKeyOnly) {
  CopyModemInf();
  std::string id = UsbDeviceArrived(kLoadedModem);
  std::string driver = FindDevice(id)->driver;
  DeviceTreeLayout layout = CurrentLayout();
  ASSERT_TRUE(KeyExists(layout.class_root + "\\" + driver));
  // A second device of the same class with number 0009 stands as the neighbour that must survive.
  // Its class part is cut from the modem's own driver value, so it is right for both families.
  DeviceNode other;
  other.instance_id = "ROOT\\NET\\0000";
  other.driver = driver.substr(0, driver.find('\\')) + "\\0009";
  ASSERT_EQ(AddDevice(other), ERROR_SUCCESS);
  HKEY made = nullptr;
  // The neighbour's driver key is created by hand, because the later checks need a real key that a
  // removal reaching too far could delete.
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, (layout.class_root + "\\" + other.driver).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                 nullptr, &made, nullptr);
  RegCloseKey(made);

  DWORD error = 0;
  auto remove = [&](std::string_view instance) {
    HDEVINFO all = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    BOOL removed = FALSE;
    // The node list and the device list are walked by the same index, so they must share one order
    // and nothing may be added or removed between the two calls.
    std::vector<DeviceNode> devices = ListDevices();
    for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &data); ++i) {
      if (devices[i].instance_id != instance) continue;
      removed = SetupDiCallClassInstaller(DIF_REMOVE, all, &data);
      // The error is saved at once, before destroying the list can replace it. If no instance
      // matches, the result is FALSE and the earlier error value stays.
      error = GetLastError();
      break;
    }
    SetupDiDestroyDeviceInfoList(all);
    return removed;
  };
  FailSetupCall(SetupCall::ClassInstaller, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(remove(id));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(FindDevice(id));
  FailSetupCall(SetupCall::ClassInstaller, ERROR_SUCCESS);

  EXPECT_TRUE(remove(id));
  EXPECT_FALSE(FindDevice(id));
  // Removing the last instance also takes away the emptied vendor and product key, while the key
  // of the USB enumerator above it stays.
  EXPECT_FALSE(KeyExists(layout.enum_root + "\\USB\\VID_17A4&PID_447F")) << "no instance is left under it";
  EXPECT_TRUE(KeyExists(layout.enum_root + "\\USB"));
  EXPECT_FALSE(KeyExists(layout.class_root + "\\" + driver));
  EXPECT_TRUE(KeyExists(layout.class_root + "\\" + other.driver));

  // A Driver value naming the class key itself, or nothing, deletes no driver key.
  for (const char* bad : {"Net", "Net\\", "\\0009", "Net\\..", ".\\0009"}) {
    other.driver = bad;
    other.instance_id = "ROOT\\BAD\\0000";
    ASSERT_EQ(AddDevice(other), ERROR_SUCCESS);
    // The removal itself succeeds for these malformed values. What is checked is that the 0009 key
    // under the real class key is still there after each one.
    EXPECT_EQ(RemoveDeviceNode(other.instance_id), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(layout.class_root + "\\" + driver.substr(0, driver.find('\\')) + "\\0009")) << bad;
  }
}

// The driver key as the uninstaller reads it: opened at the call, so that a value written after
// the snapshot is seen; a device without a well-formed driver key gives none.
TEST_P(DeviceTreeTest, OpenDevRegKeyOpensTheDriverKeyOfTheDeviceOnly) {
  std::string oem = CopyModemInf();
  std::string id = UsbDeviceArrived(kLoadedModem);
  DeviceTreeLayout layout = CurrentLayout();
  std::string driver_path = layout.class_root + "\\" + FindDevice(id)->driver;
  DeviceNode bare;
  bare.instance_id = "ROOT\\NET\\0000";
  ASSERT_EQ(AddDevice(bare), ERROR_SUCCESS);
  // Two ways of having no usable driver key: this value is malformed and would climb out of the
  // class key, while the 0042 of the next node is well formed but no such key was made.
  DeviceNode dangling = bare;
  dangling.instance_id = "ROOT\\NET\\0001";
  dangling.driver = "Net\\..";
  ASSERT_EQ(AddDevice(dangling), ERROR_SUCCESS);
  DeviceNode gone = bare;
  gone.instance_id = "ROOT\\NET\\0002";
  gone.driver = "Net\\0042";
  ASSERT_EQ(AddDevice(gone), ERROR_SUCCESS);

  // The list is taken before the value Later is written. Reading that value through the list
  // afterwards shows that the key is opened at the call.
  HDEVINFO all = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  HKEY written = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, driver_path.c_str(), 0, KEY_ALL_ACCESS, &written), ERROR_SUCCESS);
  // Four bytes are the three letters and the terminator.
  RegSetValueEx(written, "Later", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4);
  RegCloseKey(written);
  std::vector<DeviceNode> devices = ListDevices();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  int opened = 0;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &data); ++i) {
    // Failure comes back as INVALID_HANDLE_VALUE and not as null, so a caller that tests for null
    // would take it for an open key.
    HKEY key = SetupDiOpenDevRegKey(all, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    const std::string& instance = devices[i].instance_id;
    if (instance != id) {
      EXPECT_EQ(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) << instance;
      if (instance.starts_with("ROOT\\NET")) {
        EXPECT_EQ(static_cast<LONG>(GetLastError()), ERROR_KEY_DOES_NOT_EXIST) << instance;
      }
      continue;
    }
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    ++opened;
    char value[64] = "";
    DWORD size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Later", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "yes");
    if (nt()) {
      size = sizeof value;
      EXPECT_EQ(RegQueryValueEx(key, "InfPath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
      // InfPath holds the bare file name, so the folder is cut from the path that the copy
      // returned: everything after the last backslash, such as oem0.inf.
      EXPECT_EQ(std::string(value), oem.substr(oem.rfind('\\') + 1));
    }
    RegCloseKey(key);
    // DIREG_DEV, the device's own key, is refused with ERROR_INVALID_FLAGS even for the modem,
    // whose driver key has just been opened.
    EXPECT_EQ(SetupDiOpenDevRegKey(all, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(static_cast<LONG>(GetLastError()), ERROR_INVALID_FLAGS);
  }
  // Guards the loop itself: if the modem were missing from the list, the checks inside would never
  // run and the test would pass without them.
  EXPECT_EQ(opened, 1);
  SetupDiDestroyDeviceInfoList(all);
  EXPECT_EQ(SetupDiOpenDevRegKey(all, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) << "a destroyed list";
}

TEST_P(DeviceTreeTest, OemCopiesTakeTheNextFreeNameAndRecordTheirMedia) {
  WriteFile("C:\\a.inf", kModemInf);
  machine().drive().CreateDirectories(windows() + "\\inf");
  // The name oem0 is taken by an INF and oem1 by a lone .pnf, so the first number free of both is
  // 2. Neither existing file may be overwritten.
  WriteFile(windows() + "\\inf\\oem0.inf", "taken");
  WriteFile(windows() + "\\inf\\oem1.pnf", "a precompiled form left alone");
  char name[260];
  char* component = nullptr;
  DWORD needed = 0;
  ASSERT_TRUE(SetupCopyOEMInf("C:\\a.inf", "C:\\", SPOST_PATH, 0, name, sizeof name, &needed, &component));
  EXPECT_EQ(std::string(name), windows() + "\\inf\\oem2.inf");
  EXPECT_STREQ(component, "oem2.inf");
  // The needed size counts the terminator, hence the path length plus one.
  EXPECT_EQ(needed, std::string(name).size() + 1);
  EXPECT_EQ(ReadFile(name), kModemInf);
  // The .pnf beside the copy remembers where the INF came from: the media type, the source path
  // and the media location given by the caller.
  std::optional<PrecompiledInf> pnf = ReadPrecompiledInf(windows() + "\\inf\\oem2.pnf");
  ASSERT_TRUE(pnf);
  EXPECT_EQ(pnf->media_type, SPOST_PATH);
  EXPECT_EQ(pnf->source, "C:\\a.inf");
  EXPECT_EQ(pnf->media_location, "C:\\");

  // The name buffer, the size and the component pointer may all be null. The same source copied
  // again gets a new name, oem3, and does not reuse oem2.
  ASSERT_TRUE(SetupCopyOEMInf("C:\\a.inf", nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ReadPrecompiledInf(windows() + "\\inf\\oem3.pnf")->media_type, SPOST_NONE);

  // Failures copy nothing.
  EXPECT_FALSE(SetupCopyOEMInf("C:\\a.inf", nullptr, SPOST_NONE, 0, name, 10, &needed, nullptr));
  // Ten bytes cannot hold the full path, and the call reports ERROR_INSUFFICIENT_BUFFER before any
  // file is made.
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_FALSE(SetupCopyOEMInf("C:\\missing.inf", nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr));
  FailSetupCall(SetupCall::CopyOemInf, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetupCopyOEMInf("C:\\a.inf", nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The name oem4 is the next one free, so it is the file that any of the three failed calls above
  // would have left behind.
  EXPECT_EQ(ReadFile(windows() + "\\inf\\oem4.inf"), "<missing>");
}

// The network driver's INF and the loader's, each with its service directive; the network one
// also asks for a second service that is no device's function driver (flags 0).
constexpr const char* kServiceModemInf =
    "[Version]\r\nClass=Net\r\nClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "[Manufacturer]\r\nTvx\r\n"
    "[Tvx]\r\n%Desc%=Modem.Install,USB\\VID_17A4&PID_447F\r\n"
    "[Modem.Install]\r\n"
    "[Modem.Install.Services]\r\n"
    "AddService = cvlusbaw, 0x2, Modem.Service\r\n"
    "AddService = %Helper%, 0, Helper.Service\r\n"
    "AddService = bad\\name, 2, Modem.Service\r\n"
    "[Modem.Service]\r\nServiceType=1\r\nStartType=3\r\nErrorControl=1\r\nServiceBinary=%12%\\cvlusbaw.sys\r\n"
    "[Helper.Service]\r\nServiceType=1\r\nStartType=4\r\nServiceBinary=%11%\\helper.sys\r\n"
    "[Strings]\r\nDesc=\"Tarvex Velarion ADSL WAN\"\r\nHelper=tvxhelp\r\n";
// Flag 2 marks the service as the device's function driver, and %12% stands for the drivers
// folder. There is a Services section here without a plain Loader.Install section, and the service
// must still be found.
constexpr const char* kServiceLoaderInf =
    "[Version]\r\nClass=USB\r\nClassGUID={36FC9E60-C465-11CF-8056-444553540000}\r\n"
    "[Manufacturer]\r\nTvx\r\n"
    "[Tvx]\r\nLoader=Loader.Install,USB\\VID_17A4&PID_4400\r\n"
    "[Loader.Install.Services]\r\nAddService=cvlldr,2,Loader.Service\r\n"
    "[Loader.Service]\r\nServiceType=1\r\nStartType=3\r\nErrorControl=1\r\nServiceBinary=%12%\\cvlldr.sys\r\n";

// The INFs are written straight into the INF folder, with no copy call, and are found there when
// the devices arrive.
TEST_P(DeviceTreeTest, TheServiceDirectiveNamesEachDevicesDriverInTheFamilysPlace) {
  machine().drive().CreateDirectories(windows() + "\\inf");
  WriteFile(windows() + "\\inf\\modem.inf", kServiceModemInf);
  WriteFile(windows() + "\\inf\\loader.inf", kServiceLoaderInf);
  std::string reason;
  EXPECT_FALSE(DriverOfDevice("USB\\VID_17A4&PID_447F\\1", &reason));
  EXPECT_EQ(reason, "the device USB\\VID_17A4&PID_447F\\1 is not in the tree");

  std::string modem = UsbDeviceArrived(kLoadedModem);
  // These vendor and product numbers match the loader INF, so this device gets the USB class and
  // not the network class.
  std::string blank = UsbDeviceArrived({0x17A4, 0x4400, 0x0001, 0xFF, 0xFF, 0xFF, 2});
  DeviceTreeLayout layout = CurrentLayout();
  const std::string drivers = machine().os().drivers_directory();
  struct Expected {
    std::string id;
    std::string name;
    std::string file;
    bool network;
  };
  // Both devices go through the same checks. The network flag decides on Windows 98 whether
  // DeviceVxDs or NTMPDriver names the file, and exactly one of the two is expected.
  for (const Expected& e : {Expected{modem, "cvlusbaw", drivers + "\\cvlusbaw.sys", true},
                            Expected{blank, "cvlldr", drivers + "\\cvlldr.sys", false}}) {
    SCOPED_TRACE(e.id);
    std::optional<DeviceNode> node = FindDevice(e.id);
    ASSERT_TRUE(node);
    std::string driver_key = layout.class_root + "\\" + node->driver;
    std::string enum_key = layout.enum_root + "\\" + e.id;
    std::string service = std::string(kServicesRoot) + "\\" + e.name;
    if (nt()) {
      EXPECT_EQ(Value(enum_key, "Service"), e.name);
      EXPECT_EQ(Value(service, "Type"), "1");
      EXPECT_EQ(Value(service, "Start"), "3");
      EXPECT_EQ(Value(service, "ErrorControl"), "1");
      // Relative to the Windows folder, where the system starts an ImagePath.
      EXPECT_EQ(Value(service, "ImagePath"), "system32\\drivers\\" + e.name + ".sys");
      EXPECT_EQ(Value(driver_key, "DeviceVxDs"), "<missing>");
      EXPECT_EQ(Value(driver_key, "NTMPDriver"), "<missing>");
    } else {
      EXPECT_EQ(Value(enum_key, "Service"), "<missing>");
      EXPECT_FALSE(KeyExists(service)) << "the 9x family keeps no services for devices";
      // NDIS loads the network class's miniports; the WDM drivers of other classes are NTKERN's.
      EXPECT_EQ(Value(driver_key, "DeviceVxDs"), e.network ? e.name + ".sys" : "<missing>");
      EXPECT_EQ(Value(driver_key, "NTMPDriver"), e.network ? "<missing>" : e.name + ".sys");
    }
    std::optional<DeviceDriver> found = DriverOfDevice(e.id, &reason);
    ASSERT_TRUE(found) << reason;
    EXPECT_EQ(found->name, e.name);
    EXPECT_EQ(found->file, e.file);
    EXPECT_EQ(found->network, e.network);
    // The reported key carries the name of its hive in front, unlike the layout paths, which are
    // relative to HKEY_LOCAL_MACHINE.
    EXPECT_EQ(found->driver_key, "HKEY_LOCAL_MACHINE\\" + driver_key);
  }
  // A service that is no device's function driver gets its key on NT and is named nowhere.
  EXPECT_EQ(Value(std::string(kServicesRoot) + "\\tvxhelp", "ImagePath"), nt() ? "system32\\helper.sys" : "<missing>");
  EXPECT_EQ(Value(std::string(kServicesRoot) + "\\tvxhelp", "Start"), nt() ? "4" : "<missing>");
  // The directive bad\name contains a backslash and would make a key nested under another one. It
  // must be skipped without leaving even the outer key.
  EXPECT_FALSE(KeyExists(std::string(kServicesRoot) + "\\bad"));

  // A device the INFs do not name has no driver to load, and says which key is missing.
  std::string other = UsbDeviceArrived({0x1234, 0x5678, 0x0100, 0xFF, 0, 0, 3});
  // The reason names the first link that is missing: the Service value on NT, the Driver value on
  // Windows 98.
  EXPECT_FALSE(DriverOfDevice(other, &reason));
  EXPECT_EQ(reason, (nt() ? "no Service in the enum key of " : "no Driver in the enum key of ") + other);
}

// Where the family's keys point a device's driver, in each form the system writes or accepts:
// an NT service's ImagePath, a 9x driver key's DeviceVxDs (its first name) or NTMPDriver.
TEST_P(DeviceTreeTest, TheDriversFileInEachFormOfItsKeyNamesItsFileOnTheDrive) {
  DeviceNode node;
  node.instance_id = "USB\\VID_17A4&PID_447F\\1";
  node.present = true;
  node.driver = "Net\\0003";
  ASSERT_EQ(AddDevice(node), ERROR_SUCCESS);
  const std::string enum_key = CurrentLayout().enum_root + "\\" + node.instance_id;
  // The place to write follows the family: the key of a service called x on NT, and the device's
  // driver key on Windows 98.
  const std::string value_key =
      nt() ? std::string(kServicesRoot) + "\\x" : CurrentLayout().class_root + "\\" + node.driver;
  // Empty text deletes the value instead of storing an empty string, so the empty cases stand for
  // a value that is not there.
  auto set = [](const std::string& path, const char* name, DWORD type, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (text.empty()) {
      RegDeleteValue(key, name);
    } else {
      RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
  };
  // On NT the lookup starts from this value in the enum key, so it has to name x before any
  // ImagePath is tried.
  if (nt()) set(enum_key, "Service", REG_SZ, "x");
  const std::string windows_folder = windows();
  const std::string drivers = machine().os().drivers_directory();
  struct Case {
    const char* value;
    std::string text;
    std::string file;  // empty: no driver named
    std::string name;
  };
  const std::vector<Case> cases =
      nt() ? std::vector<Case>{
                 {"ImagePath", "system32\\DRIVERS\\x.sys", windows_folder + "\\system32\\DRIVERS\\x.sys", "x"},
                 {"ImagePath", "\\SystemRoot\\System32\\drivers\\x.sys", windows_folder + "\\System32\\drivers\\x.sys", "x"},
                 {"ImagePath", "%SystemRoot%\\x.sys", windows_folder + "\\x.sys", "x"},
                 {"ImagePath", "\\??\\C:\\drivers\\x.sys", "C:\\drivers\\x.sys", "x"},
                 {"ImagePath", "D:\\x.sys", "D:\\x.sys", "x"},
                 {"ImagePath", "", "", ""},
             }
           : std::vector<Case>{
                 {"DeviceVxDs", "cvlusbaw.sys,ndis2sup.vxd", drivers + "\\cvlusbaw.sys", "cvlusbaw"},
                 {"DeviceVxDs", "System32\\drivers\\x.sys", windows_folder + "\\System32\\drivers\\x.sys", "x"},
                 {"DeviceVxDs", "", "", ""},
                 {"NTMPDriver", "cvlldr.sys", drivers + "\\cvlldr.sys", "cvlldr"},
                 {"NTMPDriver", ".sys", "", ""},
             };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + "=" + c.text);
    set(value_key, c.value, nt() ? REG_EXPAND_SZ : REG_SZ, c.text);
    std::string reason;
    std::optional<DeviceDriver> driver = DriverOfDevice(node.instance_id, &reason);
    // Without a file there must be no driver, but there must be a reason, whatever its wording.
    if (c.file.empty()) {
      EXPECT_FALSE(driver);
      EXPECT_FALSE(reason.empty());
      continue;
    }
    ASSERT_TRUE(driver) << reason;
    EXPECT_EQ(driver->file, c.file);
    EXPECT_EQ(driver->name, c.name);
    EXPECT_FALSE(driver->network) << "the device has no class";
  }
}

// The lambda gives each run a readable suffix. Any version other than Win98 is called WinXP, so a
// third version needs a name of its own here, since googletest does not accept duplicate names.
INSTANTIATE_TEST_SUITE_P(Families, DeviceTreeTest, ::testing::Values(core::OsVersion::Win98, core::OsVersion::WinXP),
                         [](const auto& info) { return info.param == core::OsVersion::Win98 ? "Win98" : "WinXP"; });

}  // namespace
}  // namespace velarion::setup_api
