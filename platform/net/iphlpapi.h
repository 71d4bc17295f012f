#pragma once

// The IP helper library ("iphlpapi.dll", a built-in module): the interface table and its
// counters, the adapters with their addresses and gateways, the network parameters with the
// DNS servers, and the route lookup, from the current machine's network (network.h).
// Records keep the system's layouts; the pointers in the adapter and parameter lists point
// into the caller's buffer.

#include <cstdint>

#include "platform/win32/win32_types.h"

using IPAddr = DWORD;  // network order
using WCHAR16 = std::uint16_t;

inline constexpr LONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr LONG ERROR_NO_DATA = 232;
inline constexpr LONG ERROR_CAN_NOT_COMPLETE = 1003;
inline constexpr LONG ERROR_NOT_FOUND = 1168;
inline constexpr DWORD NO_ERROR = 0;

inline constexpr std::size_t MAX_INTERFACE_NAME_LEN = 256;
inline constexpr std::size_t MAXLEN_PHYSADDR = 8;
inline constexpr std::size_t MAXLEN_IFDESCR = 256;
inline constexpr DWORD MIB_IF_TYPE_OTHER = 1;
inline constexpr DWORD MIB_IF_TYPE_ETHERNET = 6;
inline constexpr DWORD MIB_IF_TYPE_PPP = 23;
inline constexpr DWORD MIB_IF_TYPE_LOOPBACK = 24;
inline constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
inline constexpr DWORD MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0;
inline constexpr DWORD MIB_IF_OPER_STATUS_OPERATIONAL = 5;

struct MIB_IFROW {
  WCHAR16 wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
};
static_assert(sizeof(MIB_IFROW) == 860);
using PMIB_IFROW = MIB_IFROW*;

struct MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[1];
};
using PMIB_IFTABLE = MIB_IFTABLE*;

inline constexpr std::size_t MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr std::size_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr std::size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr std::size_t MAX_HOSTNAME_LEN = 128;
inline constexpr std::size_t MAX_DOMAIN_NAME_LEN = 128;
inline constexpr std::size_t MAX_SCOPE_ID_LEN = 256;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};
using PIP_ADDR_STRING = IP_ADDR_STRING*;

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::int64_t LeaseObtained;
  std::int64_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

struct FIXED_INFO {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  PIP_ADDR_STRING CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
};
using PFIXED_INFO = FIXED_INFO*;

// The row named by dwIndex; ERROR_INVALID_DATA for an index the system does not know. The
// description's length is without a terminating zero.
DWORD GetIfEntry(PMIB_IFROW row);
// Every interface, by ascending index when order is true. A buffer too small (or none)
// gives ERROR_INSUFFICIENT_BUFFER and the size needed.
DWORD GetIfTable(PMIB_IFTABLE table, ULONG* size, BOOL order);
// Every adapter but the loopback; ERROR_NO_DATA when there is none, ERROR_BUFFER_OVERFLOW and
// the size needed when the buffer is too small or missing.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size);
// Host and domain name and the DNS servers; ERROR_NO_DATA when no DNS server is configured,
// ERROR_BUFFER_OVERFLOW and the size needed when the buffer is too small or missing.
DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size);
// The interface a packet to the address would leave by; ERROR_CAN_NOT_COMPLETE when there is
// no route.
DWORD GetBestInterface(IPAddr destination, DWORD* index);

using PGETIFENTRY = decltype(&GetIfEntry);
using PGETIFTABLE = decltype(&GetIfTable);
using PGETADAPTERSINFO = decltype(&GetAdaptersInfo);
using PGETNETWORKPARAMS = decltype(&GetNetworkParams);
using PGETBESTINTERFACE = decltype(&GetBestInterface);
