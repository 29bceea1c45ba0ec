#pragma once

// Queue owners and senders for the transport tests: deterministic ML-DSA-65
// key pairs, registrations and signed envelopes.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/zv-overlay/muq.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq.h"

namespace zv::test {

struct SigningPair {
    overlay::MldsaPublicKey public_key{};
    SecretBuffer secret_key;

    explicit SigningPair(std::uint8_t seed_byte) {
        std::array<std::uint8_t, kMldsaSeedLen> seed;
        seed.fill(seed_byte);
        auto kp = mldsa_keypair_secure(seed);
        if (!kp) throw std::runtime_error("ML-DSA key generation failed");
        public_key = kp.value->public_key;
        secret_key = std::move(kp.value->secret_key);
    }
    std::span<const std::uint8_t, kMldsaSecretKeyLen> secret() const {
        return mldsa_secret_key_view(secret_key);
    }
    overlay::MldsaSignature sign(ByteView message) const {
        overlay::MldsaSignature sig{};
        if (pq::sign_mldsa(secret(), message, std::nullopt, sig) != pq::kOk)
            throw std::runtime_error("signing failed");
        return sig;
    }
};

// One key pair per seed byte for the whole test program; made on first use.
inline const SigningPair& signing_key(std::uint8_t seed) {
    static std::mutex mutex;
    static std::map<std::uint8_t, std::unique_ptr<SigningPair>> keys;
    std::lock_guard lock(mutex);
    auto& k = keys[seed];
    if (!k) k = std::make_unique<SigningPair>(seed);
    return *k;
}

inline overlay::Id32 id32(std::uint8_t b) {
    overlay::Id32 id;
    id.fill(b);
    return id;
}
inline overlay::Id16 id16(std::uint8_t b) {
    overlay::Id16 id;
    id.fill(b);
    return id;
}

// A queue with an owner (receive key) and, optionally, a sender (send key).
struct TestQueue {
    overlay::Id32 queue_id;
    overlay::Id32 send_address;
    const SigningPair* owner;
    const SigningPair* sender;  // null: anyone may send
    std::uint32_t capacity = 16;

    overlay::QueueRegistration registration() const {
        overlay::QueueRegistration g;
        g.queue_id = queue_id;
        g.send_address = send_address;
        g.receive_key = owner->public_key;
        if (sender != nullptr) g.send_key = sender->public_key;
        g.owner_value = 7;
        g.capacity = capacity;
        return g;
    }

    overlay::QueueEnvelope envelope(
        std::vector<std::uint8_t> payload, std::uint8_t message_id = 1,
        std::uint32_t lifetime = overlay::kDefaultLifetimeMinutes) const {
        overlay::QueueEnvelope e;
        e.send_address = send_address;
        e.message_id = id16(message_id);
        e.lifetime_minutes = lifetime;
        e.sender_nonce = id16(static_cast<std::uint8_t>(message_id + 100));
        e.payload = std::move(payload);
        if (sender != nullptr)
            e.signature =
                sender->sign(overlay::send_text(e.send_address, e.message_id, e.sender_nonce));
        return e;
    }

    overlay::MldsaSignature owner_signature(const overlay::Id16& nonce) const {
        return owner->sign(overlay::subscribe_text(queue_id, nonce));
    }
};

}  // namespace zv::test
