// Advertising and browsing over multicast on the loopback of a private
// network namespace.
#include <gtest/gtest.h>
#include <zavrona/mdns.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

TEST(MdnsNamespace, NoPeersAndNoTime) {
    char one[1] = {'x'};
    EXPECT_EQ(zv_mdns_browse(300, one, 1), 0u);
    EXPECT_EQ(one[0], '\0');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(zv_mdns_browse(0, nullptr, 0), 0u);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.2);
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 1.5);
    // Each node is heard at both loopback addresses, each address once.
    ASSERT_EQ(n, 4u) << out;
    const std::string text(out);
    for (const char* want : {"127.0.0.1:7000", "127.0.0.1:7001", "::1:7000", "::1:7001"})
        EXPECT_NE(text.find(std::string(want) + (text.ends_with(want) ? "" : "\n")), std::string::npos) << text;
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

}  // namespace
