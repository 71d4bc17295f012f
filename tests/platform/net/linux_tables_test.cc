#include "platform/net/linux_tables.h"

#include <gtest/gtest.h>

namespace velarion::net {
namespace {

// Two rows as an x86 kernel prints them: the default route through 192.168.0.1 on eth0 and
// the local 192.168.0.0/24; then a row cut short and one with a non-hexadecimal address.
constexpr const char* kRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "ppp0\t0000000A\t00000000\t0001\t0\t0\t0\n"
    "ppp0\t0000ZZ0A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0";

TEST(LinuxTablesTest, RouteTableRowsAndLookup) {
  auto routes = ParseRouteTable(kRoutes);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].interface_name, "eth0");
  EXPECT_EQ(routes[0].gateway, 0xC0A80001u);
  EXPECT_EQ(routes[0].metric, 100u);
  EXPECT_EQ(routes[1].destination, 0xC0A80000u);
  EXPECT_EQ(routes[1].mask, 0xFFFFFF00u);
  EXPECT_EQ(routes[2].interface_name, "wlan0");

  struct Case {
    Ipv4 destination;
    const char* interface_name;
    Ipv4 gateway;
  } cases[] = {
      {0xC0A80063, "eth0", 0},            // on the local network: the /24 beats the default
      {0x08080808, "eth0", 0xC0A80001},   // the default of the lower metric
  };
  for (const Case& c : cases) {
    auto route = LookupRoute(routes, c.destination);
    ASSERT_TRUE(route) << FormatIpv4(c.destination);
    EXPECT_EQ(route->interface_name, c.interface_name);
    EXPECT_EQ(route->gateway, c.gateway);
  }
  EXPECT_FALSE(LookupRoute(ParseRouteTable(""), 0x08080808));
}

TEST(LinuxTablesTest, ResolverConfigurationNameServersInOrder) {
  auto configuration = ParseResolverConfiguration(
      "# a comment\nnameserver 10.0.0.53\nnameserver fe80::1\nsearch lan example.net\n"
      "nameserver\tbad.address\n  nameserver 10.0.0.54  \r\n");
  EXPECT_EQ(configuration.name_servers, (std::vector<Ipv4>{0x0A000035, 0x0A000036}));
  EXPECT_EQ(configuration.domain, "lan");
  EXPECT_TRUE(ParseResolverConfiguration("").name_servers.empty());
  EXPECT_EQ(ParseResolverConfiguration("domain home\nsearch lan\n").domain, "home");
}

}  // namespace
}  // namespace velarion::net
