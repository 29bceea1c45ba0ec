// Rendezvous records found in the DHT, and the choice among the items a
// lookup returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address.h"

namespace zv::rendezvous {

inline constexpr std::size_t kRecordMin = 81;
inline constexpr std::size_t kSaltLen = 20;
inline constexpr std::size_t kItemKeyLen = 32;

struct Endpoint {
    std::uint8_t kind;
    std::vector<std::uint8_t> data;
};

struct RendezvousRecord {
    std::array<std::uint8_t, 32> tag;
    std::vector<Endpoint> endpoints;
    std::uint64_t expiry;
};

std::optional<RendezvousRecord> parse_rendezvous_record(std::span<const std::uint8_t> value);

// One mutable item as the DHT hands it over, its signature already checked.
struct DhtItem {
    std::int64_t seq;
    std::vector<std::uint8_t> value;
};

// Keeps the item with the highest sequence number, so a stale record never
// wins; among equal numbers the value greatest in byte order.
const DhtItem* choose_item(std::span<const DhtItem> items) noexcept;

// The first public endpoint of a record still valid at now (expiry >= now)
// whose tag matches the account, when one is given.
std::optional<SocketAddress> record_endpoint(
    const RendezvousRecord& r, std::uint64_t now,
    const std::array<std::uint8_t, 32>* account_id) noexcept;

// SHA-1 of the item key followed by the salt: the item's DHT target.
std::array<std::uint8_t, 20> item_target(std::span<const std::uint8_t, kItemKeyLen> key,
                                         std::span<const std::uint8_t, kSaltLen> salt) noexcept;

}  // namespace zv::rendezvous

namespace zv::rendezvous {

// The whole choice of a lookup's items: the text of the chosen record's
// first public endpoint, or nothing.
std::optional<std::string> resolve_items(std::span<const DhtItem> items, std::uint64_t now,
                                         const std::array<std::uint8_t, 32>* account_id);

}  // namespace zv::rendezvous
