#include <map>

#include "tests/utility/core/modem_test.h"
#include "utility/core/registry_wrappers.h"

namespace velarion::testing {
namespace {

// A PC network for the gateway and Internet tests: one adapter with an optional gateway and
// DNS server, and hosts that answer on their n-th echo, never, or cannot be resolved. A
// silent echo costs the 2000 ms a real ping waits.
struct ScriptedNetwork {
  static constexpr int kNever = 0;
  static constexpr int kUnresolvable = -1;

  std::string gateway;
  std::string dns;
  std::map<std::string, int> answersOn;  // host -> the echo it answers, kNever, kUnresolvable
  std::map<std::string, int> echoes;     // what was sent to each host
  std::vector<std::string> order;        // hosts in the order they were first pinged

  class Adapters : public PcAdapters {
   public:
    explicit Adapters(ScriptedNetwork& network) : network_(network) {}
    bool Update() override { return true; }
    void SetInterface(DWORD) override {}
    DWORD InterfaceIndex() const override { return 7; }
    uint32_t ReceivedPackets() const override { return 0; }
    uint32_t SentPackets() const override { return 0; }
    int32_t ReceiveRate() const override { return 0; }
    int32_t TransmitRate() const override { return 0; }
    double ReceiveRateKbps() const override { return 0; }
    double TransmitRateKbps() const override { return 0; }
    std::string GetAdapterGateway(DWORD index) override { return index == 7 ? network_.gateway : ""; }
    std::string GetFirstDnsServer() override { return network_.dns; }

   private:
    ScriptedNetwork& network_;
  };

  class Pinger : public PcPing {
   public:
    Pinger(ScriptedNetwork& network, std::string host) : network_(network), host_(std::move(host)) {}
    void SetHost(const std::string& host) override { host_ = host; }
    Result Ping() override {
      auto found = network_.answersOn.find(host_);
      int answers = found == network_.answersOn.end() ? kNever : found->second;
      if (answers == kUnresolvable) return Error;
      if (network_.echoes[host_]++ == 0) network_.order.push_back(host_);
      if (answers != kNever && network_.echoes[host_] >= answers) return Answered;
      Sleep(2000);
      return NoAnswer;
    }

   private:
    ScriptedNetwork& network_;
    std::string host_;
  };

  PcNetwork Install() {
    return {[this] { return std::make_unique<Adapters>(*this); },
            [this](const std::string& host) { return std::make_unique<Pinger>(*this, host); }};
  }
};

class ModemNetworkTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    SetPcNetwork(network.Install());
    SetFallbackHost("FallbackHost1", "first.test");
    SetFallbackHost("FallbackHost2", "second.test");
    modem = std::make_unique<ScriptedModem>();
  }
  void TearDown() override {
    modem.reset();
    ModemTest::TearDown();
  }

  static void SetFallbackHost(const char* name, const char* host) {
    registry_key key(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Velarion ADSL Utility");
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Velarion ADSL Utility", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    registry_value(key.open(), name).set_string(host);
  }

  ScriptedNetwork network;
  std::unique_ptr<ScriptedModem> modem;
};

TEST_F(ModemNetworkTest, GatewayTest) {
  struct Case {
    const char* name;
    std::string gateway;
    std::map<std::string, int> answersOn;
    bool passes;
    std::vector<std::string> pinged;
    DWORD took;
  } cases[] = {
      {"no gateway: nothing sent", "", {}, true, {}, 0},
      {"answers the second echo", "10.0.0.1", {{"10.0.0.1", 2}}, true, {"10.0.0.1"}, 2000},
      {"silent gateway, first fallback answers", "10.0.0.1", {{"first.test", 1}}, true,
       {"10.0.0.1", "first.test"}, 6000},
      {"unresolvable gateway fails at once", "gateway.invalid", {{"gateway.invalid", ScriptedNetwork::kUnresolvable}},
       false, {}, 0},
      {"nine silent echoes", "10.0.0.1", {}, false, {"10.0.0.1", "first.test", "second.test"}, 18000},
  };
  for (const Case& c : cases) {
    network.gateway = c.gateway;
    network.answersOn = c.answersOn;
    network.echoes.clear();
    network.order.clear();
    DWORD before = GetTickCount();
    EXPECT_EQ(modem->TestGateway(), c.passes) << c.name;
    EXPECT_EQ(network.order, c.pinged) << c.name;
    EXPECT_EQ(GetTickCount() - before, c.took) << c.name;
  }
  EXPECT_EQ(network.echoes["10.0.0.1"], 3);
  EXPECT_EQ(network.echoes["first.test"], 3);
  EXPECT_EQ(network.echoes["second.test"], 3);
}

TEST_F(ModemNetworkTest, InternetTest) {
  struct Case {
    const char* name;
    std::string dns;
    std::map<std::string, int> answersOn;
    bool passes;
    std::vector<std::string> pinged;
  } cases[] = {
      {"DNS server answers", "10.0.0.53", {{"10.0.0.53", 1}}, true, {"10.0.0.53"}},
      {"no DNS server starts at the first fallback host", "", {{"first.test", 1}}, true, {"first.test"}},
      {"silent DNS server, second fallback answers", "10.0.0.53", {{"second.test", 3}}, true,
       {"10.0.0.53", "first.test", "second.test"}},
      {"unresolvable fallback fails at once", "", {{"first.test", ScriptedNetwork::kUnresolvable}}, false, {}},
      {"nothing answers", "10.0.0.53", {}, false, {"10.0.0.53", "first.test", "second.test"}},
  };
  for (const Case& c : cases) {
    network.dns = c.dns;
    network.answersOn = c.answersOn;
    network.echoes.clear();
    network.order.clear();
    EXPECT_EQ(modem->TestInternet(), c.passes) << c.name;
    EXPECT_EQ(network.order, c.pinged) << c.name;
  }
}

TEST_F(ModemNetworkTest, FallbackHostsComeFromTheSettingsElseTheDefaults) {
  network.gateway = "10.0.0.1";
  SetFallbackHost("FallbackHost1", "");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Velarion ADSL Utility", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD number = 5;
  ASSERT_EQ(RegSetValueEx(key, "FallbackHost2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(modem->TestGateway());
  EXPECT_EQ(network.order, (std::vector<std::string>{"10.0.0.1", "a.root-servers.net", "b.root-servers.net"}));
}

TEST_F(ModemNetworkTest, WithoutAPcNetworkThereIsNoGatewayAndEveryPingFails) {
  SetPcNetwork({});
  ScriptedModem plain;
  EXPECT_TRUE(plain.TestGateway()) << "no gateway address";
  EXPECT_FALSE(plain.TestInternet());
}

}  // namespace
}  // namespace velarion::testing
