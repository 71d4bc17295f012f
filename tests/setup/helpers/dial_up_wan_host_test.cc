// The dial-up entry made on the WAN driver's own TAPI line: the remote access service of the
// process lists the line as the WAN host's driver reports it in its device caps, and a call on
// the entry brings PPP up with the far end's peer through that line.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/setup/ras.h"
#include "platform/setup/shell_namespace.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "setup/helpers/tvxinst.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

// The fixture runs the WAN stack with its TAPI lines and a PPP peer, then puts the RAS and shell
// modules on top. The tests plug and unplug the adapter themselves, so each starts with no line to
// list.
class DialUpOnTheWanHostTest : public WanStackTest {
 protected:
  void SetUp() override {
    // Both options are set before the base SetUp runs, so that whatever it builds from options_
    // already has the lines and the peer.
    options_.dial_up_lines = true;
    options_.ppp_peer = true;
    WanStackTest::SetUp();
    ras::InstallRasModule();
    shell::InstallShell();
  }
  void TearDown() override {
    // The stack goes down first, while the RAS and module state it ran with still stands. That
    // state is then reset so that no entry, device or connection reaches the next test.
    WanStackTest::TearDown();
    ras::ResetRas();
    win32::ResetModules();
  }
  // Writes the same settings under the NT and the 9X section, so the device asked for does not
  // depend on which of the two is read.
  void WriteIni(const std::string& device) {
    std::string text = "[RASSettingNT]\r\nDevice=" + device +
                       "\r\nDeviceType=ISDN\r\nPhoneNumber=0101\r\nConnectionName=Velarion DSL\r\nShortcutName=Velarion DSL\r\n";
    // The first CRLF ends the "[RASSettingNT]" header, so the substring is that line break and the
    // five keys after it. The right side is built in full before it is appended, so reading text
    // here is sound.
    text += "[RASSetting9X]" + text.substr(text.find("\r\n"));
    // "wb" empties an earlier file, so a second call replaces the device, and binary mode keeps
    // the CRLFs as written.
    std::FILE* file = win32::CrtOpen("C:\\dialup.ini", "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
};

TEST_F(DialUpOnTheWanHostTest, TheEntryIsMadeOnTheDriversOwnTapiLine) {
  EXPECT_TRUE(ras::ListDevices().empty()) << "no adapter, no line";
  Plug();
  auto devices = ras::ListDevices();
  // An ASSERT, as the next lines index devices[0].
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].type, "ISDN");
  EXPECT_EQ(devices[0].name, "USBADSL-Line0");

  WriteIni("USBADSL-Line0");
  ASSERT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), TRUE);
  auto book = ras::ReadPhoneBook();
  ASSERT_TRUE(book);
  ASSERT_EQ(book->size(), 1u);
  EXPECT_EQ((*book)[0].name, "Velarion DSL");
  EXPECT_EQ((*book)[0].device_type, "ISDN");
  EXPECT_EQ((*book)[0].device_name, "USBADSL-Line0");

  // Only the device differs from the call that succeeded, so the refusal can come from nothing
  // else in the settings.
  WriteIni("USBADSL-Line1");
  EXPECT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), FALSE) << "the driver has one line";
  Unplug();
  EXPECT_TRUE(ras::ListDevices().empty()) << "the line goes with the adapter";
}

// The record starts zeroed because std::string::copy writes no NUL. At most RAS_MaxEntryName
// characters are copied into an array one longer, so even a cut name stays terminated.
RASDIALPARAMSA DialParams(const std::string& entry) {
  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  entry.copy(params.szEntryName, RAS_MaxEntryName);
  return params;
}

TEST_F(DialUpOnTheWanHostTest, ACallOnTheEntryBringsPppUpWithTheFarEndsPeerUntilItIsHungUp) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  WriteIni("USBADSL-Line0");
  ASSERT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), TRUE);
  // Counted after the entry is made and before the dial, so the comparison after the hang-up
  // covers the call alone.
  std::size_t handles_before = machine().handles().size();

  RASDIALPARAMSA params = DialParams("velarion dsl");  // the phone book's names are in any case
  HRASCONN connection = nullptr;
  // With no notifier RasDialA is synchronous: it returns once the call is up or has failed, so the
  // state can be checked at once without waiting.
  ASSERT_EQ(RasDialA(nullptr, nullptr, &params, 0, nullptr, &connection), 0u);
  ASSERT_NE(connection, nullptr);
  // The far end's own LCP says it is open: the call went over the driver's line, not around it.
  EXPECT_TRUE(world().ppp().opened());
  EXPECT_EQ(tapi().call_state(), static_cast<ULONG>(LINECALLSTATE_CONNECTED));
  RASCONNSTATUSA status{};
  status.dwSize = sizeof status;
  ASSERT_EQ(RasGetConnectStatusA(connection, &status), 0u);
  EXPECT_EQ(status.rasconnstate, RASCS_Connected);
  EXPECT_STREQ(status.szDeviceType, "ISDN");
  EXPECT_STREQ(status.szDeviceName, "USBADSL-Line0");
  // The first call still holds the only line, so a second dial of the same entry must fail and
  // hand out no connection.
  HRASCONN second = nullptr;
  EXPECT_EQ(RasDialA(nullptr, nullptr, &params, 0, nullptr, &second), ERROR_PORT_ALREADY_OPEN);
  EXPECT_EQ(second, nullptr);

  ASSERT_EQ(RasHangUpA(connection), 0u);
  EXPECT_FALSE(world().CallLink().has_value()) << "the link went down with the call";
  EXPECT_EQ(tapi().ht_line(), 0u) << "the line is closed";
  EXPECT_EQ(RasGetConnectStatusA(connection, &status), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The first hang-up ended the handle, so a repeated one is an error and not a silent success.
  EXPECT_EQ(RasHangUpA(connection), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ras::OpenConnections(), 0u);
  EXPECT_EQ(machine().handles().size(), handles_before) << "the line's, call's and connection's handles went back";

  // The line can be dialled again after the hang-up.
  ASSERT_EQ(RasDialA(nullptr, nullptr, &params, 0, nullptr, &connection), 0u);
  ASSERT_EQ(RasHangUpA(connection), 0u);
}

TEST_F(DialUpOnTheWanHostTest, ACallThatCannotBeMadeFailsWithItsRasErrorAndLeavesNoConnection) {
  Plug();
  ASSERT_TRUE(WaitForShowtime());
  WriteIni("USBADSL-Line0");
  ASSERT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), TRUE);
  // An entry on a device that was there once and is gone, and one on a device no line dials.
  ras::PhoneBookEntry gone{"Gone", 0, 0, 0, "", "1", 0, 0, "ISDN", "USBADSL-Line7"};
  // This device is in the RAS list but has no TAPI line behind it. The dial therefore gets past
  // the device lookup and fails with ERROR_PORT_NOT_AVAILABLE, where "Gone" already fails with
  // ERROR_DEVICE_DOES_NOT_EXIST.
  ras::AddDevice({"modem", "Hand-added"});
  ras::PhoneBookEntry hand{"Hand", 0, 0, 0, "", "1", 0, 0, "modem", "Hand-added"};
  auto book = ras::ReadPhoneBook();
  ASSERT_TRUE(book);
  book->push_back(gone);
  book->push_back(hand);
  // The book is written directly, with the good entry kept in it, since CreateDUNConnection
  // refuses a device that is not listed. The temporary stream closes at the end of the statement,
  // so the file is complete before the first dial.
  std::ofstream(machine().root() / ras::kPhoneBookFile, std::ios::binary) << ras::FormatPhoneBook(*book);

  struct Case {
    const char* what;
    RASDIALPARAMSA params;
    // Kept apart from params because DialParams always fills in the true size; the loop puts this
    // one over it.
    DWORD size;
    LPCSTR phone_book;
    DWORD error;
  };
  RASDIALPARAMSA unterminated = DialParams("Velarion DSL");
  // Fills the whole array, its last byte included, so no NUL is left in the name.
  std::memset(unterminated.szEntryName, 'A', sizeof unterminated.szEntryName);
  const Case cases[] = {
      {"an entry no phone book holds", DialParams("Nobody"), sizeof(RASDIALPARAMSA), nullptr,
       ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
      {"an entry on a missing device", DialParams("Gone"), sizeof(RASDIALPARAMSA), nullptr, ERROR_DEVICE_DOES_NOT_EXIST},
      {"an entry on a device no line dials", DialParams("Hand"), sizeof(RASDIALPARAMSA), nullptr,
       ERROR_PORT_NOT_AVAILABLE},
      {"a record of another size", DialParams("Velarion DSL"), 1000, nullptr, ERROR_INVALID_SIZE},
      {"a name without its NUL", unterminated, sizeof(RASDIALPARAMSA), nullptr, ERROR_INVALID_PARAMETER},
      {"another phone book", DialParams("Velarion DSL"), sizeof(RASDIALPARAMSA), "C:\\other.pbk",
       ERROR_CANNOT_OPEN_PHONEBOOK},
  };
  for (const Case& c : cases) {
    RASDIALPARAMSA params = c.params;
    params.dwSize = c.size;
    // Starts as a non-null value, so the null check below passes only if RasDialA clears the
    // handle itself on failure.
    HRASCONN connection = reinterpret_cast<HRASCONN>(1);
    EXPECT_EQ(RasDialA(nullptr, c.phone_book, &params, 0, nullptr, &connection), c.error) << c.what;
    EXPECT_EQ(connection, nullptr) << c.what;
  }
  EXPECT_EQ(ras::OpenConnections(), 0u);
  EXPECT_EQ(tapi().ht_line(), 0u) << "no failed dial left the line open";

  // The line is there but the modem leaves before the call: it cannot connect.
  Unplug();
  RASDIALPARAMSA params = DialParams("Velarion DSL");
  HRASCONN connection = nullptr;
  // The entry outlives the adapter in the phone book, so this dial finds its name and fails on the
  // device, as the "Gone" entry did.
  EXPECT_EQ(RasDialA(nullptr, nullptr, &params, 0, nullptr, &connection), ERROR_DEVICE_DOES_NOT_EXIST);
}

}  // namespace
}  // namespace velarion::testing
