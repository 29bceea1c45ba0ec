#include "role_keys.h"

#include <cstring>

#include "core/common/fatal.h"
#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-pq/pq.h"
#include "mnemonic_status.h"

namespace zv::mnemonic {
namespace {

template <std::size_t N>
Secret<N> expand_to(ByteView prk, ByteView info) {
    const SecureBytes out = hkdf_expand_seed(prk, info, N);
    return Secret<N>(std::span<const std::uint8_t, N>(out.data(), N));
}

Secret<32> fixed_key(std::span<const std::uint8_t, 32> input, ByteView info) {
    // HKDF with no salt: extract under 32 zero bytes, then expand.
    const Secret<32> prk = hkdf_extract({}, input);
    return expand_to<32>(prk.span(), info);
}

// Master seed, role seed, key pair: the one composition behind every key pair
// of a mnemonic. `take` receives the pair only when every step succeeded.
template <std::size_t SeedLen, typename Keygen, typename Take>
std::int32_t role_key_pair(const char* mnemonic, Label role, Keygen keygen, Take take) {
    Secret<kMasterSeedLen> master;
    if (const std::int32_t rc = master_seed_status(mnemonic, master.span()); rc != ZV_OK) return rc;
    const Secret<SeedLen> seed = expand_to<SeedLen>(master.span(), role.bytes());
    auto kp = keygen(seed.span());
    if (!kp) return ZV_ERR_KEYGEN;
    take(*kp.value);
    return ZV_OK;
}

void copy_pair(const auto& pair, std::span<std::uint8_t> public_key,
               std::span<std::uint8_t> secret_key) noexcept {
    std::memcpy(public_key.data(), pair.public_key.data(), public_key.size());
    std::memcpy(secret_key.data(), pair.secret_key.data(), secret_key.size());
}

}  // namespace

std::int32_t account_key_pair(const char* mnemonic,
                              std::span<std::uint8_t, kMldsaPublicKeyLen> public_key,
                              std::span<std::uint8_t, kMldsaSecretKeyLen> secret_key,
                              std::optional<std::span<std::uint8_t, 32>> account) {
    return role_key_pair<kMldsaSeedLen>(mnemonic, kAccountKeyLabel, mldsa_keypair_secure,
                                        [&](const MldsaKeyPair& kp) {
                                            copy_pair(kp, public_key, secret_key);
                                            if (account) {
                                                const Digest id = account_id(kp.public_key);
                                                std::memcpy(account->data(), id.data(), id.size());
                                            }
                                        });
}

std::int32_t app_kem_key_pair(const char* mnemonic,
                              std::span<std::uint8_t, kMlkemPublicKeyLen> public_key,
                              std::span<std::uint8_t, kMlkemSecretKeyLen> secret_key) {
    return role_key_pair<kMlkemSeedLen>(
        mnemonic, kAppEncryptionKeyLabel, mlkem_keypair_secure,
        [&](const MlkemKeyPair& kp) { copy_pair(kp, public_key, secret_key); });
}

SecureBytes hkdf_expand_seed(ByteView prk, ByteView info, std::size_t length) {
    auto out = hkdf_expand(prk, info, length);
    if (!out) fatal("HKDF-Expand length outside its domain");
    return std::move(*out);
}

Secret<32> mldsa_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master,
                               ByteView label) {
    return expand_to<32>(master, label);
}

Secret<64> mlkem_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master,
                               ByteView label) {
    return expand_to<64>(master, label);
}

Digest account_id(std::span<const std::uint8_t, 1952> public_key) noexcept {
    return e2e::account_id(public_key);
}

Secret<32> history_key(std::span<const std::uint8_t, 32> input) {
    return fixed_key(input, Label("zv-history-key").bytes());
}

Secret<32> media_key(std::span<const std::uint8_t, 32> input) {
    return fixed_key(input, Label("zv-media-key").bytes());
}

}  // namespace zv::mnemonic
