#pragma once

// Post-quantum key pairs, encapsulation and signing with every private key and
// shared secret in locked memory. The rest of the core calls these.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/secret_buffer.h"
#include "pq_sizes.h"

namespace zv {

namespace pq {
class MlkemDecapsKey;
}

// The failure kinds of the OpenSSL layer's codes.
enum class PqShimError {
    InvalidInput,
    OpensslInit,
    KeygenFailed,
    SignFailed,
    SignLengthMismatch,
    ParamQueryFailed,
    ParamSizeMismatch,
    ParamFetchFailed,
    InvalidSecretKey,
    InvalidPublicKey,
    Other,
};

PqShimError pq_error_from_code(int code) noexcept;

// A value on success; otherwise the OpenSSL layer's code.
template <typename T>
struct PqResult {
    std::optional<T> value;
    int code = 0;
    explicit operator bool() const noexcept { return value.has_value(); }
    PqShimError error() const noexcept { return pq_error_from_code(code); }
};

struct MldsaKeyPair {
    std::array<std::uint8_t, kMldsaPublicKeyLen> public_key;
    SecretBuffer secret_key;  // kMldsaSecretKeyLen bytes
};

struct MlkemKeyPair {
    std::array<std::uint8_t, kMlkemPublicKeyLen> public_key;
    SecretBuffer secret_key;  // kMlkemSecretKeyLen bytes
};

struct MlkemEncapsulation {
    std::array<std::uint8_t, kMlkemCiphertextLen> ciphertext;
    SecretBuffer shared_secret;  // kMlkemSharedSecretLen bytes
};

PqResult<MldsaKeyPair> mldsa_keypair_secure(std::span<const std::uint8_t, kMldsaSeedLen> seed);
PqResult<MlkemKeyPair> mlkem_keypair_secure(std::span<const std::uint8_t, kMlkemSeedLen> seed);
PqResult<MlkemEncapsulation> mlkem_encaps_secure(
    std::span<const std::uint8_t, kMlkemPublicKeyLen> public_key);
PqResult<SecretBuffer> mlkem_decaps_secure(
    std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key,
    std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext);
PqResult<SecretBuffer> mlkem_decaps_secure(
    const pq::MlkemDecapsKey& secret_key,
    std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext);

// Makes the key pair of the seed, signs the message deterministically and
// drops the private key; nothing on any failure.
std::optional<std::vector<std::uint8_t>> mldsa_sign_with_seed(
    std::span<const std::uint8_t, kMldsaSeedLen> seed, ByteView message);

// Views of a locked key buffer at its fixed size; a buffer of another size is
// a broken invariant.
std::span<const std::uint8_t, kMldsaSecretKeyLen> mldsa_secret_key_view(
    const SecretBuffer& key) noexcept;
std::span<const std::uint8_t, kMlkemSecretKeyLen> mlkem_secret_key_view(
    const SecretBuffer& key) noexcept;

// Wipes, unlocks and frees a private signing key now rather than at scope end.
void drop_locked_signing_key(SecretBuffer&& key) noexcept;

// Overwrites a held 32-byte secret with zeros before its owner releases it.
void zeroize_32(std::span<std::uint8_t, 32> secret) noexcept;

}  // namespace zv
