#pragma once

// The PC's network interface that carries the Internet connection, its counters and rates,
// and the gateway and DNS-server lookups of the gateway and Internet tests. Every lookup
// loads the IP helper library for its one call; a missing library or entry point counts as a
// failed call. On Windows 95 and NT 4.0 the interface, gateway and DNS server come from the
// captured IP-configuration report instead (ip_config_capture.h).

#include <string>
#include <vector>

#include "platform/win32/windows.h"

// The utility's key and the value that names the public address whose route marks the
// Internet interface (dotted text). Without it, kDefaultInternetAddress.
inline constexpr const char* kUtilityKey = "Software\\Tarvex\\Velarion ADSL Utility";
inline constexpr const char* kInternetAddressValue = "InternetRouteAddress";
inline constexpr const char* kDefaultInternetAddress = "198.41.0.4";

class Adapters {
 public:
  static constexpr int kFollowInternetRoute = 1;

  explicit Adapters(int mode = kFollowInternetRoute);
  virtual ~Adapters() = default;

  // Index 0 clears valid and every figure; another index is stored with its description and
  // read at once (that first reading gives rates 0).
  void SetInterface(DWORD index);
  // Takes a reading and recomputes the rates; false when no interface is chosen or its
  // counters cannot be read (every figure is then cleared and the next update chooses again).
  bool Update();
  bool ReadCounters(DWORD& received_octets, DWORD& sent_octets, DWORD& received_packets, DWORD& sent_packets) const;

  int mode = kFollowInternetRoute;
  bool valid = false;
  DWORD interface_index = 0;
  std::string description;
  DWORD last_reading_time = 0;  // tick count; 0 = no reading yet
  DWORD received_octets = 0;
  DWORD sent_octets = 0;
  INT receive_rate = 0;  // bit/s
  INT transmit_rate = 0;
  double receive_kbps = 0.0;
  double transmit_kbps = 0.0;
  DWORD received_packets = 0;
  DWORD sent_packets = 0;

 private:
  void ClearFigures();
};

// The rate in bit/s of an octet counter that moved from previous to current (modulo 2^32, so a
// wrap counts right) over the milliseconds; 0 when no time passed or the rate does not fit its
// 32-bit field, which only a counter that was reset gives.
INT OctetRate(DWORD previous, DWORD current, DWORD milliseconds);

DWORD GetDefaultInterfaceIndex();
std::vector<DWORD> GetInterfaceIndices();
std::string GetInterfaceDescription(DWORD index);
DWORD FindInterfaceByDescription(const std::string& text);
std::string GetAdapterGateway(DWORD index);
std::string GetFirstDnsServer();
