#pragma once

// The KEM ratchet: a symmetric chain gives every message its own key, and a
// fresh ML-KEM encapsulation renews the root key whenever the direction turns.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "constants.h"
#include "core/common/bytes.h"
#include "core/common/core_buffer.h"
#include "core/common/secure_bytes.h"

namespace zv::e2e {

struct ChainStep {
    Secret<32> seed;
    Secret<32> next_chain_key;
};
ChainStep chain_step(const Secret<32>& chain_key) noexcept;

struct MessageKey {
    Secret<32> key;
    Secret<12> nonce;
};
MessageKey message_key(const Secret<32>& seed);

struct RootStep {
    Secret<32> root_key;
    Secret<32> chain_key;
};
RootStep root_step(const Secret<32>& root_key,
                   std::span<const std::uint8_t, kSharedSecretLen> shared_secret);

// The padded length of an L-byte plaintext with its 0x80 marker.
std::size_t padded_length(std::size_t plaintext_len) noexcept;

struct RatchetOutput {
    std::optional<CoreBuffer> session;
    std::optional<CoreBuffer> payload;  // the message, or the plaintext
};

// 0 with both buffers, or ZV_ERR_OPEN with neither.
std::int32_t ratchet_encrypt(ByteView record, ByteView plaintext,
                             std::span<const std::uint8_t, kMlkemSeedLen> ratchet_seed,
                             RatchetOutput& out);

// 0 with both buffers; ZV_ERR_REPLAY for a used or dropped key of the current
// receiving chain; ZV_ERR_OPEN for everything else. Neither buffer on failure.
std::int32_t ratchet_decrypt(ByteView record, ByteView message, RatchetOutput& out);

}  // namespace zv::e2e
