/*
 * Checks how the utility picks the network interface that leads to the Internet, reads its
 * counters, and turns two readings into bit rates. The fixture scripts a small PC with a loopback,
 * an Ethernet and a dial-up adapter; tests then change counters, routes or DNS servers, let the
 * clock run, and call Update. Constructing an Adapters object already takes the first reading, so
 * counters and routes have to be scripted before it. The old Windows tests cover values taken from
 * a captured tool report instead of the IP helper, and the last test compares answers on the
 * host's real network.
 */
#include <algorithm>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/net/iphlpapi.h"
#include "tests/utility/diag/diag_test.h"
#include "utility/diag/adapters.h"

namespace velarion::testing {
namespace {

// Interface indices start at 1 here because the lookups answer 0 for "no such interface".
constexpr std::uint32_t kLoopback = 1;
constexpr std::uint32_t kEthernet = 2;
constexpr std::uint32_t kDialUp = 3;

class AdaptersTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    ScriptPc();
  }

  // A loopback and an Ethernet adapter (with the gateways given) on the default route; a
  // dial-up adapter whose gateway is the only other one, second in the list, without a route.
  void ScriptPc(std::vector<net::Ipv4> ethernet_gateways = {}) {
    network().AddInterface(Loopback());
    network().AddInterface(Ethernet(std::move(ethernet_gateways)));
    net::InterfaceRecord dial_up;
    dial_up.index = kDialUp;
    dial_up.type = 23;
    dial_up.description = "WAN (PPP/SLIP) Interface";
    // These bytes are 44-45-53-54-00-00, the physical address that the dial-up adapter also has in
    // the Windows 95 report of the capture tests.
    dial_up.physical_address = {'D', 'E', 'S', 'T', 0, 0};
    dial_up.gateways = {0x0A00008A};
    network().AddInterface(dial_up);
    network().AddAddress({0x7F000001, 0xFF000000, kLoopback});
    network().AddAddress({0xC0A80002, 0xFFFFFF00, kEthernet});
    network().AddAddress({0x0A000001, 0xFFFFFFFF, kDialUp});
    // Destination 0 with mask 0 matches whatever address is looked up, so the Ethernet adapter is
    // chosen unless a test adds a narrower route or replaces this one.
    network().AddRoute(0, 0, kEthernet);
    network().SetDnsServers({0xC0A80001, 0x0A000035});
  }
  static net::InterfaceRecord Loopback() {
    net::InterfaceRecord loopback;
    loopback.index = kLoopback;
    loopback.type = 24;
    loopback.description = "MS TCP Loopback interface";
    return loopback;
  }
  static net::InterfaceRecord Ethernet(std::vector<net::Ipv4> gateways = {}) {
    net::InterfaceRecord ethernet;
    ethernet.index = kEthernet;
    ethernet.description = "Fast Ethernet Adapter";
    ethernet.physical_address = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};
    ethernet.gateways = std::move(gateways);
    return ethernet;
  }
};

// The rate is the octet difference times 8, scaled to one second. The wrap row goes from
// 0xFFFFFF00 to 0x100, which is 512 octets in unsigned 32-bit arithmetic and so 4096 bit/s. The
// reset row yields a difference of 4289967396 by the same arithmetic; its rate does not fit the
// signed field and is reported as 0.
TEST_F(AdaptersTest, RatesFromTwoReadings) {
  struct Case {
    const char* name;
    DWORD before;
    DWORD after;
    int ms;
    INT rate;
  } cases[] = {
      {"n octets in a second", 1000, 1000 + 12345, 1000, 8 * 12345},
      {"a wrap", 0xFFFFFF00, 0x00000100, 1000, 4096},
      {"half a second", 0, 500, 500, 8000},
      {"a reset gives 0, not a negative rate", 5000000, 100, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The transmit counter gets the same value before and after the pause, so a mix-up of the two
    // directions would show as a transmit rate other than 0.
    network().SetOctets(kEthernet, c.before, c.before / 2);
    Adapters adapters;
    ASSERT_TRUE(adapters.valid);
    EXPECT_EQ(adapters.interface_index, kEthernet);
    EXPECT_EQ(adapters.description, "Fast Ethernet Adapter");
    EXPECT_EQ(adapters.receive_rate, 0) << "the first reading";
    clock().Sleep(std::chrono::milliseconds(c.ms));
    network().SetOctets(kEthernet, c.after, c.before / 2);
    ASSERT_TRUE(adapters.Update());
    EXPECT_EQ(adapters.receive_rate, c.rate);
    EXPECT_DOUBLE_EQ(adapters.receive_kbps, c.rate / 1000.0);
    EXPECT_EQ(adapters.transmit_rate, 0);
    EXPECT_EQ(adapters.received_octets, c.after);
  }
}

// The clock does not move between the constructor's reading and Update, so the elapsed time is 0.
// The rates must then be 0 instead of a division by zero, while the packet counts are still taken
// over.
TEST_F(AdaptersTest, TwoReadingsInOneTickGiveZeroAndPacketsAddUp) {
  Adapters adapters;
  network().AdvanceCounters(kEthernet, 1000, 2000, 7, 5);
  ASSERT_TRUE(adapters.Update());
  EXPECT_EQ(adapters.receive_rate, 0);
  EXPECT_EQ(adapters.transmit_rate, 0);
  EXPECT_EQ(adapters.received_packets, 7u);
  EXPECT_EQ(adapters.sent_packets, 5u);
}

TEST_F(AdaptersTest, AVanishedInterfaceClearsEverythingAndTheNextDefaultIsTaken) {
  Adapters adapters;
  clock().Sleep(std::chrono::milliseconds(1000));
  network().AdvanceCounters(kEthernet, 1000, 1000, 3, 3);
  ASSERT_TRUE(adapters.Update());
  // A rate other than 0 is needed first; otherwise the zeros checked after the removal would prove
  // nothing.
  ASSERT_NE(adapters.receive_rate, 0);

  network().RemoveInterface(kEthernet);
  clock().Sleep(std::chrono::milliseconds(1000));
  EXPECT_FALSE(adapters.Update());
  EXPECT_FALSE(adapters.valid);
  EXPECT_EQ(adapters.receive_rate, 0);
  EXPECT_EQ(adapters.transmit_rate, 0);
  EXPECT_EQ(adapters.receive_kbps, 0.0);
  EXPECT_EQ(adapters.received_packets, 0u);
  EXPECT_EQ(adapters.sent_packets, 0u);
  // Tick count 0 stands for "no reading yet", so an interface found later starts with a first
  // reading and is not measured against the vanished one.
  EXPECT_EQ(adapters.last_reading_time, 0u);
  EXPECT_FALSE(adapters.Update()) << "the route leads to no interface";

  // The same object recovers by itself: once a default route leads to an existing interface,
  // Update looks the index up again and becomes valid.
  network().ClearRoutes();
  network().AddRoute(0, 0, kDialUp);
  EXPECT_TRUE(adapters.Update());
  EXPECT_TRUE(adapters.valid);
  EXPECT_EQ(adapters.interface_index, kDialUp);
  EXPECT_EQ(adapters.description, "WAN (PPP/SLIP) Interface");
}

TEST_F(AdaptersTest, LookupsThroughTheIpHelper) {
  EXPECT_EQ(GetInterfaceIndices(), (std::vector<DWORD>{kEthernet, kDialUp})) << "the loopback is left out";
  EXPECT_EQ(FindInterfaceByDescription("WAN (PPP/SLIP) Interface"), kDialUp);
  // One character short must not match: descriptions are compared whole, and 0 means not found.
  EXPECT_EQ(FindInterfaceByDescription("WAN (PPP/SLIP) Interfac"), 0u);
  EXPECT_EQ(GetAdapterGateway(kDialUp), "10.0.0.138") << "the gateway of the second adapter";
  EXPECT_EQ(GetAdapterGateway(9), "");
  EXPECT_EQ(GetFirstDnsServer(), "192.168.0.1");
  network().SetDnsServers({});
  EXPECT_EQ(GetFirstDnsServer(), "") << "ERROR_NO_DATA";
  ULONG size = 0;
  // Confirms that the empty answer above came from the API's ERROR_NO_DATA result and not from an
  // empty list returned with success.
  EXPECT_EQ(GetNetworkParams(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(AdaptersTest, TheRouteAddressIsASetting) {
  network().AddRoute(0xC6336400, 0xFFFFFF00, kDialUp);  // 198.51.100.0/24
  EXPECT_EQ(GetDefaultInterfaceIndex(), kEthernet);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUtilityKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char address[] = "198.51.100.7";
  // The size includes the terminating null, which a REG_SZ value is meant to store.
  ASSERT_EQ(RegSetValueEx(key, kInternetAddressValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(address), sizeof address),
            ERROR_SUCCESS);
  EXPECT_EQ(GetDefaultInterfaceIndex(), kDialUp);
  const char bad[] = "not an address";
  RegSetValueEx(key, kInternetAddressValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof bad);
  // Text that is no address gives 0 and does not fall back to the built-in address, which would
  // have led to the Ethernet adapter. The change shows at once, so the setting is read again at
  // each of these lookups.
  EXPECT_EQ(GetDefaultInterfaceIndex(), 0u);
  RegCloseKey(key);
}

TEST_F(AdaptersTest, WithoutTheIpHelperEveryFigureStaysZero) {
  net::NetworkSwitches without_library;
  without_library.ip_helper = false;
  net::NetworkSwitches without_entry;
  without_entry.ip_helper_missing_entry = "GetIfEntry";
  for (const auto& switches : {without_library, without_entry}) {
    Install(switches);
    // The counters move before the object is built and again before Update, so the zeros below
    // cannot come from idle counters.
    network().AdvanceCounters(kEthernet, 5000, 5000, 5, 5);
    Adapters adapters;
    clock().Sleep(std::chrono::milliseconds(1000));
    network().AdvanceCounters(kEthernet, 5000, 5000, 5, 5);
    EXPECT_FALSE(adapters.Update());
    EXPECT_FALSE(adapters.valid);
    EXPECT_EQ(adapters.receive_rate, 0);
    EXPECT_EQ(adapters.received_octets, 0u);
    EXPECT_EQ(adapters.received_packets, 0u);
    // Only the round without the whole library promises an empty index and empty lookups. With
    // GetIfEntry alone missing, the other entries can still answer.
    if (!switches.ip_helper) {
      EXPECT_EQ(adapters.interface_index, 0u);
      EXPECT_EQ(GetAdapterGateway(kDialUp), "");
      EXPECT_EQ(GetFirstDnsServer(), "");
    }
  }
}

class OldWindowsAdaptersTest : public AdaptersTest {
 protected:
  // Leaves out AdaptersTest::SetUp on purpose: RebootAs has to come before the network is
  // scripted, so these tests call ScriptPc themselves after the reboot.
  void SetUp() override { DiagTest::SetUp(); }
};

TEST_F(OldWindowsAdaptersTest, NtFourFindsTheInterfaceByTheCapturedDescription) {
  RebootAs(core::OsVersion::WinNT4);
  ScriptPc({0xC0A80001});
  // The Internet route leads elsewhere: only the capture can name the Ethernet adapter.
  network().ClearRoutes();
  network().AddRoute(0, 0, kDialUp);
  Adapters adapters;
  // On NT 4.0 the captured description is matched to an interface, which gives the Ethernet
  // adapter although the default route points to dial-up.
  EXPECT_EQ(adapters.interface_index, kEthernet);
  EXPECT_TRUE(adapters.valid);
  // From now on the IP helper would answer otherwise; the lookups answer what the tool reported.
  network().RemoveInterface(kEthernet);
  network().AddInterface(Ethernet({0xC0A800FE}));
  network().SetDnsServers({0x0A0A0A0A});
  EXPECT_EQ(GetAdapterGateway(adapters.interface_index), "192.168.0.1");
  EXPECT_EQ(GetFirstDnsServer(), "192.168.0.1");
  EXPECT_EQ(win32::StartedCommandLines().at(0),
            "cmd /c ipconfig.exe /all >\"C:\\Program Files\\Velarion\\winipcfg.txt\"");
}

TEST_F(OldWindowsAdaptersTest, WindowsNinetyFiveTakesGatewayAndDnsFromTheCapture) {
  RebootAs(core::OsVersion::Win95);
  net::NetworkSwitches switches;
  switches.ip_helper_missing_entry = "GetAdaptersInfo";
  Install(switches);
  ScriptPc();
  network().RemoveInterface(kEthernet);  // the dial-up adapter is the first usable one
  network().ClearRoutes();
  network().AddRoute(0, 0, kDialUp);
  Adapters adapters;
  EXPECT_EQ(adapters.interface_index, kDialUp) << "chosen by the route, as on later versions";
  EXPECT_EQ(GetAdapterGateway(kDialUp), "10.0.0.138") << "without GetAdaptersInfo only the capture knows it";
  network().SetDnsServers({});
  EXPECT_EQ(GetFirstDnsServer(), "192.168.0.1") << "the captured server, not the IP helper's";
  EXPECT_EQ(win32::StartedCommandLines().at(0),
            "winipcfg.exe /all /batch \"C:\\Program Files\\Velarion\\winipcfg.txt\"");
}

// The product needs 64 bits: 0x10000000 octets over 2000 ms pass through 2147483648000 before the
// division. 0x0FFFFFFF octets in a second give 2147483640, just within a signed 32-bit field, and
// one octet more gives 0. An elapsed time of 0 also gives 0.
TEST(OctetRateTest, SixtyFourBitArithmetic) {
  EXPECT_EQ(OctetRate(0, 0x0FFFFFFF, 1000), 2147483640);
  EXPECT_EQ(OctetRate(0, 0x10000000, 1000), 0) << "2147483648 bit/s is beyond the field";
  EXPECT_EQ(OctetRate(0, 0x10000000, 2000), 1073741824);
  EXPECT_EQ(OctetRate(0, 1, 3), 2667) << "rounded as MulDiv rounds";
  EXPECT_EQ(OctetRate(7, 9, 0), 0);
}

using HostAdaptersTest = HostDiagTest;

// The host's adapters are unknown, so this test compares the utility's answers with the system
// tables and with each other. A host without a route to the Internet address is accepted, and the
// test then ends early.
TEST_F(HostAdaptersTest, TheDefaultRouteInterfaceIsReadAndTheLoopbackLeftOut) {
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  auto loopback = std::find_if(tables.interfaces.begin(), tables.interfaces.end(),
                               [](const auto& each) { return each.type == 24; });
  ASSERT_NE(loopback, tables.interfaces.end());
  auto indices = GetInterfaceIndices();
  EXPECT_EQ(std::count(indices.begin(), indices.end(), loopback->index), 0);

  DWORD index = GetDefaultInterfaceIndex();
  Adapters adapters;
  if (index == 0) {
    EXPECT_FALSE(adapters.valid) << "no route to the Internet address, so no interface";
    return;
  }
  EXPECT_TRUE(adapters.valid);
  EXPECT_EQ(adapters.interface_index, index);
  EXPECT_EQ(adapters.description, GetInterfaceDescription(index));
  EXPECT_TRUE(adapters.Update());
}

}  // namespace
}  // namespace velarion::testing
