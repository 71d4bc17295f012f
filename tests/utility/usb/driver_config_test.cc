// The driver configuration object: the system it identifies, the driver's identity words, the
// adapter key search and the ATM settings written there, against the real driver.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/win32/data_exchange.h"
#include "tests/utility/usb/usb_client_test.h"

namespace velarion::testing {
namespace {

// Checks DriverConfig and the Cvl calls over it by changing what they read and comparing the
// answers. One group of tests reboots a simulated machine into different systems with no driver
// present. Another plugs in the modem and overwrites the driver's version and revision words. The
// writes tests go through the Cvl calls and then look at the registry directly, so a call's result
// code and the bytes it stored are checked separately. SetText and Stored are the direct way in
// and out of the registry.
constexpr const char* kNtClass = "System\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\";
// Both paths end in a backslash, so a test appends the four-digit subkey name directly.
constexpr const char* k9xClass = "System\\CurrentControlSet\\Services\\Class\\Net\\";

// Creates the key when it is missing. The assertions return from this helper only, so a failure
// here marks the test failed but the caller carries on.
void SetText(const std::string& path, const char* name, const std::string& text, bool terminated = true) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The byte count decides whether the terminating zero is stored: "35xyz" goes in as 6 bytes,
  // while 200 unterminated digits go in as exactly 200.
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + (terminated ? 1 : 0))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The value's type and bytes as stored; type 0 when it is missing.
std::pair<DWORD, std::string> Stored(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {0, ""};
  char data[256] = {};
  DWORD type = 0, length = sizeof data;
  // On input length is the buffer's capacity, on output the stored size. A value over 256 bytes
  // makes the query fail and is reported like a missing one.
  LONG status = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &length);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {0, ""};
  // Built from the length, so a stored terminating zero stays in the result and callers must
  // expect it.
  return {type, std::string(data, length)};
}

class DriverConfigTest : public UsbClientTest {};

// Without a kernel in the process or a kernel host, no driver answers.
class DriverConfigMachineTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    utility::ResetProcessDriverConfig();
    // Cleared here so that a test asserting no message box sees only its own.
    win32::ClearMessageBoxes();
  }
  void TearDown() override {
    utility::ResetProcessDriverConfig();
    MachineTest::TearDown();
  }
};

TEST_F(DriverConfigMachineTest, TheSystemIdentified) {
  struct Case {
    core::OsVersion os;
    int type;
  } cases[] = {{core::OsVersion::Win95, 6},  {core::OsVersion::Win98, 1},  {core::OsVersion::Win98SE, 1},
               {core::OsVersion::WinMe, 3},  {core::OsVersion::WinNT4, 4}, {core::OsVersion::Win2000, 0},
               {core::OsVersion::WinXP, 5}};
  for (const Case& c : cases) {
    Reboot(c.os);
    // Constructed after the reboot, inside the loop, so each round identifies the system now
    // running.
    DriverConfig config;
    EXPECT_EQ(config.os_type(), c.type) << static_cast<int>(c.os);
    EXPECT_EQ(config.driver_kind(), kDriverKindNone) << "no driver answered";
    EXPECT_EQ(config.GetDriverVersionString(), "Unknown");
    EXPECT_EQ(config.GetCodeVersionString(), "Unknown");
  }
  EXPECT_TRUE(win32::ShownMessageBoxes().empty());
}

TEST_F(DriverConfigTest, TheDriverIdentityWords) {
  Plug();
  ASSERT_NE(adapter(), nullptr);
  struct Version {
    ULONG word;
    const char* text;
    int kind;
  } versions[] = {{0x02020908, "2.2.9.8 ", 1}, {0x02010907, "2.1.9.7 ", 0}, {0x01030000, "1.3.0.0 ", 2},
                  {0x01040000, "1.4.0.0 ", 3}, {0, "Unknown", 3}};
  for (const Version& v : versions) {
    adapter()->Version = v.word;
    DriverConfig config;
    EXPECT_EQ(config.driver_kind(), v.kind) << std::hex << v.word;
    EXPECT_EQ(config.GetDriverVersionString(), v.text);
    // 9 is no kind in the table, so a call that succeeds without filling in the result is caught.
    DWORD type = 9;
    EXPECT_EQ(CvlReadDriverType(&type), 0);
    EXPECT_EQ(type, static_cast<DWORD>(v.kind));
  }
  struct Revision {
    USHORT word;
    const char* text;
    int major, variant;
  } revisions[] = {{0x4000, "4.0.0.0 ", 4, 0}, {0x2080, "2.0.2.0 ", 2, 2}, {0x5FFF, "5.15.3.63 ", 5, 3}};
  for (const Revision& r : revisions) {
    g_Driver.DeviceRevision = r.word;
    DriverConfig config;
    int major = -1, variant = -1;
    EXPECT_EQ(config.GetCodeVersionString(), r.text);
    EXPECT_EQ(config.GetCodeMajor(&major), kConfigSuccess);
    EXPECT_EQ(config.GetCodeVariant(&variant), kConfigSuccess);
    EXPECT_EQ(major, r.major);
    EXPECT_EQ(variant, r.variant);
    DWORD read = 9;
    EXPECT_EQ(CvlReadCodeVariant(&read), 0);
    EXPECT_EQ(read, static_cast<DWORD>(r.variant));
  }
  g_Driver.DeviceRevision = 0;
  DriverConfig config;
  int major = -1;
  EXPECT_EQ(config.GetCodeMajor(&major), kConfigRequestFailed) << "a revision of 0 is not available";
  EXPECT_EQ(config.GetCodeVersionString(), "Unknown");

  // The VC the driver runs, from its list.
  DWORD vpi = 0, vci = 0;
  ASSERT_EQ(CvlReadATMVPI(&vpi), 0);
  ASSERT_EQ(CvlReadATMVCI(&vci), 0);
  EXPECT_EQ(vpi, vc().vpi);
  EXPECT_EQ(vci, vc().vci);
  Unplug();
}

TEST_F(DriverConfigMachineTest, TheAdapterKeySearch) {
  struct Case {
    const char* name;
    core::OsVersion os;
    std::string path;
    const char* value;
    std::string text;
    // The product IDs 4470 and 447f match and 4471 does not; letter case does not matter, for the
    // ID or the marker. Subkey 0099 is still found, 0100 is not.
    bool found;
  } cases[] = {
      {"hardware id", core::OsVersion::WinXP, std::string(kNtClass) + "0003", "MatchingDeviceId", "USB\\VID_17A4&PID_4470", true},
      {"lower case", core::OsVersion::Win2000, std::string(kNtClass) + "0099", "MatchingDeviceId", "usb\\vid_17a4&pid_447f", true},
      {"marker", core::OsVersion::WinMe, std::string(k9xClass) + "0001", "1888999ADSL", "1888999adsl", true},
      {"other id", core::OsVersion::WinXP, std::string(kNtClass) + "0000", "MatchingDeviceId", "USB\\VID_17A4&PID_4471", false},
      {"subkey 0100", core::OsVersion::WinXP, std::string(kNtClass) + "0100", "MatchingDeviceId", "USB\\VID_17A4&PID_4470", false},
      {"not searched on NT 4.0", core::OsVersion::WinNT4, std::string(kNtClass) + "0000", "MatchingDeviceId", "USB\\VID_17A4&PID_4470", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reboot(c.os);
    utility::ResetProcessDriverConfig();
    SetText(c.path, c.value, c.text);
    DriverConfig config;
    EXPECT_EQ(config.FindAdapterKey(), c.found);
    EXPECT_EQ(config.adapter_key(), c.found ? c.path : "");
    // No such value was written, so a found key reads as 0, while -1 means there is no adapter key
    // to read from.
    EXPECT_EQ(config.ReadRegistryNumber("Rfc2364Vpi"), c.found ? 0 : -1);
    // A key left behind would spoil later cases: 0003 from the first would be found by the "other
    // id" case, which expects nothing.
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, c.path.c_str()), ERROR_SUCCESS);  // the machine keeps its root
  }

  // Both markers in one key: found once, that key; an unopenable key before it is skipped.
  Reboot(core::OsVersion::WinXP);
  utility::ResetProcessDriverConfig();
  std::string locked = std::string(kNtClass) + "0000";
  std::string both = std::string(kNtClass) + "0001";
  SetText(locked, "MatchingDeviceId", "USB\\VID_17A4&PID_4470");
  // The right is refused only after SetText, which itself opens the key with full access. The key
  // holds a matching ID and comes first, so finding 0001 proves it was passed over.
  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\" + locked, KEY_SET_VALUE), ERROR_SUCCESS);
  SetText(both, "MatchingDeviceId", "USB\\VID_17A4&PID_4470");
  SetText(both, "1888999ADSL", "1888999ADSL");
  // A text without its terminating zero that fills the whole read buffer is cut inside it.
  SetText(both, "Rfc2364Vci", std::string(200, '7'), false);
  DriverConfig config;
  ASSERT_TRUE(config.FindAdapterKey());
  EXPECT_EQ(config.adapter_key(), both);
  // Far more digits than 32 bits can hold give the largest signed value instead of wrapping round.
  EXPECT_EQ(config.ReadRegistryNumber("Rfc2364Vci"), 0x7FFFFFFF);
  SetText(both, "Rfc2364Vci", "35xyz");
  // The conversion stops at the first character that is not a digit.
  EXPECT_EQ(config.ReadRegistryNumber("Rfc2364Vci"), 35);
}

class DriverConfigWritesTest : public DriverConfigTest {
 protected:
  void SetUp() override {
    DriverConfigTest::SetUp();
    // The host writes the adapter's key with the modem's hardware ID, as the class installer
    // would.
    key_ = std::string(kNtClass) + "0000";
    Plug();
    ASSERT_NE(adapter(), nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp's assertion failed, and then there is no adapter to unplug.
    if (adapter() != nullptr) Unplug();
    DriverConfigTest::TearDown();
  }
  // Path below HKEY_LOCAL_MACHINE, without the root's name; SetRefusedRights needs that name put
  // in front.
  std::string key_;
};

TEST_F(DriverConfigWritesTest, SettingsWrittenAsDecimalText) {
  ASSERT_EQ(CvlWriteATMVPIVCI(8, 35), 0);
  // The explicit length keeps the zero in the expected text; a plain literal would end before it.
  EXPECT_EQ(Stored(key_, "Rfc2364Vpi"), std::make_pair(REG_SZ, std::string("8\0", 2)));
  EXPECT_EQ(Stored(key_, "Rfc2364Vci"), std::make_pair(REG_SZ, std::string("35\0", 3)));
  struct Case {
    DWORD type;
    int result;
    const char* stored;
  } cases[] = {{0, 0, "0"}, {5, 0, "1"}, {6, 0, "2"}, {3, 0, "3"}, {7, 0, "3"}, {8, 5, "3"}, {0xFFFFFFFF, 5, "3"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CvlWriteEncapsulationType(c.type), c.result) << c.type;
    EXPECT_EQ(Stored(key_, "Rfc2364Mode").second, std::string(c.stored) + '\0') << c.type;
  }
  DWORD type = 0;
  ASSERT_EQ(CvlReadEncapsulationType(&type), 0);
  EXPECT_EQ(type, 7u) << "RFC 2364 mode 3";
  SetText(key_, "Rfc2364Mode", "9");
  // Cleared so that the 8 below must come from the failing call.
  type = 0;
  EXPECT_EQ(CvlReadEncapsulationType(&type), 3) << "no mode outside 0 to 3 is reported as read";
  EXPECT_EQ(type, 8u);

  // The Ethernet-adapter driver's kind writes its own names, whatever the type's group.
  adapter()->Version = 0x02010907;
  ASSERT_EQ(CvlReadDriverType(&type), 0);
  // Type 4 has low bits 0 and is stored as "0". It reads back as 0, not 4, since this kind does
  // not add 4 to the mode as the WAN kind does when 3 reads as 7.
  ASSERT_EQ(CvlWriteEncapsulationType(4), 0);
  EXPECT_EQ(Stored(key_, "Rfc1483Mode").second, std::string("0\0", 2));
  ASSERT_EQ(CvlReadEncapsulationType(&type), 0);
  EXPECT_EQ(type, 0u);
  // No driver kind that has these settings.
  adapter()->Version = 0x01040000;
  ASSERT_EQ(CvlReadDriverType(&type), 0);
  EXPECT_EQ(CvlWriteEncapsulationType(1), 3);
  EXPECT_EQ(CvlReadEncapsulationType(&type), 6);
}

TEST_F(DriverConfigWritesTest, RefusedWritesFail) {
  // Puts known values in place while writing is still allowed, so the checks after the refusal can
  // show them unchanged.
  ASSERT_EQ(CvlWriteATMVPIVCI(1, 32), 0);
  // Only setting values is refused; Stored opens the key for reading and still works.
  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\" + key_, KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(CvlWriteATMVPIVCI(8, 35), 3);
  EXPECT_EQ(Stored(key_, "Rfc2364Vpi").second, std::string("1\0", 2));
  EXPECT_EQ(Stored(key_, "Rfc2364Vci").second, std::string("32\0", 3)) << "the VCI is not written after the VPI failed";
  EXPECT_EQ(CvlWriteEncapsulationType(1), 3);
  // The same refusal seen on the configuration object itself; writing the value already stored
  // fails too.
  EXPECT_EQ(ProcessDriverConfig().SetVPI(1), kConfigWriteFailed);
}

}  // namespace
}  // namespace velarion::testing
