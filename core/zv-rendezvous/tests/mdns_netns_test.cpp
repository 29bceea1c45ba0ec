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

// Runs last: it adds a link to the namespace the tests above share.
TEST(MdnsNamespace, LinkLocalAddressesAlwaysCarryTheirInterface) {
    // A veth pair with IPv4 and fixed link-local IPv6 addresses (no address
    // detection delay); the announcement's AAAA records also travel in IPv4
    // packets, which must name the arrival interface as IPv6 packets do.
    ASSERT_EQ(
        std::system(
            "ip link add zva type veth peer name zvb && ip link set zva addrgenmode none && "
            "ip link set zvb addrgenmode none && ip addr add 10.9.0.1/24 dev zva && "
            "ip addr add 10.9.0.2/24 dev zvb && ip -6 addr add fe80::a/64 dev zva nodad && "
            "ip -6 addr add fe80::b/64 dev zvb nodad && ip link set zva up && ip link set zvb up"),
        0);
    MdnsHandle* a = zv_mdns_advertise(7000, "linked");
    ASSERT_NE(a, nullptr);
    char out[2048];
    const size_t n = zv_mdns_browse(1500, out, sizeof out);
    zv_mdns_stop(a);
    std::system("ip link del zva");
    ASSERT_GT(n, 0u);
    std::string text(out);
    EXPECT_NE(text.find("10.9.0.1:7000"), std::string::npos) << text;
    size_t link_local = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string entry = text.substr(at, end - at);
        if (entry.starts_with("fe80:")) {
            ++link_local;
            EXPECT_NE(entry.find('%'), std::string::npos) << entry << " in\n" << text;
        }
        at = end + 1;
    }
    EXPECT_GT(link_local, 0u) << text;
}

}  // namespace
