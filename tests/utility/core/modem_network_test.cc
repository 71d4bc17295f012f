// The gateway and Internet tests and Poll's PC-side figures on the scripted PC network: the
// diagnostics' adapter and ping over sim/pcnet, in virtual time.

#include <map>

#include "platform/user/window_system.h"
#include "tests/utility/core/scripted_modem.h"
#include "tests/utility/diag/diag_test.h"
#include "utility/core/registry_wrappers.h"

namespace velarion::testing {
namespace {

constexpr std::uint32_t kEthernet = 2;
constexpr net::Ipv4 kPc = 0xC0A80002;        // 192.168.0.2
constexpr net::Ipv4 kGateway = 0xC0A80001;   // 192.168.0.1
constexpr net::Ipv4 kDns = 0x0A000035;       // 10.0.0.53
constexpr net::Ipv4 kFirst = 0x0A000101;     // first.test
constexpr net::Ipv4 kSecond = 0x0A000102;    // second.test

class ModemNetworkTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    objects_ = std::make_unique<ModemModelObjects>();
    SetFallbackHost("FallbackHost1", "first.test");
    SetFallbackHost("FallbackHost2", "second.test");
    network().AddName("first.test", kFirst);
    network().AddName("second.test", kSecond);
  }
  void TearDown() override {
    if (modem_) modem_->Shutdown();
    modem_.reset();
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    DiagTest::TearDown();
  }

  // The PC: one Ethernet adapter with the default route, its gateway (0 reports as 0.0.0.0,
  // as the system does for none) and DNS server (0: none), the hosts that answer (each from
  // its n-th echo on); then a fresh modem object, whose adapter member picks the interface
  // as it is made.
  ScriptedModem& ScriptPc(net::Ipv4 gateway, net::Ipv4 dns, const std::map<net::Ipv4, int>& answers) {
    if (modem_) modem_->Shutdown();
    modem_.reset();
    network().RemoveInterface(kEthernet);
    net::InterfaceRecord ethernet;
    ethernet.index = kEthernet;
    ethernet.description = "Fast Ethernet Adapter";
    ethernet.physical_address = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};
    if (gateway != 0) ethernet.gateways = {gateway};
    network().AddInterface(ethernet);
    if (!addressed_) {
      network().AddAddress({kPc, 0xFFFFFF00, kEthernet});
      network().AddRoute(0, 0, kEthernet);
      addressed_ = true;
    }
    network().SetDnsServers(dns != 0 ? std::vector<net::Ipv4>{dns} : std::vector<net::Ipv4>{});
    for (net::Ipv4 host : {kGateway, kDns, kFirst, kSecond}) {
      auto found = answers.find(host);
      network().SetPingAnswer(host, found == answers.end() ? 0 : found->second, core::Duration::zero());
    }
    before_ = Echoes();
    modem_ = std::make_shared<ScriptedModem>();
    return *modem_;
  }

  // Echo requests sent since ScriptPc: to the gateway, the DNS server, the first and the
  // second fallback host.
  std::vector<std::size_t> EchoesSent() {
    std::vector<std::size_t> now = Echoes();
    for (std::size_t i = 0; i < now.size(); ++i) now[i] -= before_[i];
    return now;
  }

  static void SetFallbackHost(const char* name, const char* host) {
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUtilityKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    registry_key key(HKEY_LOCAL_MACHINE, kUtilityKey);
    registry_value(key.open(), name).set_string(host);
  }

  std::unique_ptr<ModemModelObjects> objects_;
  std::shared_ptr<ScriptedModem> modem_;

 private:
  std::vector<std::size_t> Echoes() {
    std::vector<std::size_t> counts;
    for (net::Ipv4 host : {kGateway, kDns, kFirst, kSecond}) counts.push_back(network().EchoRequestsTo(host).size());
    return counts;
  }
  std::vector<std::size_t> before_;
  bool addressed_ = false;
};

struct NetworkCase {
  const char* name;
  net::Ipv4 server;  // the gateway, or the DNS server for the Internet test; 0 none
  std::map<net::Ipv4, int> answers;
  bool passes;
  std::vector<std::size_t> echoes;  // to the gateway, DNS server, first and second fallback host
  DWORD took;                       // ms
};

TEST_F(ModemNetworkTest, GatewayTest) {
  const NetworkCase cases[] = {
      {"no gateway (0.0.0.0): passes, nothing sent", 0, {}, true, {0, 0, 0, 0}, 0},
      {"answers the second echo", kGateway, {{kGateway, 2}}, true, {2, 0, 0, 0}, 2000},
      {"silent gateway, first fallback answers", kGateway, {{kFirst, 1}}, true, {3, 0, 1, 0}, 6000},
      {"nine silent echoes", kGateway, {}, false, {3, 0, 3, 3}, 18000},
  };
  for (const NetworkCase& c : cases) {
    ScriptedModem& modem = ScriptPc(c.server, 0, c.answers);
    DWORD before = GetTickCount();
    EXPECT_EQ(modem.TestGateway(), c.passes) << c.name;
    EXPECT_EQ(GetTickCount() - before, c.took) << c.name;
    EXPECT_EQ(EchoesSent(), c.echoes) << c.name;
  }
}

TEST_F(ModemNetworkTest, InternetTest) {
  const NetworkCase cases[] = {
      {"DNS server answers", kDns, {{kDns, 1}}, true, {0, 1, 0, 0}, 0},
      {"no DNS server starts at the first fallback host", 0, {{kFirst, 1}}, true, {0, 0, 1, 0}, 0},
      {"silent DNS server, second fallback answers its third", kDns, {{kSecond, 3}}, true, {0, 3, 3, 3}, 16000},
      {"nothing answers", kDns, {}, false, {0, 3, 3, 3}, 18000},
  };
  for (const NetworkCase& c : cases) {
    ScriptedModem& modem = ScriptPc(0, c.server, c.answers);
    DWORD before = GetTickCount();
    EXPECT_EQ(modem.TestInternet(), c.passes) << c.name;
    EXPECT_EQ(GetTickCount() - before, c.took) << c.name;
    EXPECT_EQ(EchoesSent(), c.echoes) << c.name;
  }
}

TEST_F(ModemNetworkTest, UnresolvableFallbackHostFailsAtOnce) {
  SetFallbackHost("FallbackHost1", "nowhere.invalid");
  ScriptedModem& modem = ScriptPc(0, 0, {{kSecond, 1}});
  DWORD before = GetTickCount();
  EXPECT_FALSE(modem.TestInternet());
  EXPECT_EQ(GetTickCount() - before, 0u);
  EXPECT_EQ(EchoesSent(), (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST_F(ModemNetworkTest, FallbackHostsAreSettingsWithDefaults) {
  // A missing first value and a number as the second: both defaults, which are not known
  // to this network, so the test fails at once.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUtilityKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValue(key, "FallbackHost1"), ERROR_SUCCESS);
  DWORD number = 5;
  ASSERT_EQ(RegSetValueEx(key, "FallbackHost2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(key);
  network().AddName("a.root-servers.net", kFirst);
  network().AddName("b.root-servers.net", kSecond);
  ScriptedModem& modem = ScriptPc(kGateway, 0, {{kSecond, 1}});
  EXPECT_TRUE(modem.TestGateway());
  EXPECT_EQ(EchoesSent(), (std::vector<std::size_t>{3, 0, 3, 1}));
}

TEST_F(ModemNetworkTest, PollTakesThePcFiguresFromTheAdapter) {
  ScriptedModem& modem = ScriptPc(kGateway, 0, {});
  ModemData::SetInstance(modem_);
  modem.Startup();
  // The state reaches the worker copy at the next superframe step, the published one at the
  // next Poll.
  auto settle = [&](LinkState state) {
    modem.lineState = state;
    clock().Sleep(std::chrono::seconds(2));
    modem.Poll();
  };
  const ModemData::Data& published = modem.Published();
  settle(LinkConnected);
  modem.Poll();  // the adapter's interface chosen again: a first reading, no rate yet
  EXPECT_EQ(published.pcReceiveRate, 0);
  network().AdvanceCounters(kEthernet, 125000, 25000, 70, 50);
  clock().Sleep(std::chrono::seconds(1));
  modem.Poll();
  EXPECT_EQ(published.receivedCount, 70u);
  EXPECT_EQ(published.sentCount, 50u);
  EXPECT_EQ(published.pcReceiveRate, 1000000);
  EXPECT_EQ(published.pcTransmitRate, 200000);
  EXPECT_DOUBLE_EQ(published.pcReceiveRateKbps, 1000.0);

  // A modem with counters of its own keeps its packet counts; the rates stay the adapter's.
  modem.hasDataCounters = true;
  ASSERT_TRUE(Guard::Instance().Lock(INFINITE));
  modem.WorkerData().receivedCount = 9;
  Guard::Instance().Unlock();
  network().AdvanceCounters(kEthernet, 125000, 25000, 70, 50);
  clock().Sleep(std::chrono::seconds(1));
  modem.Poll();
  EXPECT_EQ(published.receivedCount, 9u);
  EXPECT_EQ(published.pcReceiveRate, 1000000);

  // Published states 0 to 2 zero every PC figure.
  modem.hasDataCounters = false;
  for (LinkState state : {LinkNoModem, LinkDisconnected, LinkDisconnectedOther}) {
    settle(state);
    modem.Poll();
    EXPECT_EQ(published.state, state);
    EXPECT_EQ(published.receivedCount, 0u) << state;
    EXPECT_EQ(published.pcReceiveRate, 0) << state;
    EXPECT_EQ(published.pcTransmitRateKbps, 0.0) << state;
    settle(LinkConnected);
  }
}

}  // namespace
}  // namespace velarion::testing
