#include "core/zv-rendezvous/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace zv::rendezvous {
namespace {

SocketAddress parse(const char* text, std::uint16_t port = 0) {
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, text, v6.data()) == 1) return SocketAddress::ipv6(v6, port);
    std::array<std::uint8_t, 4> v4{};
    EXPECT_EQ(inet_pton(AF_INET, text, v4.data()), 1) << text;
    return SocketAddress::ipv4(v4, port);
}

TEST(PublicAddress, Table) {
    struct Case {
        const char* addr;
        bool is_public;
    } cases[] = {
        {"8.8.8.8", true},
        {"0.1.2.3", false},
        {"10.0.0.1", false},
        {"100.63.255.255", true},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"172.15.0.1", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"192.0.2.1", true},
        {"224.0.0.1", false},
        {"239.255.255.255", false},
        {"240.0.0.1", true},
        {"255.255.255.254", true},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"fc00::1", false},
        {"fdff::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"2001:db9::1", true},
        {"2606:4700::1111", true},
        {"::ffff:10.1.2.3", false},
        {"::ffff:8.8.8.8", true},
        {"::8.8.8.8", true},
        {"::ffff:127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_public_address(parse(c.addr, 443)), c.is_public) << c.addr;
}

TEST(AddressText, Rfc5952) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run wins
        {"ABCD:EF01::", "abcd:ef01::"},
        {"::ffff:8.8.8.8", "::ffff:8.8.8.8"},
        {"::8.8.8.8", "::808:808"},
        {"fe80::", "fe80::"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    };
    for (const auto& c : cases) EXPECT_EQ(address_text(parse(c.in)), c.out) << c.in;
    EXPECT_EQ(socket_address_text(parse("2001:db8::1", 8080)), "[2001:db8::1]:8080");
    EXPECT_EQ(socket_address_text(parse("1.2.3.4", 0)), "1.2.3.4:0");
}

TEST(AddressText, AgreesWithInetNtopWhereTheFormsMeet) {
    // inet_ntop follows RFC 5952 except for IPv4-compatible addresses.
    std::uint32_t x = 0x9e3779b9;
    for (int i = 0; i < 2000; ++i) {
        std::array<std::uint8_t, 16> a{};
        for (auto& b : a) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = (x & 3) ? 0 : static_cast<std::uint8_t>(x >> 8);
        }
        if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0 &&
            a[6] == 0 && a[7] == 0 && a[8] == 0 && a[9] == 0 && a[10] == 0 && a[11] == 0)
            continue;
        char buf[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a.data(), buf, sizeof buf), nullptr);
        EXPECT_EQ(address_text(SocketAddress::ipv6(a, 0)), buf);
    }
}

}  // namespace
}  // namespace zv::rendezvous
