#pragma once

// Seeds for each use of a key, derived from the master seed, and the fixed
// symmetric keys and account identifier.

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/secure_bytes.h"
#include "zv-mnemonic/mnemonic.h"

namespace zv::mnemonic {

inline constexpr Label kAccountKeyLabel{"zv-account-key"};
inline constexpr Label kAppEncryptionKeyLabel{"zv-app-encryption-key"};

// HKDF-Expand (RFC 5869) with the key itself as the pseudorandom key.
SecureBytes hkdf_expand_seed(ByteView prk, ByteView info, std::size_t length);

Secret<32> mldsa_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master, ByteView label);
Secret<64> mlkem_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master, ByteView label);

// Labelled hash "zv-account" over version 1 (01 00) and the public key.
Digest account_id(std::span<const std::uint8_t, 1952> public_key) noexcept;

Secret<32> history_key(std::span<const std::uint8_t, 32> input);
Secret<32> media_key(std::span<const std::uint8_t, 32> input);

}  // namespace zv::mnemonic
