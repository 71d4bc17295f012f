/*
 * Checks how a CNicTable turns a network's interfaces and addresses into rows. The row tests fill
 * a scripted network, build a table, enumerate, then read the rows through Records, in that order,
 * because the rows come from the last enumeration. An enumeration counts adapters while the rows
 * count address pairings, so the two numbers often differ. Other tests walk the agent directly,
 * make startup or allocation fail, or run the identifier and index helpers through tables of
 * cases. The host test reads the machine's own network instead.
 */
#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "tests/utility/diag/diag_test.h"
#include "utility/diag/nic_table.h"

namespace velarion::testing {
namespace {

using NicTableTest = DiagTest;

const std::vector<std::uint8_t> kMac = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};
const std::vector<std::uint8_t> kOtherMac = {0x00, 0x50, 0xBA, 0x44, 0x55, 0x66};

void AddLoopback(pcnet::ScriptedNetwork& network) {
  network.AddInterface(NetworkInterface(1, 24, "MS TCP Loopback interface", {}));
  network.AddAddress({0x7F000001, 0xFF000000, 1});
}

// Takes a reference to exactly four bytes, so a pointer or another length does not compile. The
// high byte stands first: 0x0A000002 must read 10.0.0.2.
std::string Dotted(const BYTE (&bytes)[4]) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// GetRecords writes at most capacity rows and returns how many it wrote; the vector is cut to that
// number so that blank rows are not taken for results.
std::vector<NicRecord> Records(CNicTable& table, int capacity = 16) {
  std::vector<NicRecord> records(static_cast<std::size_t>(capacity));
  records.resize(static_cast<std::size_t>(table.GetRecords(records.data(), capacity)));
  return records;
}

// Each argument of Enumerate lifts one filter: the first keeps dial-up interfaces, the second
// those with an empty physical address. interface_count ignores the filters, so it is 1 while
// Enumerate gives 0.
TEST_F(NicTableTest, LoopbackOnlyGivesNothing) {
  AddLoopback(network());
  CNicTable table;
  ASSERT_TRUE(table.initialised());
  EXPECT_EQ(table.Enumerate(false, false), 0);
  EXPECT_EQ(table.interface_count(), 1);
  EXPECT_TRUE(Records(table).empty());
  EXPECT_EQ(table.Enumerate(false, true), 1) << "the loopback's empty address is counted when kept";
  EXPECT_TRUE(Records(table).empty()) << "but no row without a physical address is written";
}

TEST_F(NicTableTest, TwoAddressesOnOneAdapterGiveTwoRows) {
  AddLoopback(network());
  network().AddInterface(NetworkInterface(2, 6, "Fast Ethernet Adapter", kMac));
  network().AddAddress({0xC0A80102, 0xFFFFFF00, 2});
  network().AddAddress({0x0A000002, 0xFF000000, 2});
  CNicTable table;
  // One adapter with two addresses: the adapter count is 1, the pairing count 2, and the loopback
  // is in neither.
  EXPECT_EQ(table.Enumerate(false, false), 1);
  EXPECT_EQ(table.PairedRowCount(), 2);
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 2u);
  for (const NicRecord& row : rows) {
    EXPECT_EQ(row.type, 6u);
    ASSERT_EQ(row.physical_length, 6);
    EXPECT_TRUE(std::equal(kMac.begin(), kMac.end(), row.physical_address));
    EXPECT_STREQ(row.description, "Fast Ethernet Adapter");
  }
  EXPECT_EQ(Dotted(rows[0].address), "10.0.0.2") << "the address table is in address order";
  EXPECT_EQ(Dotted(rows[0].mask), "255.0.0.0");
  EXPECT_EQ(Dotted(rows[1].address), "192.168.1.2");
  EXPECT_EQ(Dotted(rows[1].mask), "255.255.255.0");
  NicRecord one[1];
  EXPECT_EQ(table.GetRecords(one, 1), 1) << "the capacity bounds what is written";
}

// Both interfaces have type 23, so the type does not decide. What marks a dial-up row is a
// physical address that begins with the four bytes D, E, S, T, which three bytes cannot match.
TEST_F(NicTableTest, DialUpRowsOnlyWhenKept) {
  network().AddInterface(NetworkInterface(3, 23, "WAN (PPP/SLIP) Interface", {'D', 'E', 'S', 'T', 0, 0}));
  network().AddAddress({0x0A000001, 0xFFFFFFFF, 3});
  network().AddInterface(NetworkInterface(4, 23, "Short", {'D', 'E', 'S'}));
  network().AddAddress({0x0A000009, 0xFFFFFFFF, 4});
  CNicTable table;
  EXPECT_EQ(table.Enumerate(false, false), 1) << "a three-byte address does not begin with DEST";
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].description, "Short");
  EXPECT_EQ(table.Enumerate(true, false), 2);
  rows = Records(table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0].description, "WAN (PPP/SLIP) Interface");
}

TEST_F(NicTableTest, AnAddressOfNoInterfaceIsSkippedAndLaterAdaptersStayListed) {
  AddLoopback(network());
  network().AddInterface(NetworkInterface(2, 6, "First", kMac));
  network().AddInterface(NetworkInterface(5, 6, "Second", kOtherMac));
  network().AddAddress({0x0A000005, 0xFF000000, 9});  // sorts first, names no interface
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  network().AddAddress({0xC0A80102, 0xFFFFFF00, 5});
  network().AddAddress({0xC0A80202, 0xFFFFFF00, 5});  // more addresses than interfaces
  CNicTable table;
  EXPECT_EQ(table.Enumerate(false, false), 2);
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(rows[0].description, "First");
  EXPECT_STREQ(rows[1].description, "Second");
  EXPECT_EQ(Dotted(rows[2].address), "192.168.2.2") << "the last address, past the interface count, is read";
}

TEST_F(NicTableTest, TheAdapterCheckReaderPairsAnOrphanWithAnUnnamedInterface) {
  AddLoopback(network());
  network().AddInterface(NetworkInterface(2, 6, "Named", kMac));
  network().AddInterface(NetworkInterface(5, 6, "Unnamed", kOtherMac));
  network().AddAddress({0x0A000005, 0xFF000000, 9});  // names no interface
  network().AddAddress({0x0A000006, 0xFF000000, 8});  // nor this one
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  CNicTable table(NicTableOptions::AdapterCheck());
  EXPECT_EQ(table.EnumerateByFlags(1), 2);
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 2u) << "the second orphan finds no interface left unnamed";
  EXPECT_STREQ(rows[0].description, "Unnamed");
  EXPECT_EQ(Dotted(rows[0].address), "10.0.0.5");
  EXPECT_STREQ(rows[1].description, "Named");
}

TEST_F(NicTableTest, FewerAddressesThanInterfaces) {
  network().AddInterface(NetworkInterface(2, 6, "With address", kMac));
  network().AddInterface(NetworkInterface(3, 6, "Without", kOtherMac));
  network().AddInterface(NetworkInterface(4, 6, "Neither", {0x00, 0x60, 0x08, 0x01, 0x02, 0x03}));
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  CNicTable table;
  EXPECT_EQ(table.Enumerate(false, false), 3);
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].description, "With address");
  EXPECT_EQ(Dotted(rows[0].address), "192.168.0.2");
}

TEST_F(NicTableTest, LongDescriptionIsCutTo63AndTerminated) {
  std::string description(100, 'x');
  for (std::size_t i = 0; i < description.size(); ++i) description[i] = static_cast<char>('a' + i % 26);
  network().AddInterface(NetworkInterface(2, 6, description, kMac));
  network().AddInterface(NetworkInterface(3, 6, "Long address", std::vector<std::uint8_t>(20, 0x42)));
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  network().AddAddress({0xC0A80003, 0xFFFFFF00, 3});
  CNicTable table;
  table.Enumerate(false, false);
  auto rows = Records(table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::string(rows[0].description), description.substr(0, 63));
  // 63 letters and the terminator take 64 characters.
  EXPECT_EQ(rows[0].description[63], '\0');
  EXPECT_EQ(rows[1].physical_length, 14) << "at most 14 address bytes are taken";
}

// Init tells the causes apart by its result, but Enumerate does not: it gives 0 after each
// failure, just as it does in the ready case, where no interface was added.
TEST_F(NicTableTest, InitResults) {
  net::NetworkSwitches ready, missing, failing;
  missing.snmp_agent = false;
  failing.snmp_init_fails = true;
  struct Case {
    const char* name;
    const net::NetworkSwitches& switches;
    int startup_error;
    int result;
  } cases[] = {
      {"agent ready", ready, 0, 0},
      {"agent missing", missing, 0, -1},
      {"sockets do not start", ready, WSASYSNOTREADY, -2},
      {"agent's Init fails", failing, 0, -3},
  };
  for (const Case& c : cases) {
    // The switches and the startup error must be set before the table is built, because
    // construction already starts it up: other tests find initialised() true without calling Init.
    Install(c.switches);
    net::FailStartup(c.startup_error);
    CNicTable table;
    EXPECT_EQ(table.Init(), c.result) << c.name;
    EXPECT_EQ(table.initialised(), c.result == 0) << c.name;
    EXPECT_EQ(table.Enumerate(false, false), 0) << c.name;
    net::FailStartup(0);
  }
  EXPECT_EQ(net::StartupCount(), 0) << "a table stops the sockets it started, and only those";
}

// Walks the agent from the prefix 1.3.6.1.2.1 and compares every name it gives. Expected are one
// interface count, 14 columns for 3 interfaces and 4 columns for 4 addresses: 1 + 42 + 16 = 59
// names.
TEST_F(NicTableTest, AgentWalksInIdentifierOrderAndFreesWhatItReplaces) {
  AddLoopback(network());
  network().AddInterface(NetworkInterface(12, 6, "Twelve", kMac));
  network().AddInterface(NetworkInterface(3, 6, "Three", kOtherMac));
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 12});
  network().AddAddress({0x0A000002, 0xFF000000, 3});
  network().AddAddress({0xC0A8000A, 0xFFFFFF00, 3});

  std::vector<std::vector<UINT>> expected = {{1, 3, 6, 1, 2, 1, 2, 1, 0}};
  for (UINT column : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 16u, 17u, 18u}) {
    for (UINT index : {1u, 12u, 3u}) expected.push_back({1, 3, 6, 1, 2, 1, 2, 2, 1, column, index});
  }
  for (UINT column : {1u, 2u, 3u, 4u}) {
    for (auto address : std::vector<std::vector<UINT>>{{127, 0, 0, 1}, {192, 168, 0, 2}, {10, 0, 0, 2}, {192, 168, 0, 10}}) {
      std::vector<UINT> name = {1, 3, 6, 1, 2, 1, 4, 20, 1, column};
      name.insert(name.end(), address.begin(), address.end());
      expected.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());

  CSnmpAgent agent("inetmib1.dll");
  ASSERT_TRUE(agent.IsLoaded());
  std::size_t blocks_before = win32::LiveGlobalBlocks();
  UINT start[] = {1, 3, 6, 1, 2, 1};
  SnmpVarBind binding{};
  // The agent frees the name it replaces, so the binding needs an allocated copy; start itself is
  // on the stack.
  ASSERT_TRUE(OidCopy({6, start}, binding.name));
  std::vector<std::vector<UINT>> walked;
  for (;;) {
    // The single binding is question and answer at once: each query replaces its name and value,
    // and the new name is the next question.
    SnmpVarBindList list = {&binding, 1};
    AsnInteger32 status = 0, index = 0;
    ASSERT_TRUE(agent.Query(SNMP_PDU_GETNEXT, &list, &status, &index));
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
      EXPECT_EQ(index, 1);
      break;
    }
    walked.emplace_back(binding.name.ids, binding.name.ids + binding.name.idLength);
    // Ends the loop if the agent keeps giving the same name.
    ASSERT_LE(walked.size(), expected.size());
  }
  EXPECT_EQ(walked, expected);
  VarBindFree(binding);
  EXPECT_EQ(binding.name.ids, nullptr);
  EXPECT_EQ(binding.value.asnType, ASN_NULL);
  EXPECT_EQ(win32::LiveGlobalBlocks(), blocks_before) << "a name or value the agent replaced was not freed";
}

TEST_F(NicTableTest, AllocationFailureEndsTheWalkWithWhatItHas) {
  AddLoopback(network());
  network().AddInterface(NetworkInterface(2, 6, "Ethernet", kMac));
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  CNicTable table;
  std::size_t blocks_before = win32::LiveGlobalBlocks();
  // With no allocation allowed, the very first one fails. The last error is cleared next, so that
  // the code checked below can only come from this enumeration. Once the limit is lifted, the same
  // table must enumerate in full, and neither run may leave a block behind.
  win32::FailGlobalAllocAfter(0);
  SetLastError(0);
  EXPECT_EQ(table.Enumerate(false, false), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  win32::FailGlobalAllocAfter(std::nullopt);
  EXPECT_EQ(table.Enumerate(false, false), 1);
  EXPECT_EQ(Records(table).size(), 1u);
  EXPECT_EQ(win32::LiveGlobalBlocks(), blocks_before);
}

// The result is the difference at the first unequal number, not just a sign. With n = 9 the
// comparison is limited to the shorter length, 5, where 2 - 4 gives -2, and 2 with the sides
// swapped. A prefix of the other identifier, even an empty one, compares equal.
TEST(OidTest, CompareNLimitsToTheShorter) {
  UINT a[] = {1, 3, 6, 1, 2, 1, 2};
  UINT b[] = {1, 3, 6, 1, 4};
  struct Case {
    AsnObjectIdentifier left, right;
    UINT n;
    int result;
  } cases[] = {
      {{7, a}, {5, b}, 4, 0},
      {{7, a}, {5, b}, 9, -2},
      {{5, b}, {7, a}, 9, 2},
      {{7, a}, {4, a}, 7, 0},
      {{0, nullptr}, {7, a}, 7, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OidCompareN(c.left, c.right, c.n), c.result) << c.n;
}

using HostNicTableTest = HostDiagTest;

// Only what every Linux machine has: the loopback, walked as an interface and never a row.
TEST_F(HostNicTableTest, TheLoopbackIsWalkedButNeverARow) {
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  CNicTable table;
  ASSERT_TRUE(table.initialised());
  // The number of adapters depends on the machine, so the result is not checked; only the
  // interface count is, against the tables read above.
  table.Enumerate(false, false);
  EXPECT_EQ(static_cast<std::size_t>(table.interface_count()), tables.interfaces.size());
  EXPECT_GE(table.interface_count(), 1);
  for (const NicRecord& row : Records(table, 64)) {
    EXPECT_NE(row.type, 24u) << row.description;
    EXPECT_NE(row.address[0], 127) << row.description;
  }
}

}  // namespace
}  // namespace velarion::testing

namespace velarion::testing {
namespace {

// The second argument decides what is accepted and what a refusal looks like. With true, 32-bit
// numbers and strings of at least four bytes give a value and the rest give nullopt. With false,
// only integer, counter and gauge are read, and the rest give 0.
TEST(NicIndexTest, ValuesOfEveryTypeAndLength) {
  BYTE four[] = {0x00, 0x00, 0x01, 0x02};
  // Only the first four bytes count, high byte first: these give 7 and the 0xFF is ignored.
  BYTE five[] = {0x00, 0x00, 0x00, 0x07, 0xFF};
  BYTE two[] = {0x01, 0x02};
  auto octets = [](BYTE type, BYTE* bytes, UINT length) {
    AsnAny value{};
    value.asnType = type;
    value.asnValue.string = {bytes, length, FALSE};
    return value;
  };
  auto number = [](BYTE type, DWORD n) {
    AsnAny value{};
    value.asnType = type;
    value.asnValue.unsigned32 = n;
    return value;
  };
  struct Case {
    const char* what;
    AsnAny value;
    std::optional<DWORD> any_type;
    std::optional<DWORD> integer_only;
  };
  const Case cases[] = {
      {"integer", number(ASN_INTEGER, 9), 9, 9},
      {"counter", number(ASN_COUNTER32, 9), 9, 9},
      {"gauge", number(ASN_GAUGE32, 9), 9, 9},
      {"time-ticks", number(ASN_TIMETICKS, 9), 9, 0},
      {"octet string of four", octets(ASN_OCTETSTRING, four, 4), 0x0102, 0},
      {"address of four", octets(ASN_IPADDRESS, four, 4), 0x0102, 0},
      {"opaque of five", octets(ASN_OPAQUE, five, 5), 7, 0},
      {"octet string of two", octets(ASN_OCTETSTRING, two, 2), std::nullopt, 0},
      {"octet string without bytes", octets(ASN_OCTETSTRING, nullptr, 4), std::nullopt, 0},
      {"null", number(ASN_NULL, 0), std::nullopt, 0},
      {"counter64", number(ASN_COUNTER64, 9), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NicIndex(c.value, true), c.any_type) << c.what;
    EXPECT_EQ(NicIndex(c.value, false), c.integer_only) << c.what;
  }
}

}  // namespace
}  // namespace velarion::testing
