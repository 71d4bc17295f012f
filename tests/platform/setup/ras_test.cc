/*
 * Exercises the RAS calls for listing devices and for storing and deleting phone book entries,
 * together with the text format the phone book is kept in. Entries go in through
 * RasSetEntryPropertiesA, land in a file under the test's root and come back through
 * ras::ReadPhoneBook. An entry is accepted only for a device that is present, so the tests add one
 * first. The parser and formatter are also tried alone, without a machine. Module, device and
 * switch settings outlive a single call, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/setup/ras.h"
#include "platform/win32/modules.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

class RasTest : public MachineTest {
 protected:
  // The module list is emptied before the RAS module is installed, since clearing it afterwards
  // would take the module out again.
  void SetUp() override {
    MachineTest::SetUp();
    win32::ResetModules();
    ras::ResetRas();
    ras::InstallRasModule();
  }
  void TearDown() override {
    ras::ResetRas();
    win32::ResetModules();
    MachineTest::TearDown();
  }
  std::filesystem::path PhoneBookFile() { return root() / ras::kPhoneBookFile; }
  // Reads in binary mode so that line ends compare byte for byte; a missing file gives an empty
  // string.
  std::string PhoneBookText() {
    std::ifstream in(PhoneBookFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Builds an entry that is stored when its device exists. Zeroing it first leaves every field not
// set here empty, and dwSize must be the structure's full size or the call refuses it. The strings
// are copied unchecked, so arguments must fit their fields.
RASENTRYA Entry(const char* type, const char* name, const char* number = "0101") {
  RASENTRYA entry{};
  entry.dwSize = sizeof entry;
  entry.dwfOptions = 0x05000118;
  entry.dwCountryID = 1;
  entry.dwCountryCode = 1;
  std::strcpy(entry.szAreaCode, "111");
  std::strcpy(entry.szLocalPhoneNumber, number);
  entry.dwfNetProtocols = RASNP_Ip;
  entry.dwFramingProtocol = RASFP_Ppp;
  std::strcpy(entry.szDeviceType, type);
  std::strcpy(entry.szDeviceName, name);
  return entry;
}

// The modem is added first, yet the device from the line source is listed ahead of it. A null
// buffer asks for the size needed: two devices of 152 bytes each make 304.
TEST_F(RasTest, DevicesAreListedLinesFirstWithTheSizeQuery) {
  ras::AddDevice({"modem", "Standard Modem"});
  ras::SetLineSource([] { return std::vector<ras::Device>{{"ISDN", "USBADSL-Line0"}}; });
  DWORD bytes = 0, count = 0;
  EXPECT_EQ(RasEnumDevicesA(nullptr, &bytes, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 2 * 152u);
  EXPECT_EQ(count, 2u);

  std::vector<RASDEVINFOA> devices(3);
  // Filling the buffer with a known byte shows later which records the call wrote and which it
  // left alone.
  std::memset(devices.data(), 0x5A, devices.size() * sizeof devices[0]);
  devices[0].dwSize = 151;
  DWORD room = 3 * 152;
  EXPECT_EQ(RasEnumDevicesA(devices.data(), &room, &count), ERROR_INVALID_SIZE);
  devices[0].dwSize = sizeof(RASDEVINFOA);
  // Room for one record of two: the call copies no partial list but reports the 304 bytes it
  // needs.
  room = 152;
  EXPECT_EQ(RasEnumDevicesA(devices.data(), &room, &count), ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(room, 2 * 152u);
  EXPECT_EQ(devices[0].szDeviceType[0], 0x5A) << "a buffer too small is left alone";
  // Here there is room for three records, and on success the byte count comes back as the 304
  // used, not the 456 offered.
  room = 3 * 152;
  ASSERT_EQ(RasEnumDevicesA(devices.data(), &room, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(room, 2 * 152u);
  EXPECT_STREQ(devices[0].szDeviceType, "ISDN");
  EXPECT_STREQ(devices[0].szDeviceName, "USBADSL-Line0");
  EXPECT_EQ(devices[1].dwSize, 152u);
  EXPECT_STREQ(devices[1].szDeviceName, "Standard Modem");
  EXPECT_EQ(devices[2].szDeviceType[0], 0x5A) << "past the devices nothing is written";

  // Without the line source only the device added by hand remains.
  ras::SetLineSource(nullptr);
  EXPECT_EQ(ras::ListDevices().size(), 1u);
  EXPECT_EQ(RasEnumDevicesA(nullptr, nullptr, &count), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(RasTest, AnEntryIsStoredReplacedAndDeleted) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  // The device is named in another case than it was added with, and the entry is still accepted.
  RASENTRYA entry = Entry("isdn", "usbadsl-line0");
  ASSERT_EQ(RasSetEntryPropertiesA(nullptr, "DSL Connection", &entry, sizeof entry, nullptr, 0), 0u);
  auto book = ras::ReadPhoneBook();
  ASSERT_TRUE(book);
  ASSERT_EQ(book->size(), 1u);
  // The entry keeps the caller's spelling of the device, "isdn" and "usbadsl-line0", not that of
  // the device list. The 4 and 1 are RASNP_Ip and RASFP_Ppp.
  ras::PhoneBookEntry expected{"DSL Connection", 0x05000118, 1, 1, "111", "0101", 4, 1, "isdn", "usbadsl-line0"};
  EXPECT_EQ((*book)[0], expected);
  EXPECT_NE(PhoneBookText().find("[DSL Connection]\n"), std::string::npos);

  // Storing under "dsl connection" must replace the first entry rather than add one, so after
  // "Other" the book holds two entries, not three.
  entry = Entry("ISDN", "USBADSL-Line0", "0202");
  ASSERT_EQ(RasSetEntryPropertiesA(nullptr, "dsl connection", &entry, sizeof entry, nullptr, 0), 0u);
  RASENTRYA other = Entry("ISDN", "USBADSL-Line0");
  ASSERT_EQ(RasSetEntryPropertiesA(nullptr, "Other", &other, sizeof other, nullptr, 0), 0u);
  book = ras::ReadPhoneBook();
  ASSERT_EQ(book->size(), 2u);
  EXPECT_EQ((*book)[0].local_phone_number, "0202") << "an entry of the same name in any case is replaced";

  EXPECT_EQ(RasDeleteEntryA(nullptr, "DSL CONNECTION"), 0u);
  // The first delete already matched this entry in another case, so the second finds none.
  EXPECT_EQ(RasDeleteEntryA(nullptr, "DSL Connection"), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  book = ras::ReadPhoneBook();
  ASSERT_EQ(book->size(), 1u);
  EXPECT_EQ((*book)[0].name, "Other");
}

// Each row changes one argument or one field of a call that would otherwise store, so the error
// returned belongs to that change alone. The file must still be absent after every row, which
// shows that checking comes before writing.
TEST_F(RasTest, RefusalsWriteNothing) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  RASENTRYA good = Entry("ISDN", "USBADSL-Line0");
  RASENTRYA small = good;
  small.dwSize = 1767;
  RASENTRYA other_device = Entry("ISDN", "USBADSL-Line1");
  RASENTRYA other_type = Entry("modem", "USBADSL-Line0");
  RASENTRYA unterminated = good;
  // Fills the whole array, its last byte included, so no NUL is left to end the string.
  std::memset(unterminated.szAreaCode, '1', sizeof unterminated.szAreaCode);
  // Written out as it is, this number would end its line and begin a new section in the phone book
  // text.
  RASENTRYA control = Entry("ISDN", "USBADSL-Line0", "01\n[x]");
  std::string long_name(257, 'n');
  struct Case {
    const char* what;
    const char* book;
    const char* name;
    const RASENTRYA* entry;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {"a phone book named", "C:\\other.pbk", "DSL", &good, 1768, ERROR_CANNOT_OPEN_PHONEBOOK},
      {"no name", nullptr, nullptr, &good, 1768, static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
      {"an empty name", nullptr, "", &good, 1768, static_cast<DWORD>(ERROR_INVALID_NAME)},
      {"a name with a dot first", nullptr, ".DSL", &good, 1768, static_cast<DWORD>(ERROR_INVALID_NAME)},
      {"a name with a bracket", nullptr, "DSL]", &good, 1768, static_cast<DWORD>(ERROR_INVALID_NAME)},
      {"a name with a line end", nullptr, "DSL\nx", &good, 1768, static_cast<DWORD>(ERROR_INVALID_NAME)},
      {"a name of 257", nullptr, long_name.c_str(), &good, 1768, static_cast<DWORD>(ERROR_INVALID_NAME)},
      {"a size of 1767", nullptr, "DSL", &good, 1767, ERROR_INVALID_SIZE},
      {"a dwSize of 1767", nullptr, "DSL", &small, 1768, ERROR_INVALID_SIZE},
      {"another device", nullptr, "DSL", &other_device, 1768, ERROR_DEVICE_DOES_NOT_EXIST},
      {"another type", nullptr, "DSL", &other_type, 1768, ERROR_DEVICE_DOES_NOT_EXIST},
      {"a field without its NUL", nullptr, "DSL", &unterminated, 1768, static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
      {"a control character", nullptr, "DSL", &control, 1768, static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RasSetEntryPropertiesA(c.book, c.name, c.entry, c.size, nullptr, 0), c.error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(PhoneBookFile())) << c.what;
  }
  // Device information is refused even when the entry itself is good.
  BYTE info[4] = {};
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "DSL", &good, 1768, info, 4), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Installing the module again with this switch makes a good call fail with the chosen code,
  // which lets a test act out a failing write.
  ras::RasSwitches refusing;
  refusing.set_entry_error = ERROR_CANNOT_WRITE_PHONEBOOK;
  ras::InstallRasModule(refusing);
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "DSL", &good, 1768, nullptr, 0), ERROR_CANNOT_WRITE_PHONEBOOK);
  EXPECT_FALSE(std::filesystem::exists(PhoneBookFile()));
}

TEST_F(RasTest, ADamagedPhoneBookIsLeftAsItWas) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  // The number lacks the 0x the format requires, so the whole book is unreadable. Both storing and
  // deleting must then stop before rewriting it, or the text already there would be lost.
  const std::string damaged = "[DSL]\nOptions=5\n";
  { std::ofstream(PhoneBookFile(), std::ios::binary) << damaged; }
  RASENTRYA entry = Entry("ISDN", "USBADSL-Line0");
  EXPECT_EQ(RasSetEntryPropertiesA(nullptr, "DSL", &entry, sizeof entry, nullptr, 0), ERROR_CANNOT_OPEN_PHONEBOOK);
  EXPECT_EQ(RasDeleteEntryA(nullptr, "DSL"), ERROR_CANNOT_OPEN_PHONEBOOK);
  EXPECT_EQ(PhoneBookText(), damaged);
  EXPECT_FALSE(ras::ReadPhoneBook());
}

// A text is either read whole or refused whole; no entry is returned from a text with a bad line.
// Both kinds of line end, comments, blank lines, entries without keys and empty string values are
// accepted. Numbers need 0x, at least one digit and nothing after, and a key may appear once in an
// entry.
TEST(PhoneBookTest, TextsReadOrRefusedWhole) {
  struct Case {
    const char* text;
    bool read;
  };
  const Case cases[] = {
      {"", true},
      {"; comment\r\n\r\n[A]\r\nOptions=0x18\r\nAreaCode=111\r\n", true},
      {"[A]\n[B]\nDeviceName=\n", true},
      {"Options=0x18\n", false},              // a key outside an entry
      {"[A]\nOptions=18\n", false},           // a number without 0x
      {"[A]\nOptions=0x1FFFFFFFF\n", false},  // past 32 bits
      {"[A]\nOptions=0x\n", false},
      {"[A]\nOptions=0x18 \n", false},
      {"[A]\nOptions=0x18\nOptions=0x18\n", false},
      {"[A]\nColour=blue\n", false},
      {"[A]\nAreaCode=12345678901\n", false},  // eleven characters in a field of ten
      {"[A]\n[a]\n", false},                   // one name twice, in any case
      {"[A\n", false},
      {"[]\n", false},
      {"[.A]\n", false},
      {"[A]\nno equals\n", false},
      {"[A]\nAreaCode=1\x01\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ras::ParsePhoneBook(c.text).has_value(), c.read) << c.text;
  std::string many;
  // The loop includes kMaxEntries itself, which makes one entry more than the limit. The names all
  // differ, so a repeated name cannot be the cause of the refusal.
  for (std::size_t i = 0; i <= ras::kMaxEntries; ++i) many += "[E" + std::to_string(i) + "]\n";
  EXPECT_FALSE(ras::ParsePhoneBook(many)) << "more entries than a phone book holds";
}

// The second entry carries characters that have a meaning elsewhere in the format: equals signs in
// the name and the number, a semicolon and brackets in the device name. It also has the largest
// 32-bit value and an empty area code, and each must survive the trip.
TEST(PhoneBookTest, WhatIsWrittenReadsBackTheSame) {
  std::vector<ras::PhoneBookEntry> entries = {
      {"DSL Connection", 0x05000118, 1, 1, "111", "0101", 4, 1, "ISDN", "USBADSL-Line0"},
      {"Second = one", 0xFFFFFFFF, 0, 49, "", "*99#=", 0, 0, "modem", "Name; with [brackets]"},
  };
  auto read = ras::ParsePhoneBook(ras::FormatPhoneBook(entries));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, entries);
}

// A module can be present without one of its functions, or absent altogether. A caller that looks
// functions up at run time meets the first as a null from GetProcAddress and the second as a null
// from LoadLibrary.
TEST_F(RasTest, EntryPointsCanBeMissing) {
  win32::ResetModules();
  ras::RasSwitches without_delete;
  without_delete.missing_entries = {"RasDeleteEntryA"};
  ras::InstallRasModule(without_delete);
  HMODULE module = LoadLibrary(ras::kModuleName);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "RasEnumDevicesA"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "RasDeleteEntryA"), nullptr);
  // The module list is cleared again so that the module installed above cannot satisfy the next
  // LoadLibrary.
  win32::ResetModules();
  ras::RasSwitches absent;
  absent.installed = false;
  ras::InstallRasModule(absent);
  EXPECT_EQ(LoadLibrary(ras::kModuleName), nullptr);
}

}  // namespace
}  // namespace velarion::testing
