#include "setup/helpers/device_helpers.h"

#include <fstream>
#include <iterator>

#include "platform/core/registry_api.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/setupapi.h"
#include "platform/user/find_window.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"
#include "platform/win32/process_list.h"
#include "platform/win32/synch.h"
#include "setup/helpers/tvxusbvw.h"
#include "sim/pcnet/scripted_network.h"
#include "tests/setup/helpers/helpers_test.h"

namespace velarion::tvxusbvw {
namespace {

using core::OsVersion;
using setup_api::DeviceNode;

class DeviceHelpersTest : public HelpersTest {
 protected:
  static void MakeKey(const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A device with a driver key of its own under the class root.
  static void Device(const std::string& instance, std::vector<std::string> hardware,
                     std::optional<std::vector<std::string>> compatible, const std::string& driver) {
    DeviceNode node;
    node.instance_id = instance;
    node.present = true;
    node.hardware_ids = std::move(hardware);
    node.compatible_ids = std::move(compatible);
    node.driver = driver;
    ASSERT_EQ(setup_api::AddDevice(node), ERROR_SUCCESS);
    if (!driver.empty()) MakeKey(setup_api::CurrentLayout().class_root + "\\" + driver);
  }
  static std::vector<std::string> Instances() {
    std::vector<std::string> ids;
    for (const DeviceNode& node : setup_api::ListDevices()) ids.push_back(node.instance_id);
    return ids;
  }
};

TEST_F(DeviceHelpersTest, CheckUsbBothWays) {
  TakeDebugOutput();
  EXPECT_EQ(CheckUSB(), 0);
  std::vector<std::string> lines = TakeDebugOutput();
  EXPECT_TRUE(DebugOutputHas(lines, "USB detect# setupapi.dll found"));
  EXPECT_TRUE(DebugOutputHas(lines, "USB detect# USB controller not found"));
  ASSERT_EQ(setup_api::AddUsbHostController(), ERROR_SUCCESS);
  EXPECT_EQ(CheckUSB(), 1);
  EXPECT_TRUE(DebugOutputHas(TakeDebugOutput(), "USB detect# USB controller found"));
  // A controller that is not present does not count.
  for (const DeviceNode& node : setup_api::ListDevices()) setup_api::SetDevicePresent(node.instance_id, false);
  EXPECT_EQ(CheckUSB(), 0);
  setup_api::FailSetupCall(setup_api::SetupCall::GetClassDevs, ERROR_INVALID_DATA);
  EXPECT_EQ(CheckUSB(), 0);
  EXPECT_TRUE(DebugOutputHas(TakeDebugOutput(), "USB detect# Error: USB class not found"));
  EXPECT_EQ(setup_api::OpenDeviceInfoLists(), 0u);
}

TEST_F(DeviceHelpersTest, RemovesByHardwareIdWhateverTheCaseAndRevision) {
  Use(OsVersion::WinXP);
  const std::string net = std::string(setup_api::kNetClassGuid);
  Device("USB\\VID_17A4&PID_447F\\1", {"USB\\VID_17A4&PID_447F&REV_4000", "USB\\VID_17A4&PID_447F"}, std::nullopt,
         net + "\\0000");
  Device("USB\\VID_17A4&PID_447F\\2", {"USB\\VID_17A4&PID_447F&REV_4001"}, std::nullopt, net + "\\0001");
  Device("USB\\VID_0000&PID_0001\\1", {"USB\\VID_0000&PID_0001"}, std::vector<std::string>{"USB\\VID_17A4&PID_447F"},
         net + "\\0002");
  TakeDebugOutput();
  RemoveDevice("usb\\vid_17a4&pid_447f", 1);
  std::vector<std::string> lines = TakeDebugOutput();
  EXPECT_TRUE(DebugOutputHas(lines, "Removing device# USB\\VID_17A4&PID_447F"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Removing device# Device ID found"), 2)
      << "each device once, though its first has two matching strings";
  EXPECT_EQ(Instances(), std::vector<std::string>{"USB\\VID_0000&PID_0001\\1"});
  std::string class_root = setup_api::CurrentLayout().class_root;
  EXPECT_FALSE(KeyExists(class_root + "\\" + net + "\\0000"));
  EXPECT_FALSE(KeyExists(class_root + "\\" + net + "\\0001"));
  EXPECT_TRUE(KeyExists(class_root + "\\" + net + "\\0002"));
  EXPECT_TRUE(KeyExists(setup_api::CurrentLayout().enum_root + "\\USB")) << "the first component stays";
  EXPECT_EQ(setup_api::OpenDeviceInfoLists(), 0u);
}

TEST_F(DeviceHelpersTest, CompatibleIdsWithTheFlagClearTouchNoKeysOfTheirOwn) {
  Use(OsVersion::Win98);
  Device("USB\\VID_0000&PID_0001\\1", {"USB\\VID_0000&PID_0001"}, std::vector<std::string>{"USB\\CLASS_FF"}, "Net\\0000");
  Device("USB\\VID_0000&PID_0002\\1", {"USB\\VID_0000&PID_0002"}, std::nullopt, "Net\\0001");
  MakeKey("Enum\\USB\\VID_0000&PID_0001\\Left");
  RemoveDevice("usb\\class_ff", 0);
  // The class installer removed the instance; nothing else went, not the other instance key.
  EXPECT_EQ(Instances(), (std::vector<std::string>{"USB\\VID_0000&PID_0001\\Left", "USB\\VID_0000&PID_0002\\1"}));
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Net\\0001"));
  EXPECT_TRUE(KeyExists("Enum\\USB\\VID_0000&PID_0001"));
  // "" does nothing at all.
  TakeDebugOutput();
  RemoveDevice("", 1);
  RemoveDevice(nullptr, 1);
  EXPECT_TRUE(TakeDebugOutput().empty());
}

TEST_F(DeviceHelpersTest, PropertiesLongAbsentOrFailing) {
  Use(OsVersion::WinXP);
  std::string long_id = "USB\\VID_17A4&PID_447F&" + std::string(400, 'X');
  Device("ROOT\\A\\0", {}, std::nullopt, "");
  Device("ROOT\\B\\0", {long_id}, std::nullopt, "");
  DeviceNode absent;
  absent.instance_id = "ROOT\\C\\0";
  ASSERT_EQ(setup_api::AddDevice(absent), ERROR_SUCCESS);
  Device("ROOT\\D\\0", {"USB\\VID_17A4&PID_447F"}, std::nullopt, "");
  Device("ROOT\\E\\0", {"USB\\VID_17A4&PID_447F"}, std::nullopt, "");
  setup_api::FailPropertyRead("ROOT\\E\\0", ERROR_NOT_SUPPORTED);
  Device("ROOT\\F\\0", {"USB\\VID_17A4&PID_447F"}, std::nullopt, "");
  RemoveDevice("VID_17A4&PID_447F", 1);
  // B (a property over 255 bytes) and D went; C has none and is passed over; the error at E
  // ended the walk, so F stays.
  EXPECT_EQ(Instances(), (std::vector<std::string>{"ROOT\\A\\0", "ROOT\\C\\0", "ROOT\\E\\0", "ROOT\\F\\0"}));
  EXPECT_EQ(setup_api::OpenDeviceInfoLists(), 0u);
}

TEST_F(DeviceHelpersTest, On98TheLeftKeysGoButNeverTheClassTreeOrTheFirstComponent) {
  Use(OsVersion::Win98);
  Device("USB\\VID_17A4&PID_447F\\1", {"USB\\VID_17A4&PID_447F"}, std::nullopt, "Net\\0000");
  MakeKey("System\\CurrentControlSet\\Services\\Class\\Net\\0003");
  Device("USB\\VID_17A4&PID_4470\\1", {"USB\\VID_17A4&PID_4470"}, std::nullopt, "");
  Device("USB\\VID_17A4&PID_4471\\1", {"USB\\VID_17A4&PID_4471"}, std::nullopt, "Net");
  RemoveDevice("USB\\VID_17A4&PID_447F", 1);
  EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Net\\0000"));
  EXPECT_FALSE(KeyExists("Enum\\USB\\VID_17A4&PID_447F"));
  EXPECT_TRUE(KeyExists("Enum\\USB"));
  RemoveDevice("USB\\VID_17A4&PID_4470", 1);
  RemoveDevice("USB\\VID_17A4&PID_4471", 1);
  // An empty Driver and one naming a class key deleted no driver key.
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Net\\0003"));

  // The ID "USB" names the first component only: the class installer takes the devices, but
  // the left keys stay.
  Device("USB\\VID_0000&PID_0009\\1", {"USB\\VID_0000&PID_0009"}, std::nullopt, "Net\\0003");
  MakeKey("Enum\\USB\\Other\\1");
  DeleteEnumKey("USB");
  DeleteDriverKeys("USB");
  EXPECT_TRUE(KeyExists("Enum\\USB\\Other\\1"));
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Class\\Net\\0003"));
  // Empty components name the key itself: nothing goes.
  DeleteEnumKey("\\USB");
  DeleteEnumKey("USB\\");
  DeleteEnumKey("USB\\\\Other");
  EXPECT_TRUE(KeyExists("Enum\\USB\\Other\\1"));
  DeleteEnumKey("USB\\Other\\1");
  EXPECT_FALSE(KeyExists("Enum\\USB\\Other")) << "left empty, so deleted upward";
  EXPECT_TRUE(KeyExists("Enum\\USB"));
}

TEST(DriverValueTest, OnlyOneKeyBelowAClass) {
  for (const char* good : {"Net\\0000", "USB\\0001", "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000"}) {
    EXPECT_TRUE(IsDriverKeyName(good)) << good;
  }
  for (const char* bad : {"", "Net", "Net\\", "\\0000", "Net\\0000\\x", ".\\0000", "Net\\.", "..\\Net", "Net\\.."}) {
    EXPECT_FALSE(IsDriverKeyName(bad)) << bad;
  }
  const BYTE unterminated[] = {'A', 0, 'B', 'C'};
  EXPECT_EQ(MultiStrings(unterminated, sizeof unterminated), (std::vector<std::string>{"A", "BC"}));
  const BYTE empty_first[] = {0, 'A', 0, 0};
  EXPECT_TRUE(MultiStrings(empty_first, sizeof empty_first).empty());
}

TEST_F(DeviceHelpersTest, EnumerateDeviceWithAndWithoutTheConfigurationManager) {
  Use(OsVersion::WinXP);
  setup_api::ClearConfigManagerCalls();
  win32::MakeModuleMissing("cfgmgr32.dll");
  EXPECT_EQ(EnumerateDevice(), 0) << "missing: the library does not load";
  win32::ResetModules();
  // A modem plugged in before its INF was copied gets its driver key at the re-enumeration.
  std::string id = setup_api::UsbDeviceArrived({0x17A4, 0x447F, 0x4000, 0xFF, 0, 0, 1});
  Write("C:\\m.inf",
        "[Version]\r\nClass=Net\r\nClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n[Manufacturer]\r\nT=T\r\n"
        "[T]\r\nModem=M,USB\\VID_17A4&PID_447F\r\n");
  ASSERT_EQ(CopyOemInf("C:\\m.inf"), 1);
  EXPECT_EQ(setup_api::FindDevice(id)->driver, "");
  EXPECT_NE(EnumerateDevice(), 0);
  EXPECT_EQ(setup_api::FindDevice(id)->driver, std::string(setup_api::kNetClassGuid) + "\\0000");
  EXPECT_EQ(setup_api::ConfigManagerCalls(),
            (std::vector<std::string>{"CM_Locate_DevNodeA(\"\",0)=0", "CM_Reenumerate_DevNode(1,0)=0"}));
  win32::ResetModules();
  setup_api::ClearConfigManagerCalls();
  win32::MakeExportMissing("cfgmgr32.dll", "CM_Locate_DevNodeA");
  EXPECT_NE(EnumerateDevice(), 0) << "loaded and released, though nothing was called";
  EXPECT_TRUE(setup_api::ConfigManagerCalls().empty());
}

// The uninstaller as the removal starts it: UnCV5903.exe from its file runs its own image as a
// process of its own (the tests hold no uninstaller code) and ends with 0, the modem's device
// gone and the other kept; on 98 its registry steps run too, so a network-class entry of the WAN
// driver that no device names goes with it, while XP has no such step.
TEST_F(DeviceHelpersTest, TheUninstallerStartedFromItsFileRemovesTheModemsDevice) {
  std::ifstream image(VELARION_UNINSTALLER_PROGRAM, std::ios::binary);
  ASSERT_TRUE(image);
  const std::string bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
  for (OsVersion os : {OsVersion::Win98SE, OsVersion::WinXP}) {
    Use(os);
    SCOPED_TRACE(machine().os().display_name);
    const bool nt = setup_api::CurrentLayout().nt;
    const std::string net = nt ? std::string(setup_api::kNetClassGuid) : "Net";
    Device("USB\\VID_17A4&PID_447F\\5&1", {"USB\\VID_17A4&PID_447F&REV_4000", "USB\\VID_17A4&PID_447F"},
           std::nullopt, net + "\\0000");
    Device("USB\\VID_0000&PID_0001\\1", {"USB\\VID_0000&PID_0001"}, std::nullopt, "");
    const std::string left_entry = setup_api::CurrentLayout().class_root + "\\" + net + "\\0001";
    MakeKey(left_entry);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, left_entry.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "DeviceVxDs", 0, REG_SZ, reinterpret_cast<const BYTE*>("cvlusbaw.sys"), 13),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Write("C:\\Program Files\\Velarion\\UnCV5903.exe", bytes);
    std::string line = "\"C:\\Program Files\\Velarion\\UnCV5903.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION uninstaller{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &uninstaller))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(uninstaller.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(uninstaller.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Instances(), std::vector<std::string>{"USB\\VID_0000&PID_0001\\1"}) << "only the modem's device went";
    EXPECT_EQ(KeyExists(left_entry), nt) << "the driver's network-class entry goes on 98 only";
    CloseHandle(uninstaller.hThread);
    CloseHandle(uninstaller.hProcess);
    win32::JoinThreads();
    ui::ResetWindowSystem();
  }
}

}  // namespace
}  // namespace velarion::tvxusbvw

namespace velarion::tvxusbvw {
namespace {

class ModuleLoadedTest : public DeviceHelpersTest {
 protected:
  // The utility running as a program of its own, as the installer meets it: an emulated
  // process from its file, on the list until it ends.
  struct RunningProgram {
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE process = nullptr;
  };
  static void Start(RunningProgram& program, const char* file) {
    HANDLE release = program.release;
    program.process = win32::StartEmulatedProcess([release] { return WaitForSingleObject(release, INFINITE); }, {},
                                                  nullptr, file);
    ASSERT_NE(program.process, nullptr);
  }
  static void End(RunningProgram& program) {
    SetEvent(program.release);
    EXPECT_EQ(WaitForSingleObject(program.process, INFINITE), WAIT_OBJECT_0);
    CloseHandle(program.process);
    CloseHandle(program.release);
    // Its thread is done before the next case's machine replaces this one.
    win32::JoinThreads();
  }
  void TearDown() override {
    win32::ClearProcesses();
    DeviceHelpersTest::TearDown();
  }
};

TEST_F(ModuleLoadedTest, APrefixOn98TheWholeProgramNameOnXp) {
  struct Case {
    OsVersion os;
    const char* name;
    bool loaded;
  };
  const Case cases[] = {
      {OsVersion::Win98, "TVXVel", true},        {OsVersion::Win98, "tvxvelarion.exe", true},
      {OsVersion::Win98, "NETAP", true},         {OsVersion::Win98, "Hidden", true},
      {OsVersion::Win98, "absent", false},       {OsVersion::WinXP, "TVXVel", false},
      {OsVersion::WinXP, "tvxVELARION.EXE", true}, {OsVersion::WinXP, "netapi32.dll", false},
      {OsVersion::WinXP, "Hidden.exe", false},   {OsVersion::WinXP, "Other.exe", true},
  };
  for (const Case& c : cases) {
    Use(c.os);
    win32::ClearProcesses();
    RunningProgram utility;
    Start(utility, "C:\\Program Files\\Tarvex\\TVXVelarion.exe");
    // Processes with what an emulated one does not carry: a module of its own, and a refusal to
    // be read (its program is not seen on XP; toolhelp on 98 asks no rights).
    win32::AddProcess({4004, "C:\\Other.exe", {"C:\\WINDOWS\\SYSTEM\\NETAPI32.DLL"}, 0});
    win32::AddProcess({4008, "C:\\Hidden.exe", {}, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ});
    // The system's libraries are there without anyone registering them.
    EXPECT_EQ(IsModuleLoaded(c.name), c.loaded ? 1 : 0) << c.name << " on " << machine().os().display_name;
    EXPECT_EQ(win32::OpenProcessHandles(), 0u) << "every snapshot and process handle is closed";
    End(utility);
    EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), 0) << "the ended program is off the list";
  }
}

TEST_F(ModuleLoadedTest, AMissingLibraryOrEntryPointGivesFalse) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::WinXP}) {
    Use(os);
    RunningProgram utility;
    Start(utility, "C:\\Program Files\\TVXVelarion.exe");
    EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), 1);
    for (const char* missing : {"CreateToolhelp32Snapshot", "Module32Next", "EnumProcesses", "GetModuleBaseNameA"}) {
      win32::ResetModules();
      bool toolhelp = std::string(missing).find("32") != std::string::npos;
      win32::MakeExportMissing(toolhelp ? "kernel32.dll" : "psapi.dll", missing);
      bool needed = os == OsVersion::Win98 ? toolhelp : !toolhelp;
      EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), needed ? 0 : 1) << missing;
    }
    win32::ResetModules();
    win32::MakeModuleMissing(os == OsVersion::Win98 ? "kernel32.dll" : "psapi.dll");
    EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), 0);
    win32::ResetModules();
    EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), 1) << "a reset brings the library back";
    EXPECT_EQ(win32::OpenProcessHandles(), 0u);
    End(utility);
  }
}

// The utility as the installation meets it: the media's TVXVelarion.exe copied where the script
// puts it and started from there runs as a process of its own, from its own image, which
// IsModuleLoaded finds by a prefix of its file on 98 and by its whole name on XP, until the
// sheet took WM_CLOSE and the program ended.
TEST_F(ModuleLoadedTest, TheUtilityStartedFromItsFileIsFoundUntilItEnds) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::WinXP}) {
    Use(os);
    SCOPED_TRACE(machine().os().display_name);
    // The PC's network scripted on the machine's clock: the utility's search for an Ethernet
    // modem waits on it in virtual time.
    auto network = std::make_shared<pcnet::ScriptedNetwork>(clock());
    net::AttachNetwork(machine(), network);
    std::ifstream image(VELARION_UTILITY_PROGRAM, std::ios::binary);
    ASSERT_TRUE(image);
    Write("C:\\Program Files\\Tarvex\\Velarion\\TVXVelarion.exe",
          std::string((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>()));
    std::string line = "\"C:\\Program Files\\Tarvex\\Velarion\\TVXVelarion.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION utility{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &utility))
        << GetLastError();
    HWND sheet = nullptr;
    for (int second = 0; second < 60 && sheet == nullptr; ++second) {
      Sleep(1000);
      sheet = FindWindow(nullptr, "Tarvex Velarion ADSL Utility");
    }
    ASSERT_NE(sheet, nullptr) << "the utility's sheet never came";
    DWORD owner = 0;
    GetWindowThreadProcessId(sheet, &owner);
    EXPECT_EQ(owner, utility.dwProcessId);
    EXPECT_EQ(IsModuleLoaded(os == OsVersion::Win98 ? "tvxvel" : "TVXVelarion.exe"), 1);
    EXPECT_EQ(IsModuleLoaded("TVXVel"), os == OsVersion::Win98 ? 1 : 0);
    // As at Exit: a test the sheet runs at its start holds the close back until it ends.
    DWORD ended = WAIT_TIMEOUT;
    for (int attempt = 0; attempt < 60 && ended == WAIT_TIMEOUT; ++attempt) {
      PostMessage(sheet, WM_CLOSE, 0, 0);
      ended = WaitForSingleObject(utility.hProcess, 2000);
    }
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the utility did not end";
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(utility.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(IsModuleLoaded("TVXVelarion.exe"), 0) << "the ended program is off the list";
    CloseHandle(utility.hThread);
    CloseHandle(utility.hProcess);
    win32::JoinThreads();
    ui::ResetWindowSystem();
    net::ResetSockets();
    net::DetachNetwork(machine());
  }
}

}  // namespace
}  // namespace velarion::tvxusbvw
