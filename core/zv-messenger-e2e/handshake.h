#pragma once

// The one-message post-quantum handshake that opens a session: the initiator
// encapsulates to the responder's identity KEM key, signed prekey and optional
// one-time prekey, signs the transcript and proves the derived keys.

#include <cstdint>
#include <optional>
#include <span>

#include "constants.h"
#include "core/common/bytes.h"
#include "core/common/core_buffer.h"
#include "core/common/crypto.h"

namespace zv::e2e {

using IdentityPublic = std::span<const std::uint8_t, kMldsaPublicLen>;
using KemPublic = std::span<const std::uint8_t, kMlkemPublicLen>;
using KemPrivate = std::span<const std::uint8_t, kMlkemPrivateLen>;

struct HandshakeBuildInput {
    IdentityPublic own_identity_public;
    std::span<const std::uint8_t, kMldsaSeedLen> own_identity_seed;
    IdentityPublic peer_identity_public;
    KemPublic peer_identity_kem;
    KemPublic peer_signed_prekey;
    std::uint32_t signed_prekey_id = 0;
    std::optional<KemPublic> one_time_prekey;
    std::uint32_t one_time_id = 0;
    std::span<const std::uint8_t, kMlkemSeedLen> ephemeral_seed;
    std::uint64_t now = 0;
};

struct HandshakeBuilt {
    std::optional<CoreBuffer> message;
    std::optional<CoreBuffer> session;
};

// 0 with both buffers filled, or ZV_ERR_OPEN with neither.
std::int32_t build_handshake(const HandshakeBuildInput& in, HandshakeBuilt& out);

struct OneTimePair {
    KemPublic public_key;
    KemPrivate private_key;
};

struct HandshakeProcessInput {
    ByteView message;
    std::span<const std::uint8_t, kAccountIdLen> own_account_id;
    KemPublic identity_kem_public;
    KemPrivate identity_kem_private;
    KemPublic signed_prekey_public;
    KemPrivate signed_prekey_private;
    std::optional<OneTimePair> one_time;
    std::uint64_t now = 0;
    std::uint64_t max_skew = 0;
};

// 0 with the responder's record, or ZV_ERR_OPEN for every refusal.
std::int32_t process_handshake(const HandshakeProcessInput& in, std::optional<CoreBuffer>& session);

}  // namespace zv::e2e
