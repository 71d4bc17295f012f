#pragma once

// What the modem model needs of the PC's own network: the adapter whose counters give the
// PC-side figures of the status record, the gateway and DNS lookups, and one ping. The
// network diagnostics supply them; until a program installs them, the PC has no interface,
// no gateway and no DNS server, and no ping can be sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/win32_types.h"

// The PC adapter's counters (the diagnostics' `Adapters`, chosen with mode 1).
class PcAdapters {
 public:
  virtual ~PcAdapters() = default;
  // Takes a reading; false when no interface is chosen or its counters cannot be read.
  virtual bool Update() = 0;
  // Index 0 forgets the interface, so that the next update chooses again.
  virtual void SetInterface(DWORD index) = 0;
  virtual DWORD InterfaceIndex() const = 0;
  virtual uint32_t ReceivedPackets() const = 0;
  virtual uint32_t SentPackets() const = 0;
  virtual int32_t ReceiveRate() const = 0;   // bit/s
  virtual int32_t TransmitRate() const = 0;  // bit/s
  virtual double ReceiveRateKbps() const = 0;
  virtual double TransmitRateKbps() const = 0;
  // Empty texts when there is none.
  virtual std::string GetAdapterGateway(DWORD index) = 0;
  virtual std::string GetFirstDnsServer() = 0;
};

// One ping target at a time (the diagnostics' `MyPing`); the host can change between pings.
class PcPing {
 public:
  enum Result { Answered = 0, NoAnswer = 1, Error = 2 };
  virtual ~PcPing() = default;
  virtual void SetHost(const std::string& host) = 0;
  virtual Result Ping() = 0;
};

struct PcNetwork {
  std::function<std::unique_ptr<PcAdapters>()> makeAdapters;
  std::function<std::unique_ptr<PcPing>(const std::string& host)> makePing;
};

// Installs the PC network the model uses from now on (an empty member: none).
void SetPcNetwork(PcNetwork network);
std::unique_ptr<PcAdapters> MakePcAdapters();
std::unique_ptr<PcPing> MakePcPing(const std::string& host);
