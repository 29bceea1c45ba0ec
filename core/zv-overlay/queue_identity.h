// The keys of a queue, derived again at any time from the owner's master
// secret and the queue's index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/common/crypto.h"
#include "core/zv-pq/pq.h"

namespace zv::overlay {

struct QueueKeys {
    MldsaKeyPair receive;  // signs fetches and acknowledgements
    MldsaKeyPair send;     // signs messages put into the queue
};

// labelled_hash("zv-queue-recv" / "zv-queue-send", master || index LE).
Secret<32> queue_seed(bool receive, std::span<const std::uint8_t, 32> master,
                      std::uint64_t index) noexcept;
std::optional<QueueKeys> derive_queue_keys(std::span<const std::uint8_t, 32> master,
                                           std::uint64_t index);

}  // namespace zv::overlay
