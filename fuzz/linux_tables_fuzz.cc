// Reads arbitrary text as the kernel's routing table and as the resolver's configuration:
// every row must come out whole, and a route lookup on the rows must pick one of them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/linux_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto routes = velarion::net::ParseRouteTable(text);
  for (const auto& route : routes) {
    if (route.interface_name.empty() || route.interface_name.size() > size) std::abort();
  }
  if (auto chosen = velarion::net::LookupRoute(routes, 0x08080808)) {
    if ((chosen->flags & 1) == 0 || (0x08080808 & chosen->mask) != (chosen->destination & chosen->mask)) std::abort();
  }
  auto resolver = velarion::net::ParseResolverConfiguration(text);
  if (resolver.name_servers.size() > size / 9 + 1 || resolver.domain.size() > size) std::abort();
  return 0;
}
