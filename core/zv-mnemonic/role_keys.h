#pragma once

// Seeds for each use of a key, derived from the master seed, and the fixed
// symmetric keys and account identifier.

#include <cstdint>
#include <optional>
#include <span>

#include "core/common/bytes.h"
#include "core/common/crypto.h"
#include "core/common/secure_bytes.h"
#include "core/zv-pq/pq_sizes.h"
#include "mnemonic.h"

namespace zv::mnemonic {

inline constexpr Label kAccountKeyLabel{"zv-account-key"};
inline constexpr Label kAppEncryptionKeyLabel{"zv-app-encryption-key"};

// HKDF-Expand (RFC 5869) with the key itself as the pseudorandom key.
SecureBytes hkdf_expand_seed(ByteView prk, ByteView info, std::size_t length);

Secret<32> mldsa_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master,
                               ByteView label);
Secret<64> mlkem_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master,
                               ByteView label);

// Labelled hash "zv-account" over version 1 (01 00) and the public key.
Digest account_id(std::span<const std::uint8_t, 1952> public_key) noexcept;

// The key pairs of the mnemonic's master seed: the account's signing pair
// (with its identifier) and the app's encryption pair. ZV_OK, the mnemonic's
// status, or ZV_ERR_KEYGEN; nothing is written unless ZV_OK.
std::int32_t account_key_pair(const char* mnemonic,
                              std::span<std::uint8_t, kMldsaPublicKeyLen> public_key,
                              std::span<std::uint8_t, kMldsaSecretKeyLen> secret_key,
                              std::optional<std::span<std::uint8_t, 32>> account_id);
std::int32_t app_kem_key_pair(const char* mnemonic,
                              std::span<std::uint8_t, kMlkemPublicKeyLen> public_key,
                              std::span<std::uint8_t, kMlkemSecretKeyLen> secret_key);

Secret<32> history_key(std::span<const std::uint8_t, 32> input);
Secret<32> media_key(std::span<const std::uint8_t, 32> input);

}  // namespace zv::mnemonic
