/*
 * Finds the network interface that carries Internet traffic, samples its counters and turns the
 * differences into bit rates. The Adapters constructor picks an interface, by captured description
 * on NT 4.0 and by best route otherwise, and SetInterface takes the first reading; later Update
 * calls compare new counters with the stored ones. A failed reading clears valid, after which
 * Update in route-following mode chooses again. The free functions resolve their library entry
 * points at run time and report failure as 0 or an empty result.
 */
#include "utility/diag/adapters.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/core/registry_api.h"
#include "platform/net/iphlpapi.h"
#include "platform/net/winsock.h"
#include "utility/base/system.h"
#include "utility/diag/ip_config_capture.h"

namespace {

constexpr const char* kIpHelper = "iphlpapi.dll";

std::string InternetAddressSetting() {
  HKEY key = nullptr;
  std::string text = kDefaultInternetAddress;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUtilityKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
  // The buffer is zeroed and the query is told one byte less than its size, so the text ends in a
  // NUL even when the registry data was stored without one. A longer value fails the query and
  // leaves the default.
  char value[64] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  if (RegQueryValueEx(key, kInternetAddressValue, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    text.assign(value, strnlen(value, sizeof value));
  }
  RegCloseKey(key);
  return text;
}

bool ReadRow(DWORD index, MIB_IFROW& row) {
  CGetProcAddress<PGETIFENTRY> get_if_entry(kIpHelper, "GetIfEntry");
  if (get_if_entry.entry == nullptr) return false;
  std::memset(&row, 0, sizeof row);
  // GetIfEntry takes the wanted interface from this field of the row it fills, so it is set after
  // the clearing.
  row.dwIndex = index;
  return get_if_entry.entry(&row) == NO_ERROR;
}

// The two-call size protocol: a first call without a buffer must answer ERROR_BUFFER_OVERFLOW
// with the size, and the second call fills a buffer of that size.
template <class Record, class Function>
std::unique_ptr<BYTE[]> CallWithSize(const char* entry_name) {
  CGetProcAddress<Function> call(kIpHelper, entry_name);
  if (call.entry == nullptr) return nullptr;
  ULONG size = 0;
  // Any other first answer counts as failure. The lower bound on the size lets callers read one
  // whole Record from the buffer.
  if (call.entry(nullptr, &size) != static_cast<DWORD>(ERROR_BUFFER_OVERFLOW) || size < sizeof(Record)) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (call.entry(reinterpret_cast<Record*>(buffer.get()), &size) != NO_ERROR) return nullptr;
  return buffer;
}

// These are the systems on which the Adapters constructor runs a capture; the gateway and DNS
// lookups then read the stored values.
bool UsesCapture() { return IsWindows95() || IsWindowsNT4(); }

}  // namespace

INT OctetRate(DWORD previous, DWORD current, DWORD milliseconds) {
  if (milliseconds == 0) return 0;
  // Subtracting in 32 bits keeps a wrapped counter right: from 0xFFFFFF00 to 0x100 is 512 octets,
  // which over 1000 ms gives 4096 bit/s. The 64-bit type then holds the product with 8000, which
  // 32 bits could not.
  std::uint64_t difference = static_cast<DWORD>(current - previous);
  // Rounded as MulDiv rounds.
  std::uint64_t rate = (difference * 8000 + milliseconds / 2) / milliseconds;
  if (rate > static_cast<std::uint64_t>(std::numeric_limits<INT>::max())) return 0;
  return static_cast<INT>(rate);
}

Adapters::Adapters(int mode) : mode(mode) {
  if (IsWindowsNT4()) {
    IpConfigExeCapture capture;
    capture.Run();
    // Run returns only after the report is handled, so the description is looked up after it. No
    // match gives index 0, which leaves the object without an interface.
    SetInterface(FindInterfaceByDescription(CapturedIpConfig().description));
    return;
  }
  if (IsWindows95()) {
    WinIpCfgCapture capture;
    // This capture serves the gateway and DNS lookups; the interface itself is still chosen by
    // route below.
    capture.Run();
  }
  SetInterface(GetDefaultInterfaceIndex());
}

// Leaves interface_index and description as they are. With last_reading_time at 0 the next reading
// counts as a first one.
void Adapters::ClearFigures() {
  valid = false;
  last_reading_time = 0;
  received_octets = sent_octets = 0;
  receive_rate = transmit_rate = 0;
  receive_kbps = transmit_kbps = 0.0;
  received_packets = sent_packets = 0;
}

void Adapters::SetInterface(DWORD index) {
  interface_index = index;
  ClearFigures();
  if (index == 0) {
    description.clear();
    return;
  }
  description = GetInterfaceDescription(index);
  // Set before Update, which otherwise would treat the object as having no interface and choose
  // one itself or give up.
  valid = true;
  Update();
}

bool Adapters::ReadCounters(DWORD& received, DWORD& sent, DWORD& received_count, DWORD& sent_count) const {
  MIB_IFROW row;
  if (!ReadRow(interface_index, row)) return false;
  received = row.dwInOctets;
  sent = row.dwOutOctets;
  received_count = row.dwInUcastPkts + row.dwInNUcastPkts;
  sent_count = row.dwOutUcastPkts + row.dwOutNUcastPkts;
  return true;
}

bool Adapters::Update() {
  if (!valid) {
    // An interface that appeared later, such as a dial-up connection, is picked up here.
    if (mode == kFollowInternetRoute) {
      DWORD index = GetDefaultInterfaceIndex();
      if (index != 0) {
        interface_index = index;
        description = GetInterfaceDescription(index);
        valid = true;
      }
    }
    if (!valid) return false;
  }
  DWORD received = 0, sent = 0, received_count = 0, sent_count = 0;
  if (!ReadCounters(received, sent, received_count, sent_count)) {
    ClearFigures();
    return false;
  }
  DWORD now = GetTickCount();
  if (last_reading_time != 0 && now != last_reading_time) {
    // Unsigned subtraction stays right when the tick count wraps, after about 49.7 days.
    DWORD elapsed = now - last_reading_time;
    receive_rate = OctetRate(received_octets, received, elapsed);
    transmit_rate = OctetRate(sent_octets, sent, elapsed);
  } else {
    receive_rate = transmit_rate = 0;
  }
  last_reading_time = now;
  received_octets = received;
  sent_octets = sent;
  received_packets = received_count;
  sent_packets = sent_count;
  receive_kbps = receive_rate * 0.001;
  transmit_kbps = transmit_rate * 0.001;
  return true;
}

DWORD GetDefaultInterfaceIndex() {
  std::string text = InternetAddressSetting();
  IPAddr address = inet_addr(text.c_str());
  // inet_addr gives INADDR_NONE for text that is not a dotted address, so a malformed setting
  // yields no interface rather than the default address.
  if (address == INADDR_NONE) return 0;
  CGetProcAddress<PGETBESTINTERFACE> best(kIpHelper, "GetBestInterface");
  if (best.entry == nullptr) return 0;
  DWORD index = 0;
  return best.entry(address, &index) == NO_ERROR ? index : 0;
}

std::vector<DWORD> GetInterfaceIndices() {
  CGetProcAddress<PGETIFTABLE> get_if_table(kIpHelper, "GetIfTable");
  if (get_if_table.entry == nullptr) return {};
  ULONG size = 0;
  // GetIfTable reports a missing buffer with a different code than CallWithSize expects and takes
  // a third argument, so the two-call protocol is written out here.
  if (get_if_table.entry(nullptr, &size, TRUE) != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) ||
      size < sizeof(DWORD)) {
    return {};
  }
  auto buffer = std::make_unique<BYTE[]>(size);
  if (get_if_table.entry(reinterpret_cast<PMIB_IFTABLE>(buffer.get()), &size, TRUE) != NO_ERROR) return {};
  DWORD count;
  std::memcpy(&count, buffer.get(), sizeof count);
  // Only the rows the buffer holds are read, whatever the count says.
  std::size_t rows = std::min<std::size_t>(count, (size - offsetof(MIB_IFTABLE, table)) / sizeof(MIB_IFROW));
  std::vector<DWORD> indices;
  for (std::size_t i = 0; i < rows; ++i) {
    MIB_IFROW row;
    std::memcpy(&row, buffer.get() + offsetof(MIB_IFTABLE, table) + i * sizeof row, sizeof row);
    if (row.dwType != MIB_IF_TYPE_LOOPBACK) indices.push_back(row.dwIndex);
  }
  return indices;
}

std::string GetInterfaceDescription(DWORD index) {
  MIB_IFROW row;
  if (!ReadRow(index, row)) return {};
  // The length comes from the row and is cut to the array, so the text needs no terminating NUL.
  std::size_t length = std::min<std::size_t>(row.dwDescrLen, sizeof row.bDescr);
  return std::string(reinterpret_cast<const char*>(row.bDescr), length);
}

// The match is exact, including case and blanks, and the first one in table order wins.
DWORD FindInterfaceByDescription(const std::string& text) {
  for (DWORD index : GetInterfaceIndices()) {
    if (GetInterfaceDescription(index) == text) return index;
  }
  return 0;
}

std::string GetAdapterGateway(DWORD index) {
  // Here the index plays no part: the gateway is that of the captured adapter.
  if (UsesCapture()) return CapturedIpConfig().gateway;
  auto buffer = CallWithSize<IP_ADAPTER_INFO, PGETADAPTERSINFO>("GetAdaptersInfo");
  if (!buffer) return {};
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->Index == index) {
      // Only the first entry of the gateway list is used.
      const char* text = adapter->GatewayList.IpAddress.String;
      return std::string(text, strnlen(text, sizeof adapter->GatewayList.IpAddress.String));
    }
  }
  return {};
}

std::string GetFirstDnsServer() {
  if (UsesCapture()) return CapturedIpConfig().dns_server;
  auto buffer = CallWithSize<FIXED_INFO, PGETNETWORKPARAMS>("GetNetworkParams");
  if (!buffer) return {};
  const auto* info = reinterpret_cast<const FIXED_INFO*>(buffer.get());
  const char* text = info->DnsServerList.IpAddress.String;
  return std::string(text, strnlen(text, sizeof info->DnsServerList.IpAddress.String));
}
