// The PC-side network tests: does the PC's gateway answer a ping, and does the Internet.

#include "platform/user/wait_cursor.h"
#include "utility/core/modem_data.h"
#include "utility/core/registry_wrappers.h"
#include "utility/core/support.h"
#include "utility/diag/adapters.h"
#include "utility/diag/my_ping.h"

namespace {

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
int PingThreeTimes(MyPing& ping) {
  for (int i = 0; i < 3; ++i) {
    int result = ping.Ping();
    if (result != MyPing::kFailedWithText) return result;
  }
  return MyPing::kFailedWithText;
}

// The two fallback hosts in turn, each as PingThreeTimes.
bool PingFallbackHosts(MyPing& ping) {
  for (const FallbackHost& host : kFallbackHosts) {
    ping.SetHost(FallbackHostName(host));
    int result = PingThreeTimes(ping);
    if (result != MyPing::kFailedWithText) return result == MyPing::kAnswered;
  }
  return false;
}

// The IP helper reports an interface without a gateway as 0.0.0.0: that is no address either.
bool IsAddress(const std::string& text) { return !text.empty() && text != "0.0.0.0"; }

}  // namespace

bool ModemData::TestGateway() {
  CWaitCursor wait;
  std::string gateway = GetAdapterGateway(adapters.interface_index);
  // A PC without a gateway has nothing to ask: the test passes.
  if (!IsAddress(gateway)) return true;
  MyPing ping(gateway);
  int result = PingThreeTimes(ping);
  if (result != MyPing::kFailedWithText) return result == MyPing::kAnswered;
  return PingFallbackHosts(ping);
}

bool ModemData::TestInternet() {
  CWaitCursor wait;
  std::string dns = GetFirstDnsServer();
  if (IsAddress(dns)) {
    MyPing ping(dns);
    int result = PingThreeTimes(ping);
    if (result != MyPing::kFailedWithText) return result == MyPing::kAnswered;
  }
  MyPing fallback(FallbackHostName(kFallbackHosts[0]));
  return PingFallbackHosts(fallback);
}
