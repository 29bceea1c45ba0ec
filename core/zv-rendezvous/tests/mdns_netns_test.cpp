// Advertising and browsing over multicast on the loopback of a private
// network namespace.
#include <gtest/gtest.h>
#include <zavrona/mdns.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(MdnsNamespace, NoPeersAndNoTime) {
    char one[1] = {'x'};
    EXPECT_EQ(zv_mdns_browse(300, one, 1), 0u);
    EXPECT_EQ(one[0], '\0');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(zv_mdns_browse(0, nullptr, 0), 0u);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              0.2);
    EXPECT_EQ(zv_mdns_advertise(1, ""), nullptr);
    EXPECT_EQ(zv_mdns_advertise(1, std::string(64, 'n').c_str()), nullptr);
    EXPECT_EQ(zv_mdns_advertise(1, "\xff"), nullptr);
}

TEST(MdnsNamespace, TwoAdvertisersAreFoundOnce) {
    MdnsHandle* a = zv_mdns_advertise(7000, nullptr);
    MdnsHandle* b = zv_mdns_advertise(7001, "second");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    char out[256];
    const auto started = std::chrono::steady_clock::now();
    const size_t n = zv_mdns_browse(1500, out, sizeof out);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 1.5);
    // Each node is heard at both loopback addresses, each address once.
    ASSERT_EQ(n, 4u) << out;
    const std::string text(out);
    for (const char* want : {"127.0.0.1:7000", "127.0.0.1:7001", "::1:7000", "::1:7001"})
        EXPECT_NE(text.find(std::string(want) + (text.ends_with(want) ? "" : "\n")),
                  std::string::npos)
            << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // Too small a buffer: the count, and the buffer untouched.
    char one[1] = {'x'};
    EXPECT_EQ(zv_mdns_browse(800, one, 1), 4u);
    EXPECT_EQ(one[0], 'x');
    // How soon the first answer comes: the shortest browse that hears anyone.
    for (uint32_t ms : {5u, 10u, 20u, 50u, 100u, 200u}) {
        if (zv_mdns_browse(ms, nullptr, 0) > 0) {
            std::printf("mDNS: the first answer arrives within a %u ms browse\n", ms);
            break;
        }
    }
    zv_mdns_stop(a);
    zv_mdns_stop(b);
    zv_mdns_stop(nullptr);
}

// Runs last: it adds two links to the namespace the tests above share.
TEST(MdnsNamespace, LinkLocalAddressesCarryTheirOwnInterface) {
    // Two veth pairs, two separate links, with IPv4 and fixed link-local IPv6
    // addresses (no address detection delay). The browser must name the
    // arrival interface of IPv4 packets as of IPv6 ones, and the advertiser
    // must announce on each link only the addresses of that link.
    ASSERT_EQ(
        std::system(
            "ip link add zva type veth peer name zvb && ip link add zvc type veth peer name zvd && "
            "for i in a b c d; do ip link set zv$i addrgenmode none; done && "
            "ip addr add 10.9.0.1/24 dev zva && ip addr add 10.9.0.2/24 dev zvb && "
            "ip addr add 10.9.1.1/24 dev zvc && ip addr add 10.9.1.2/24 dev zvd && "
            "for i in a b c d; do ip -6 addr add fe80::$i/64 dev zv$i nodad && "
            "ip link set zv$i up; done"),
        0);
    MdnsHandle* a = zv_mdns_advertise(7000, "linked");
    ASSERT_NE(a, nullptr);
    char out[4096];
    const size_t n = zv_mdns_browse(1500, out, sizeof out);
    zv_mdns_stop(a);
    std::system("ip link del zva; ip link del zvc");
    ASSERT_GT(n, 0u);
    const std::string text(out);
    EXPECT_NE(text.find("10.9.0.1:7000"), std::string::npos) << text;
    EXPECT_NE(text.find("10.9.1.1:7000"), std::string::npos) << text;
    // The link each link-local address and each interface is on.
    auto link_of = [](char c) { return c == 'a' || c == 'b' ? 1 : 2; };
    size_t link_local = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        if (!entry.starts_with("fe80:")) continue;
        ++link_local;
        // "fe80::X%zvY:7000"
        ASSERT_EQ(entry.size(), 16u) << entry << " in\n" << text;
        EXPECT_EQ(entry.substr(7, 3), "%zv") << entry << " in\n" << text;
        EXPECT_EQ(link_of(entry[6]), link_of(entry[10])) << entry << " in\n" << text;
    }
    EXPECT_GT(link_local, 0u) << text;
}

}  // namespace
