/*
 * Checks the adapter reader, which gets interfaces and addresses through the SNMP agent and
 * reports how many adapters it found and what they are called. Each test fills a simulated network
 * and then calls GetAllNICsCount for the number, CheckNicEx for the number plus a text of
 * descriptions that each end in "[;]", or QueryNicRecords for the raw records. The text follows
 * the order of the address table, not the order in which interfaces were added. The last test puts
 * its own agent in place of the system's to change the type of the index values on their way to
 * the reader.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/net/snmp.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/modules.h"
#include "setup/helpers/adapter_check.h"
#include "setup/helpers/tvxnicvw.h"
#include "tests/utility/diag/diag_test.h"
#include "utility/diag/nic_table.h"

namespace velarion::testing {
namespace {

const std::vector<std::uint8_t> kMac = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};

// The type is the interface type of the SNMP interface table: 6 is Ethernet, 23 a PPP link and 24
// the software loopback.
net::InterfaceRecord Adapter(std::uint32_t index, std::string description, std::vector<std::uint8_t> physical = kMac,
                             std::uint32_t type = 6) {
  return NetworkInterface(index, type, std::move(description), std::move(physical));
}

// The number becomes the last byte, so adapters numbered below 256 get different hardware
// addresses.
std::vector<std::uint8_t> Mac(int n) { return {0x00, 0x0A, 0xE6, 0x00, 0x01, static_cast<std::uint8_t>(n)}; }

class AdapterCheckTest : public DiagTest {
 protected:
  void AddLoopback() {
    network().AddInterface(Adapter(1, "MS TCP Loopback interface", {}, 24));
    network().AddAddress({0x7F000001, 0xFF000000, 1});
  }
  // An Ethernet adapter with one address of its own.
  void AddEthernet(std::uint32_t index, std::string description) {
    network().AddInterface(Adapter(index, std::move(description), Mac(static_cast<int>(index))));
    // The index is added to the address: interface 2 gets 192.168.0.2. The third value ties the
    // address to its interface.
    network().AddAddress({0xC0A80000 + index, 0xFFFFFF00, index});
  }
  static void MakeTcpipKey() {
    HKEY key = nullptr;
    // ASSERT_EQ leaves just this helper when it fails, not the calling test, which would run on
    // without the key.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static bool AgentLoaded() {
    auto history = win32::LoadHistory();
    return std::any_of(history.begin(), history.end(), [](const std::string& path) {
      // The history holds paths, so the name is searched for inside them and a folder in front
      // does no harm.
      return path.find("inetmib1.dll") != std::string::npos;
    });
  }
};

TEST_F(AdapterCheckTest, AnAdapterAndTheLoopbackGiveOneDescription) {
  AddLoopback();
  AddEthernet(2, "Fast Ethernet Adapter");
  EXPECT_EQ(GetAllNICsCount(0), 1);
  // The preset text shows that the descriptions start at the front of the buffer and are not
  // appended to what it held.
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = "left";
  EXPECT_EQ(CheckNicEx(out), 1);
  EXPECT_STREQ(out, "Fast Ethernet Adapter[;]");
}

TEST_F(AdapterCheckTest, FlagsKeepDialUpAndAddresslessInterfaces) {
  AddLoopback();
  AddEthernet(2, "Ethernet");
  network().AddInterface(Adapter(3, "WAN (PPP/SLIP) Interface", {'D', 'E', 'S', 'T', 0, 0}, 23));
  struct Case {
    int flags;
    int count;
  };
  // The flags act as separate bits: 2 and 4 each bring one more interface, 6 brings both, and 1
  // changes nothing on this network. CheckNicEx below gives the same number as flags 0.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{6, 3}}) {
    EXPECT_EQ(GetAllNICsCount(c.flags), c.count) << "flags " << c.flags;
  }
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = {};
  EXPECT_EQ(CheckNicEx(out), 1);
  EXPECT_STREQ(out, "Ethernet[;]");
}

TEST_F(AdapterCheckTest, TwelveAdaptersAreReadIntoTheLargerBuffer) {
  AddLoopback();
  std::string expected;
  for (std::uint32_t i = 2; i <= 13; ++i) {
    std::string name = "Adapter " + std::to_string(i);
    AddEthernet(i, name);
    expected += name + "[;]";
  }
  // A null buffer asks for the size in bytes: 12 records of 92 bytes are 1104. The sizes below are
  // 920 for ten records, which is too small, and 1196 for thirteen, which leaves one spare.
  EXPECT_EQ(tvxnicvw::QueryNicRecords(1, nullptr, 0), 1104);
  std::vector<NicRecord> records(13);
  EXPECT_EQ(tvxnicvw::QueryNicRecords(1, records.data(), 920), 1104);
  // The vector starts zeroed, so an empty first description means that not even the ten records
  // that would have fitted were copied.
  EXPECT_EQ(records[0].description[0], '\0') << "a buffer too small for every record is left alone";
  EXPECT_EQ(tvxnicvw::QueryNicRecords(1, records.data(), 1196), 1104);
  EXPECT_STREQ(records[11].description, "Adapter 13");
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = {};
  EXPECT_EQ(CheckNicEx(out), 12);
  EXPECT_EQ(out, expected);
}

TEST_F(AdapterCheckTest, AppendingStopsAtTheDocumentedSizeButTheCountDoesNot) {
  AddLoopback();
  std::string expected;
  for (std::uint32_t i = 2; i <= 12; ++i) {
    std::string name = "Adapter " + std::to_string(i) + " ";
    // Padding to 63 characters makes each entry 66 long with its separator. Ten entries take 660
    // characters plus the terminator, 661 in all, so the eleventh is counted but not appended.
    name.resize(63, static_cast<char>('a' + i));
    AddEthernet(i, name);
    if (i <= 11) expected += name + "[;]";
  }
  // The extra 64 bytes lie behind the size the callee may use, and the Z fill reveals a write into
  // them.
  std::vector<char> out(TVXNICVW_CHECK_NIC_EX_OUT_SIZE + 64, 'Z');
  EXPECT_EQ(CheckNicEx(out.data()), 11);
  EXPECT_EQ(std::string(out.data()), expected);
  EXPECT_EQ(expected.size() + 1, 661u);
  EXPECT_TRUE(std::all_of(out.begin() + 661, out.end(), [](char c) { return c == 'Z'; }))
      << "a byte past 661 was written";
}

// An empty description adds no separator either, so the number of "[;]" in the text can be lower
// than the returned count.
TEST_F(AdapterCheckTest, AnEmptyDescriptionIsCountedAndAddsNothing) {
  AddLoopback();
  AddEthernet(2, "");
  AddEthernet(3, "Second");
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = {};
  EXPECT_EQ(CheckNicEx(out), 2);
  EXPECT_STREQ(out, "Second[;]");
}

TEST_F(AdapterCheckTest, AnOrphanAddressPairsWithTheInterfaceNoAddressNames) {
  AddLoopback();
  AddEthernet(2, "Named");
  network().AddInterface(Adapter(7, "Unnamed", Mac(7)));
  // This address names interface 9, which does not exist, while interface 7 has no address naming
  // it; the reader puts the two together.
  network().AddAddress({0x0A000009, 0xFF000000, 9});
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = {};
  EXPECT_EQ(CheckNicEx(out), 2);
  EXPECT_STREQ(out, "Unnamed[;]Named[;]") << "the addresses come in their table's order: 10.0.0.9 first";
}

TEST_F(AdapterCheckTest, NoAdaptersLeaveTheOutputAlone) {
  AddLoopback();
  EXPECT_EQ(GetAllNICsCount(0), 0);
  // With a count of 0 the buffer is not even cleared, so a caller must look at the result before
  // reading the text.
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = "left";
  EXPECT_EQ(CheckNicEx(out), 0);
  EXPECT_STREQ(out, "left");
}

// A reader that cannot start gives -1, distinct from the 0 of a machine without adapters, and
// leaves the text alone. The three cases fail at different points: no agent, an agent that refuses
// to initialise, and sockets that do not start.
TEST_F(AdapterCheckTest, AReaderThatCannotStartGivesMinusOne) {
  struct Case {
    const char* what;
    net::NetworkSwitches switches;
    int startup_error;
  };
  net::NetworkSwitches no_agent;
  no_agent.snmp_agent = false;
  net::NetworkSwitches init_fails;
  init_fails.snmp_init_fails = true;
  for (const Case& c : {Case{"no agent", no_agent, 0}, Case{"agent initialisation fails", init_fails, 0},
                        Case{"sockets do not start", {}, WSASYSNOTREADY}}) {
    Install(c.switches);
    net::FailStartup(c.startup_error);
    AddEthernet(2, "Ethernet");
    char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = "left";
    EXPECT_EQ(GetAllNICsCount(0), -1) << c.what;
    EXPECT_EQ(CheckNicEx(out), -1) << c.what;
    EXPECT_STREQ(out, "left") << c.what;
    // The forced error is switched off again before the next case. The count of 0 then shows that
    // start-ups were balanced by clean-ups on the failing paths too.
    net::FailStartup(0);
    EXPECT_EQ(net::StartupCount(), 0) << c.what << ": a start-up was left running";
  }
}

TEST_F(AdapterCheckTest, Windows2000WithoutTcpipFailsBeforeTheAgentIsLoaded) {
  RebootAs(core::OsVersion::Win2000);
  Install({});
  AddLoopback();
  AddEthernet(2, "Ethernet");
  char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = "left";
  EXPECT_EQ(CheckNicEx(out), -1);
  EXPECT_STREQ(out, "left");
  // This must be asked before the key is made, since the successful call that follows needs the
  // agent.
  EXPECT_FALSE(AgentLoaded()) << "the agent was loaded before the system check";
  MakeTcpipKey();
  EXPECT_EQ(CheckNicEx(out), 1);
  EXPECT_STREQ(out, "Ethernet[;]");

  RebootAs(core::OsVersion::WinXP);
  Install({});
  AddEthernet(2, "Ethernet");
  EXPECT_EQ(CheckNicEx(out), 1) << "XP (5.1) needs no TCP/IP key";
}

// An agent that hands the index columns' values out in another type: the system's agent
// forwards every request, and the test rewrites the answers.
enum class IndexForm { Integer, Octets4, Octets2, Counter };
// The agent's query function has no parameter for test data, so the wanted forms are passed to it
// through these two globals.
IndexForm g_interface_index_form = IndexForm::Integer;
IndexForm g_address_index_form = IndexForm::Integer;

// The name must be longer than the column, because an answer carries the row's instance numbers
// behind the column's own identifier.
bool InColumn(const AsnObjectIdentifier& name, std::initializer_list<UINT> column) {
  return name.ids != nullptr && name.idLength > column.size() &&
         std::equal(column.begin(), column.end(), name.ids);
}

void Rewrite(AsnAny& value, IndexForm form) {
  if (value.asnType != ASN_INTEGER) return;
  DWORD number = value.asnValue.unsigned32;
  switch (form) {
    case IndexForm::Integer:
      return;
    case IndexForm::Counter:
      value.asnType = ASN_COUNTER32;
      // The 32-bit number stays where it is in the value; just the type tag changes.
      return;
    case IndexForm::Octets4:
    case IndexForm::Octets2: {
      UINT length = form == IndexForm::Octets4 ? 4 : 2;
      auto* stream = static_cast<BYTE*>(GlobalAlloc(GPTR, length));
      BYTE bytes[4] = {static_cast<BYTE>(number >> 24), static_cast<BYTE>(number >> 16),
                       static_cast<BYTE>(number >> 8), static_cast<BYTE>(number)};
      // The bytes are in high-to-low order and the copy takes the last ones: 0x0102 becomes 00 00
      // 01 02, or 01 02 in the two-byte form.
      std::memcpy(stream, bytes + (4 - length), length);
      value.asnType = ASN_OCTETSTRING;
      // TRUE marks the stream as allocated, so whoever frees the binding must free it as well. The
      // block count at the end of the test depends on that.
      value.asnValue.string = {stream, length, TRUE};
      return;
    }
  }
}

BOOL RewritingQuery(BYTE request_type, SnmpVarBindList* bindings, AsnInteger32* error_status,
                    AsnInteger32* error_index) {
  // The system's agent answers first, because the bindings hold the names and values of the found
  // rows only afterwards; a failed query is passed on unchanged.
  BOOL answered = SnmpExtensionQuery(request_type, bindings, error_status, error_index);
  for (UINT i = 0; answered && i < bindings->len; ++i) {
    SnmpVarBind& binding = bindings->list[i];
    // This column is the interface table's own index; the one below is the address table's
    // reference to an interface. They are changed independently, so a test can make the two tables
    // disagree in type.
    if (InColumn(binding.name, {1, 3, 6, 1, 2, 1, 2, 2, 1, 1})) Rewrite(binding.value, g_interface_index_form);
    if (InColumn(binding.name, {1, 3, 6, 1, 2, 1, 4, 20, 1, 2})) Rewrite(binding.value, g_address_index_form);
  }
  return answered;
}

TEST_F(AdapterCheckTest, AnIndexOfAnotherTypeIsReadFromItsFourBytes) {
  win32::ModuleDefinition agent;
  agent.name = "inetmib1.dll";
  agent.exports = {
      {"SnmpExtensionInit", reinterpret_cast<FARPROC>(&SnmpExtensionInit)},
      {"SnmpExtensionInitEx", reinterpret_cast<FARPROC>(&SnmpExtensionInitEx)},
      {"SnmpExtensionQuery", reinterpret_cast<FARPROC>(&RewritingQuery)},
      {"SnmpExtensionTrap", reinterpret_cast<FARPROC>(&SnmpExtensionTrap)},
  };
  // The module takes the system agent's file name, so it has to be registered before the first
  // CheckNicEx looks for the agent. Its other three exports are the system's own functions.
  win32::RegisterModule(std::move(agent));
  // Walked as 2, 3, 0x0102; the addresses as .3 (of 2) and .9 (of 0x0102). An index read
  // wrongly (the value's pointer, or its bytes the other way round) names no interface, and
  // the address is then paired as an orphan with "Spare", which no address names.
  network().AddInterface(Adapter(0x0102, "Ethernet", Mac(2)));
  network().AddAddress({0xC0A80009, 0xFFFFFF00, 0x0102});
  network().AddInterface(Adapter(2, "Other", Mac(3)));
  network().AddAddress({0xC0A80003, 0xFFFFFF00, 2});
  network().AddInterface(Adapter(3, "Spare", Mac(4)));
  struct Case {
    IndexForm interface_form;
    IndexForm address_form;
    // The count is 3 because Spare is an adapter too, but no address leads to it and its
    // description stays out of the text. When the address rows are passed over, the count is still
    // 3 and the text is cleared to an empty string.
    int count;
    const char* out;
  };
  const Case cases[] = {
      {IndexForm::Integer, IndexForm::Integer, 3, "Other[;]Ethernet[;]"},
      {IndexForm::Octets4, IndexForm::Octets4, 3, "Other[;]Ethernet[;]"},
      {IndexForm::Octets4, IndexForm::Integer, 3, "Other[;]Ethernet[;]"},
      {IndexForm::Integer, IndexForm::Octets4, 3, "Other[;]Ethernet[;]"},
      {IndexForm::Counter, IndexForm::Counter, 3, "Other[;]Ethernet[;]"},
      {IndexForm::Counter, IndexForm::Octets4, 3, "Other[;]Ethernet[;]"},
      // Two bytes carry no index: the interface rows are passed over, or the addresses are.
      {IndexForm::Octets2, IndexForm::Integer, 0, "left"},
      {IndexForm::Integer, IndexForm::Octets2, 3, ""},
  };
  // Taken before the first query, so that the octet strings allocated by Rewrite must all have
  // been released by the end of the loop.
  std::size_t blocks_before = win32::LiveGlobalBlocks();
  for (const Case& c : cases) {
    g_interface_index_form = c.interface_form;
    g_address_index_form = c.address_form;
    char out[TVXNICVW_CHECK_NIC_EX_OUT_SIZE] = "left";
    EXPECT_EQ(CheckNicEx(out), c.count) << static_cast<int>(c.interface_form) << "/" << static_cast<int>(c.address_form);
    EXPECT_STREQ(out, c.out) << static_cast<int>(c.interface_form) << "/" << static_cast<int>(c.address_form);
  }
  // The globals outlive the test, so they are put back to the form that changes nothing.
  g_interface_index_form = g_address_index_form = IndexForm::Integer;
  EXPECT_EQ(win32::LiveGlobalBlocks(), blocks_before);
}

}  // namespace
}  // namespace velarion::testing
