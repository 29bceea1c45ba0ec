// A BitTorrent DHT node (BEP 5 routing, BEP 44 mutable items) on a thread of
// its own. This header names no DHT library type: the library's build flags
// stay inside dht_node.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rv_record.h"

namespace zv::rendezvous {

struct DhtSettings {
    std::string bootstrap_nodes;    // "host:port,host:port"
    std::string listen_interfaces;  // "ip:port,[ip6]:port"
    // Off only for loopback test networks where every node shares one
    // address: lifts the node's per-address limits and its upload budget.
    bool restrict_routing = true;

    // From the environment: ZAVRONA_DHT_BOOTSTRAP, ZAVRONA_DHT_LISTEN and
    // ZAVRONA_DHT_OPEN_ROUTING=1, each with its compiled-in default.
    static DhtSettings from_environment();
};

// BEP 44: whether `signature` is the key's Ed25519 signature over the salt
// (when not empty), the sequence number and the bencoded value.
bool mutable_item_signed(std::span<const std::uint8_t, kItemKeyLen> key, std::string_view salt,
                         std::int64_t seq, std::string_view bencoded_value,
                         std::span<const std::uint8_t, 64> signature);

class DhtNode {
  public:
    // Nothing when the node's thread or socket cannot be started.
    static std::unique_ptr<DhtNode> start(const DhtSettings& settings);
    virtual ~DhtNode() = default;

    // Every item the lookup delivers for the key and salt, each with a BEP 44
    // signature that verifies; returns once the lookup has ended.
    virtual std::vector<DhtItem> get_items(std::span<const std::uint8_t, kItemKeyLen> key,
                                           std::span<const std::uint8_t, kSaltLen> salt) = 0;

    // Stores a mutable item signed with the Ed25519 key of the 32-byte seed
    // (tests and tools publish with it); returns once the put has ended.
    virtual bool put_item(std::span<const std::uint8_t, 32> seed,
                          std::span<const std::uint8_t, kSaltLen> salt,
                          std::span<const std::uint8_t> value, std::int64_t seq) = 0;

    // The Ed25519 public key of a seed, as items are keyed.
    static std::array<std::uint8_t, kItemKeyLen> public_key_of(
        std::span<const std::uint8_t, 32> seed);

    // Pings a known node and takes it into the routing table when it answers
    // (bootstrap nodes only start lookups and never enter the table).
    virtual void add_node(const std::string& host, std::uint16_t port) = 0;

    // The UDP port the node listens on.
    virtual std::uint16_t port() const = 0;
    // Nodes in the routing table.
    virtual int routing_nodes() = 0;
};

}  // namespace zv::rendezvous
