// The PC-side network tests: does the PC's gateway answer a ping, and does the Internet.

#include "platform/ui/wait_cursor.h"
#include "utility/core/modem_data.h"
#include "utility/core/registry_wrappers.h"
#include "utility/core/support.h"

namespace {

constexpr char kUtilityKey[] = "Software\\Tarvex\\Velarion ADSL Utility";

struct FallbackHost {
  const char* value_name;
  const char* default_host;
};
// Two name servers on the Internet that answer ping; a setting can name others.
constexpr FallbackHost kFallbackHosts[] = {
    {"FallbackHost1", "a.root-servers.net"},
    {"FallbackHost2", "b.root-servers.net"},
};

// A missing, empty or non-text value gives the default.
std::string FallbackHostName(const FallbackHost& host) {
  try {
    registry_key key(HKEY_LOCAL_MACHINE, kUtilityKey);
    std::string name = registry_value(key.open(), host.value_name).get_string();
    if (!name.empty()) return name;
  } catch (const std::exception&) {
  }
  return host.default_host;
}

// At most three echoes: the first answer passes, an error fails at once.
PcPing::Result PingThreeTimes(PcPing& ping) {
  for (int i = 0; i < 3; ++i) {
    PcPing::Result result = ping.Ping();
    if (result != PcPing::NoAnswer) return result;
  }
  return PcPing::NoAnswer;
}

// The two fallback hosts in turn, each as PingThreeTimes.
bool PingFallbackHosts(PcPing& ping) {
  for (const FallbackHost& host : kFallbackHosts) {
    ping.SetHost(FallbackHostName(host));
    PcPing::Result result = PingThreeTimes(ping);
    if (result != PcPing::NoAnswer) return result == PcPing::Answered;
  }
  return false;
}

}  // namespace

bool ModemData::TestGateway() {
  CWaitCursor wait;
  std::string gateway = adapters->GetAdapterGateway(adapters->InterfaceIndex());
  // A PC without a gateway has nothing to ask: the test passes.
  if (gateway.empty()) return true;
  std::unique_ptr<PcPing> ping = MakePcPing(gateway);
  PcPing::Result result = PingThreeTimes(*ping);
  if (result != PcPing::NoAnswer) return result == PcPing::Answered;
  return PingFallbackHosts(*ping);
}

bool ModemData::TestInternet() {
  CWaitCursor wait;
  std::string dns = adapters->GetFirstDnsServer();
  if (!dns.empty()) {
    std::unique_ptr<PcPing> ping = MakePcPing(dns);
    PcPing::Result result = PingThreeTimes(*ping);
    if (result != PcPing::NoAnswer) return result == PcPing::Answered;
  }
  std::unique_ptr<PcPing> fallback = MakePcPing(FallbackHostName(kFallbackHosts[0]));
  return PingFallbackHosts(*fallback);
}
