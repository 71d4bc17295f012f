/*
 * Serves the Windows IP Helper calls from the current network's tables. Each call takes its own
 * snapshot and converts it into the fixed Windows records in the caller's buffer. The calls that
 * return lists first work out the bytes needed; if the buffer is null or too small, they store
 * that number and return an error, so a caller asks twice. The tables can change between the two
 * calls, so the second may ask for more room again. Adapter and DNS lists are chained by pointers
 * into the same buffer, so it cannot be copied elsewhere and still be used.
 */
#include "platform/net/iphlpapi.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/net/network.h"

namespace velarion::net {

namespace {

// Cuts text that is too long and always ends it with a null. A field of 16 takes 15 characters,
// just enough for 255.255.255.255. The bytes after the null are not cleared.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
  std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = '\0';
}

// Leaves Next alone; the list builders rely on having zeroed the buffer beforehand.
void SetAddressString(IP_ADDR_STRING& entry, Ipv4 address, Ipv4 mask) {
  CopyText(entry.IpAddress.String, FormatIpv4(address));
  CopyText(entry.IpMask.String, FormatIpv4(mask));
}

void FillRow(const InterfaceRecord& record, MIB_IFROW& row) {
  std::memset(&row, 0, sizeof row);
  for (std::size_t i = 0; i < record.name.size() && i + 1 < MAX_INTERFACE_NAME_LEN; ++i) {
    // Widened through unsigned char, so a byte such as 0xE9 becomes 0x00E9 and not 0xFFE9. The
    // loop stops one short of the end, where the cleared row supplies the null.
    row.wszName[i] = static_cast<unsigned char>(record.name[i]);
  }
  row.dwIndex = record.index;
  row.dwType = record.type;
  row.dwMtu = record.mtu;
  row.dwSpeed = record.speed;
  row.dwPhysAddrLen = static_cast<DWORD>(std::min(record.physical_address.size(), MAXLEN_PHYSADDR));
  std::copy_n(record.physical_address.data(), row.dwPhysAddrLen, row.bPhysAddr);
  row.dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
  row.dwOperStatus = record.up ? MIB_IF_OPER_STATUS_OPERATIONAL : MIB_IF_OPER_STATUS_NON_OPERATIONAL;
  row.dwInOctets = record.in_octets;
  row.dwInUcastPkts = record.in_unicast;
  row.dwInNUcastPkts = record.in_nonunicast;
  row.dwOutOctets = record.out_octets;
  row.dwOutUcastPkts = record.out_unicast;
  row.dwOutNUcastPkts = record.out_nonunicast;
  // The length leaves out the terminator, and the limit of one less than the field keeps the
  // cleared last byte as one.
  row.dwDescrLen = static_cast<DWORD>(std::min(record.description.size(), MAXLEN_IFDESCR - 1));
  std::copy_n(record.description.data(), row.dwDescrLen, row.bDescr);
}

// What the adapter list needs beyond its records: one address entry for every address after
// an adapter's first and every gateway after its first.
struct AdapterLayout {
  // Points into the tables it was made from, so those must outlive the layout and must not be
  // sorted or resized meanwhile. The entry at the same position in addresses belongs to the same
  // adapter.
  std::vector<const InterfaceRecord*> adapters;
  std::vector<std::vector<AddressEntry>> addresses;
  std::size_t extra_entries = 0;
};

AdapterLayout LayOutAdapters(const NetworkTables& tables) {
  AdapterLayout layout;
  for (const InterfaceRecord& record : tables.interfaces) {
    if (record.type == MIB_IF_TYPE_LOOPBACK) continue;
    std::vector<AddressEntry> own;
    for (const AddressEntry& entry : tables.addresses) {
      if (entry.interface_index == record.index) own.push_back(entry);
    }
    // Three addresses and two gateways add 2 + 1 = 3. GetAdaptersInfo sizes its buffer by this sum
    // and takes exactly that many entries, so a change to one needs the same change to the other.
    layout.extra_entries += (own.size() > 1 ? own.size() - 1 : 0) +
                            (record.gateways.size() > 1 ? record.gateways.size() - 1 : 0);
    layout.adapters.push_back(&record);
    layout.addresses.push_back(std::move(own));
  }
  return layout;
}

}  // namespace

}  // namespace velarion::net

using namespace velarion;

// The row is input and output: its dwIndex chooses the interface. When none matches, the row stays
// as it was.
DWORD GetIfEntry(PMIB_IFROW row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  for (const net::InterfaceRecord& record : tables.interfaces) {
    if (record.index == row->dwIndex) {
      net::FillRow(record, *row);
      return NO_ERROR;
    }
  }
  return ERROR_INVALID_DATA;
}

DWORD GetIfTable(PMIB_IFTABLE table, ULONG* size, BOOL order) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  // Counts the header up to the first row and then the rows, because the declared type already
  // contains one. Without interfaces only the header is needed.
  std::size_t needed = offsetof(MIB_IFTABLE, table) + tables.interfaces.size() * sizeof(MIB_IFROW);
  if (table == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (order) {
    // The tables are this call's own copy, so they can be sorted in place.
    std::sort(tables.interfaces.begin(), tables.interfaces.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
  }
  table->dwNumEntries = static_cast<DWORD>(tables.interfaces.size());
  // The rows are written through their byte offsets: the record declares only the first.
  auto* rows = reinterpret_cast<BYTE*>(table) + offsetof(MIB_IFTABLE, table);
  for (std::size_t i = 0; i < tables.interfaces.size(); ++i) {
    MIB_IFROW row;
    net::FillRow(tables.interfaces[i], row);
    std::memcpy(rows + i * sizeof row, &row, sizeof row);
  }
  return NO_ERROR;
}

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  net::AdapterLayout layout = net::LayOutAdapters(tables);
  if (layout.adapters.empty()) return ERROR_NO_DATA;
  // Two adapters, one of them with three addresses, need two adapter records and two address
  // entries.
  std::size_t needed = layout.adapters.size() * sizeof(IP_ADAPTER_INFO) + layout.extra_entries * sizeof(IP_ADDR_STRING);
  if (info == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Clears only the bytes that were counted, not the whole buffer. The zeros also end each chain,
  // as the last entry's Next is never set.
  std::memset(info, 0, needed);
  // The additional entries follow the last adapter record, and this pointer runs on from one
  // adapter to the next.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + layout.adapters.size());
  for (std::size_t i = 0; i < layout.adapters.size(); ++i) {
    const net::InterfaceRecord& record = *layout.adapters[i];
    IP_ADAPTER_INFO& adapter = info[i];
    adapter.Next = i + 1 < layout.adapters.size() ? &info[i + 1] : nullptr;
    adapter.ComboIndex = record.index;
    net::CopyText(adapter.AdapterName, record.name);
    net::CopyText(adapter.Description, record.description);
    adapter.AddressLength = static_cast<UINT>(std::min(record.physical_address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    std::copy_n(record.physical_address.data(), adapter.AddressLength, adapter.Address);
    adapter.Index = record.index;
    adapter.Type = record.type;
    adapter.DhcpEnabled = record.dhcp_enabled ? 1 : 0;
    // An adapter without an address or gateway shows 0.0.0.0, as the system does.
    const auto& addresses = layout.addresses[i];
    net::SetAddressString(adapter.IpAddressList, addresses.empty() ? 0 : addresses[0].address,
                          addresses.empty() ? 0 : addresses[0].mask);
    // The first address lives inside the adapter record; further ones are hung behind it in order.
    IP_ADDR_STRING* last = &adapter.IpAddressList;
    for (std::size_t a = 1; a < addresses.size(); ++a) {
      net::SetAddressString(*extra, addresses[a].address, addresses[a].mask);
      last->Next = extra;
      last = extra++;
    }
    adapter.CurrentIpAddress = &adapter.IpAddressList;
    net::SetAddressString(adapter.GatewayList, record.gateways.empty() ? 0 : record.gateways[0], 0);
    last = &adapter.GatewayList;
    for (std::size_t g = 1; g < record.gateways.size(); ++g) {
      net::SetAddressString(*extra, record.gateways[g], 0);
      last->Next = extra;
      last = extra++;
    }
    net::SetAddressString(adapter.DhcpServer, record.dhcp_server, 0);
    net::SetAddressString(adapter.PrimaryWinsServer, 0, 0);
    net::SetAddressString(adapter.SecondaryWinsServer, 0, 0);
  }
  return NO_ERROR;
}

DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  if (tables.dns_servers.empty()) return ERROR_NO_DATA;
  // The first server sits inside FIXED_INFO, so only the others need entries. The empty case has
  // returned above, which keeps the subtraction from wrapping.
  std::size_t needed = sizeof(FIXED_INFO) + (tables.dns_servers.size() - 1) * sizeof(IP_ADDR_STRING);
  if (info == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, needed);
  net::CopyText(info->HostName, tables.host_name);
  net::CopyText(info->DomainName, tables.domain_name);
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
  net::SetAddressString(info->DnsServerList, tables.dns_servers[0], 0);
  IP_ADDR_STRING* last = &info->DnsServerList;
  for (std::size_t i = 1; i < tables.dns_servers.size(); ++i) {
    net::SetAddressString(*extra, tables.dns_servers[i], 0);
    last->Next = extra;
    last = extra++;
  }
  info->CurrentDnsServer = &info->DnsServerList;
  info->EnableDns = 1;
  return NO_ERROR;
}

DWORD GetBestInterface(IPAddr destination, DWORD* index) {
  if (index == nullptr) return ERROR_INVALID_PARAMETER;
  net::Ipv4 host = std::endian::native == std::endian::little ? __builtin_bswap32(destination) : destination;
  auto found = net::CurrentNetwork().BestInterface(host);
  if (!found) return ERROR_CAN_NOT_COMPLETE;
  *index = *found;
  return NO_ERROR;
}
