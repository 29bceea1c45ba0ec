// A DHT of loopback nodes inside a private network namespace: an item stored
// from one node is found through the export from a node that joins later.
#include <gtest/gtest.h>
#include <zavrona/rendezvous.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/zv-rendezvous/dht_node.h"
#include "core/zv-rendezvous/rv_record.h"

namespace zv::rendezvous {
namespace {

constexpr int kNodes = 8;
constexpr int kFirstPort = 17001;

DhtSettings loopback_settings(int port) {
    DhtSettings s;
    s.listen_interfaces = "127.0.0.1:" + std::to_string(port);
    s.bootstrap_nodes = "";
    s.restrict_routing = false;
    return s;
}

std::vector<std::uint8_t> record_for(const char* v4, std::uint16_t port, std::uint64_t expiry) {
    std::vector<std::uint8_t> r(32, 0x11);
    r.push_back(1);
    r.push_back(3);
    r.push_back(6);
    unsigned a, b, c, d;
    sscanf(v4, "%u.%u.%u.%u", &a, &b, &c, &d);
    for (unsigned x : {a, b, c, d}) r.push_back(static_cast<std::uint8_t>(x));
    r.push_back(static_cast<std::uint8_t>(port >> 8));
    r.push_back(static_cast<std::uint8_t>(port));
    r.insert(r.end(), 40, 0);
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
    return r;
}

bool wait_for_routing(std::vector<std::unique_ptr<DhtNode>>& nodes, int want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (auto& n : nodes)
            if (n->routing_nodes() < want) all = false;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// kNodes loopback nodes on consecutive ports, each knowing every other.
std::vector<std::unique_ptr<DhtNode>> start_swarm(int first_port) {
    std::vector<std::unique_ptr<DhtNode>> nodes;
    for (int i = 0; i < kNodes; ++i) {
        auto n = DhtNode::start(loopback_settings(first_port + i));
        if (!n || n->port() != first_port + i) {
            ADD_FAILURE() << "node " << i << " did not start on its port";
            return {};
        }
        nodes.push_back(std::move(n));
    }
    for (auto& a : nodes)
        for (int i = 0; i < kNodes; ++i)
            if (a->port() != first_port + i)
                a->add_node("127.0.0.1", static_cast<std::uint16_t>(first_port + i));
    if (!wait_for_routing(nodes, kNodes - 1)) {
        ADD_FAILURE() << "the swarm did not fill its routing tables";
        return {};
    }
    return nodes;
}

// A handle through the export, joining the swarm through its first node.
RendezvousDht* client_of_swarm(int listen_port, int first_port) {
    setenv("ZAVRONA_DHT_LISTEN", ("127.0.0.1:" + std::to_string(listen_port)).c_str(), 1);
    setenv("ZAVRONA_DHT_BOOTSTRAP", ("127.0.0.1:" + std::to_string(first_port)).c_str(), 1);
    setenv("ZAVRONA_DHT_OPEN_ROUTING", "1", 1);
    return zv_rvdht_client();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(DhtNamespace, StoredItemResolvesFromAnotherNode) {
    auto nodes = start_swarm(kFirstPort);
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(kNodes));

    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x42);
    std::array<std::uint8_t, 20> salt{};
    salt.fill(0x07);
    const auto key = DhtNode::public_key_of(seed);
    // An older record first, then the current one: the lookup must return the newer.
    ASSERT_TRUE(nodes[2]->put_item(seed, salt, record_for("198.51.100.1", 1000, 5000), 1));
    ASSERT_TRUE(nodes[3]->put_item(seed, salt, record_for("203.0.113.7", 9000, 5000), 2));

    RendezvousDht* dht = client_of_swarm(17100, kFirstPort);
    ASSERT_NE(dht, nullptr);
    char out[ZV_RVDHT_TEXT_MAX];
    size_t n = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 20 && n == 0; ++attempt) {
        n = zv_rvdht_resolve(dht, key.data(), salt.data(), nullptr, 4000, out, sizeof out);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double seconds = seconds_since(started);
    ASSERT_EQ(std::string(out, n), "203.0.113.7:9000");
    std::printf("resolve through an %d-node loopback DHT: %.3f s\n", kNodes, seconds);
    // Expired at that time, or another salt: nothing.
    EXPECT_EQ(zv_rvdht_resolve(dht, key.data(), salt.data(), nullptr, 5001, out, sizeof out), 0u);
    std::array<std::uint8_t, 20> other_salt{};
    EXPECT_EQ(zv_rvdht_resolve(dht, key.data(), other_salt.data(), nullptr, 0, out, sizeof out),
              0u);
    zv_rvdht_free(dht);
}

// A long-lived handle keeps finding: ten items looked up one after the other
// on one fresh handle, each found at its first lookup (the first one too,
// asked as soon as the handle is there). Every node of a loopback swarm
// shares one address, so a node that counts a whole swarm's packets as one
// peer's would soon stop hearing the answers.
TEST(DhtNamespace, OneHandleResolvesTenLookupsInARow) {
    constexpr int kFirst = 17201, kItems = 10;
    auto nodes = start_swarm(kFirst);
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(kNodes));
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x24);
    const auto key = DhtNode::public_key_of(seed);
    auto salt_of = [](int i) {
        std::array<std::uint8_t, 20> salt{};
        salt.fill(static_cast<std::uint8_t>(0x30 + i));
        return salt;
    };
    auto address_of = [](int i) { return "203.0.113." + std::to_string(10 + i); };
    for (int i = 0; i < kItems; ++i)
        ASSERT_TRUE(nodes[static_cast<std::size_t>(i % kNodes)]->put_item(
            seed, salt_of(i), record_for(address_of(i).c_str(), 9000, 5000), 1))
            << "item " << i;

    RendezvousDht* dht = client_of_swarm(17300, kFirst);
    ASSERT_NE(dht, nullptr);
    char out[ZV_RVDHT_TEXT_MAX];
    for (int round = 0; round < kItems; ++round) {
        const auto salt = salt_of(round);
        const auto started = std::chrono::steady_clock::now();
        const size_t n =
            zv_rvdht_resolve(dht, key.data(), salt.data(), nullptr, 4000, out, sizeof out);
        EXPECT_EQ(std::string(out, n), address_of(round) + ":9000") << "lookup " << round;
        std::printf("lookup %d on one handle: %.1f ms\n", round + 1, 1000 * seconds_since(started));
    }
    zv_rvdht_free(dht);
}

// One listen address that cannot be bound (not on this host) beside one
// that can: the node starts on the one that works; only when none opens does
// the start fail, and then soon after the failure rather than at the end of
// its wait.
TEST(DhtNamespace, StartsWhenOneOfItsListenAddressesOpens) {
    DhtSettings s = loopback_settings(17101);
    s.listen_interfaces = "192.0.2.1:17102,127.0.0.1:17101";
    auto node = DhtNode::start(s);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->port(), 17101);
    s.listen_interfaces = "192.0.2.1:17102";
    EXPECT_FALSE(DhtNode::start(s));
}

}  // namespace
}  // namespace zv::rendezvous
