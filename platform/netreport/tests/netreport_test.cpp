#include "platform/netreport/netreport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zv::netreport {
namespace {

TEST(NetReport, RouteAndResolverParsers) {
    const char* route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    EXPECT_FALSE(has_ipv4_default_route(route));
    EXPECT_TRUE(has_ipv4_default_route(
        std::string(route) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(
        has_ipv4_default_route("eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(has_ipv4_default_route(""));

    const std::string zero(32, '0');
    const std::string v6_lo =
        zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200 lo\n";
    const std::string v6_eth =
        zero + " 00 " + zero +
        " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00450003 eth0\n";
    EXPECT_FALSE(has_ipv6_default_route(v6_lo));
    EXPECT_TRUE(has_ipv6_default_route(v6_lo + v6_eth));

    EXPECT_TRUE(has_nameserver("# generated\nsearch lan\nnameserver 10.0.0.1\n"));
    EXPECT_FALSE(has_nameserver("# nameserver 1.1.1.1\nsearch lan\nnameserver\n"));
}

TEST(NetReport, SystemSnapshotListsLoopback) {
    SystemPathMonitor m;
    auto p = m.snapshot();
    ASSERT_TRUE(p);
    EXPECT_NE(std::find(p->interfaces.begin(), p->interfaces.end(), InterfaceType::loopback),
              p->interfaces.end());
    EXPECT_EQ(p->satisfied, p->ipv4 || p->ipv6);
    EXPECT_FALSE(p->metered);
}

}  // namespace
}  // namespace zv::netreport
