/*
 * Turns the text of the routing table and of the resolver's configuration into records, and picks
 * a route from the parsed rows. Both parsers walk the text line by line and split each line into
 * fields that are views into the caller's text, so what a record keeps is copied into strings or
 * numbers. A line that does not parse is skipped and the reading goes on with the next.
 */
#include "platform/net/linux_tables.h"

#include <bit>
#include <charconv>

namespace velarion::net {

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    // Blanks at the end of a line leave nothing between start and at, so no empty field is added.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

template <class Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    each(text.substr(0, end));
    // The last line may lack its newline. Without this stop, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint32_t> Number(std::string_view field, int base) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  // from_chars stops quietly at the first character that is no digit, so "12x" is caught by
  // comparing the end; a number above 32 bits comes back as an error.
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

// The kernel prints an address as the 32-bit number whose bytes in memory are the address in
// network order, so the printed digits depend on the host's byte order.
std::optional<Ipv4> KernelAddress(std::string_view field) {
  if (field.size() != 8) return std::nullopt;
  auto value = Number(field, 16);
  if (!value) return std::nullopt;
  // On a little-endian host "0100007F" reads as 0x0100007F and is swapped to 0x7F000001, which is
  // 127.0.0.1.
  return std::endian::native == std::endian::little ? __builtin_bswap32(*value) : *value;
}

}  // namespace

std::vector<RouteEntry> ParseRouteTable(std::string_view text) {
  std::vector<RouteEntry> routes;
  bool header = true;
  ForEachLine(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    auto fields = Fields(line);
    // The mask in column 7 is the last one used, so a row needs at least eight fields.
    if (fields.size() < 8) return;
    auto destination = KernelAddress(fields[1]);
    auto gateway = KernelAddress(fields[2]);
    auto flags = Number(fields[3], 16);
    auto metric = Number(fields[6], 10);
    auto mask = KernelAddress(fields[7]);
    if (!destination || !gateway || !flags || !metric || !mask) return;
    routes.push_back({std::string(fields[0]), *destination, *gateway, *mask, *flags, *metric});
  });
  return routes;
}

std::optional<RouteEntry> LookupRoute(const std::vector<RouteEntry>& routes, Ipv4 destination) {
  const RouteEntry* best = nullptr;
  for (const RouteEntry& route : routes) {
    if ((route.flags & 1) == 0 || (destination & route.mask) != (route.destination & route.mask)) continue;
    int length = std::popcount(route.mask);
    // With no route chosen yet the length is -1, so that a default route, whose mask has 0 bits,
    // can still win. It also keeps best from being null in the metric comparison. On equal length
    // and metric the earlier row stays.
    int best_length = best ? std::popcount(best->mask) : -1;
    if (length > best_length || (length == best_length && route.metric < best->metric)) best = &route;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

ResolverConfiguration ParseResolverConfiguration(std::string_view text) {
  ResolverConfiguration configuration;
  std::string search;
  ForEachLine(text, [&](std::string_view line) {
    auto fields = Fields(line);
    if (fields.size() < 2 || fields[0].starts_with('#') || fields[0].starts_with(';')) return;
    if (fields[0] == "nameserver") {
      if (auto address = ParseIpv4(fields[1])) configuration.name_servers.push_back(*address);
    } else if (fields[0] == "domain") {
      configuration.domain = std::string(fields[1]);
    } else if (fields[0] == "search" && search.empty()) {
      // The first "search" name is held apart until the end, so a "domain" line wins wherever it
      // stands in the file; among several "domain" lines the last one counts.
      search = std::string(fields[1]);
    }
  });
  if (configuration.domain.empty()) configuration.domain = search;
  return configuration;
}

}  // namespace velarion::net
