#pragma once

// Readers of the host's network files: the kernel's IPv4 routing table (/proc/net/route) and
// the resolver's configuration (/etc/resolv.conf). Both take the file's text, so a damaged or
// odd file gives fewer rows, never a read past its end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/network.h"

namespace velarion::net {

struct RouteEntry {
  std::string interface_name;
  Ipv4 destination = 0;
  Ipv4 gateway = 0;
  Ipv4 mask = 0;
  std::uint32_t flags = 0;  // 1 up, 2 through a gateway
  std::uint32_t metric = 0;
};

// Rows after the header line; a row with a field that is not hexadecimal (or decimal for the
// metric) is left out.
std::vector<RouteEntry> ParseRouteTable(std::string_view text);

// The route the kernel would take to the destination: the up route with the longest mask that
// covers it, the lowest metric among equals.
std::optional<RouteEntry> LookupRoute(const std::vector<RouteEntry>& routes, Ipv4 destination);

struct ResolverConfiguration {
  std::vector<Ipv4> name_servers;  // IPv4 "nameserver" lines, in file order
  std::string domain;              // "domain", or else the first "search" name
};
ResolverConfiguration ParseResolverConfiguration(std::string_view text);

}  // namespace velarion::net
