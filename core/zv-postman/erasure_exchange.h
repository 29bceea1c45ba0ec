// A message spread over several postmans with the Reed-Solomon code, one
// shard per postman, all reached through the client's own postman.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/bytes.h"
#include "muq_client.h"

namespace zv::postman {

struct ShardPostman {
    overlay::Id32 route_key;
    std::array<std::uint8_t, kMlkemPublicKeyLen> key;
};

// The number of shards the postmans accepted (answered 1); nothing when a
// local step failed (bad k or n, random bytes, signing, sealing) before or
// while sending.
std::optional<std::size_t> send_erasure(QueueClient& client, std::span<const ShardPostman> postmans,
                                        std::size_t k, const overlay::Id32& send_address,
                                        SigningKey send_key, const overlay::Id16& message_id,
                                        ByteView payload);

// The message rebuilt from the first message of each postman's list: only
// shards of one message id whose shard count is n take part, and the group
// with the most shards wins. Returns its length, k * s (the data shards
// joined, the sender's zero padding included), and rebuilds it into `out`
// only when it fits. Nothing when fewer than k such shards came back.
std::optional<std::size_t> recv_erasure(QueueClient& client, std::span<const ShardPostman> postmans,
                                        std::size_t k, const overlay::Id32& queue_id,
                                        std::shared_ptr<const SecretBuffer> receive_key,
                                        std::span<std::uint8_t> out);

// Picks the shards of one message out of what the postmans returned (the
// pure part of recv_erasure): slot i holds the payload of shard index i,
// moved out of `firsts`.
std::vector<std::optional<std::vector<std::uint8_t>>> shard_slots(
    std::span<std::optional<overlay::QueueMessage>> firsts, std::size_t n);

// The postman's ML-KEM key and one send address it hosts (zeros for none),
// as it states them: nothing proves the key is the postman's.
struct Hello {
    std::array<std::uint8_t, kMlkemPublicKeyLen> postman_key;
    overlay::Id32 send_address;
};
std::optional<Hello> node_hello(Runtime& runtime, const asio::ip::tcp::endpoint& address,
                                const ClientLimits& limits = {});

}  // namespace zv::postman
