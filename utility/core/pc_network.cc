/*
 * Holds one process-wide set of network factories behind a lock and makes adapter and ping objects
 * from it. Installing a set replaces the old one for later calls only; objects already handed out
 * belong to their callers. When no factory yields an object, the callers get a do-nothing
 * implementation.
 */
#include "utility/core/pc_network.h"

#include "platform/core/lock.h"

namespace {

// A PC without a chosen interface: every figure 0, no gateway, no DNS server.
class NoPcAdapters : public PcAdapters {
 public:
  bool Update() override { return false; }
  void SetInterface(DWORD) override {}
  DWORD InterfaceIndex() const override { return 0; }
  uint32_t ReceivedPackets() const override { return 0; }
  uint32_t SentPackets() const override { return 0; }
  int32_t ReceiveRate() const override { return 0; }
  int32_t TransmitRate() const override { return 0; }
  double ReceiveRateKbps() const override { return 0; }
  double TransmitRateKbps() const override { return 0; }
  std::string GetAdapterGateway(DWORD) override { return {}; }
  std::string GetFirstDnsServer() override { return {}; }
};

// Without a socket every ping is an error, as the diagnostics report it.
class NoPcPing : public PcPing {
 public:
  void SetHost(const std::string&) override {}
  Result Ping() override { return Error; }
};

velarion::core::Lock g_lock;
PcNetwork g_network VEL_GUARDED_BY(g_lock);

}  // namespace

void SetPcNetwork(PcNetwork network) {
  velarion::core::LockGuard guard(g_lock);
  g_network = std::move(network);
}

std::unique_ptr<PcAdapters> MakePcAdapters() {
  std::function<std::unique_ptr<PcAdapters>()> make;
  {
    velarion::core::LockGuard guard(g_lock);
    // Copied so that the factory runs with the lock released: a slow one holds up no other caller,
    // and one that installs a new network does not wait on its own caller.
    make = g_network.makeAdapters;
  }
  if (make) {
    // A factory may return null, which falls through to the default, so the result is never null.
    if (auto adapters = make()) return adapters;
  }
  return std::make_unique<NoPcAdapters>();
}

std::unique_ptr<PcPing> MakePcPing(const std::string& host) {
  std::function<std::unique_ptr<PcPing>(const std::string&)> make;
  {
    velarion::core::LockGuard guard(g_lock);
    make = g_network.makePing;
  }
  if (make) {
    if (auto ping = make(host)) return ping;
  }
  return std::make_unique<NoPcPing>();
}
