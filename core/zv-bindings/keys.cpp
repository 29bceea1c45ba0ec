// Exports of the role keys, account keys and the interface version.
#include <zavrona/keys.h>

#include <cstring>

#include "core/common/secure_bytes.h"
#include "core/zv-mnemonic/role_keys.h"
#include "core/zv-pq/pq_sizes.h"
#include "views.h"

namespace zm = zv::mnemonic;

namespace {

using zv::bindings::out;

template <std::size_t N, typename Derive>
int32_t seed_for_role(const uint8_t* master_seed, const uint8_t* label, size_t label_len,
                      uint8_t* seed_out, Derive derive) noexcept {
    if (master_seed == nullptr || label == nullptr || seed_out == nullptr) return ZV_ERR_ARG;
    const zv::Secret<zm::kMasterSeedLen> master(
        std::span<const uint8_t, zm::kMasterSeedLen>(master_seed, zm::kMasterSeedLen));
    const zv::Secret<N> seed = derive(master.span(), zv::ByteView(label, label_len));
    std::memcpy(seed_out, seed.data(), N);
    return ZV_OK;
}

template <typename Derive>
int32_t fixed_key(const uint8_t* input_key, uint8_t* key_out, Derive derive) noexcept {
    if (input_key == nullptr || key_out == nullptr) return ZV_ERR_ARG;
    const zv::Secret<ZV_FIXED_KEY_LEN> in(zv::bindings::in<ZV_FIXED_KEY_LEN>(input_key));
    const zv::Secret<ZV_FIXED_KEY_LEN> key = derive(in.span());
    std::memcpy(key_out, key.data(), key.size());
    return ZV_OK;
}

}  // namespace

extern "C" {

int32_t zv_abi_version(void) noexcept {
    return ZV_ABI_VERSION;
}

int32_t zv_mldsa_seed_for_role(const uint8_t* master_seed, const uint8_t* label, size_t label_len,
                               uint8_t* seed_out) noexcept {
    return seed_for_role<ZV_MLDSA65_SEED_LEN>(master_seed, label, label_len, seed_out,
                                              zm::mldsa_seed_for_role);
}

int32_t zv_mlkem_seed_for_role(const uint8_t* master_seed, const uint8_t* label, size_t label_len,
                               uint8_t* seed_out) noexcept {
    return seed_for_role<ZV_MLKEM768_SEED_LEN>(master_seed, label, label_len, seed_out,
                                               zm::mlkem_seed_for_role);
}

int32_t zv_seed_keys(const char* mnemonic, uint8_t* public_key, uint8_t* secret_key) noexcept {
    if (mnemonic == nullptr || public_key == nullptr || secret_key == nullptr) return ZV_ERR_ARG;
    return zm::account_key_pair(mnemonic, out<zv::kMldsaPublicKeyLen>(public_key),
                                out<zv::kMldsaSecretKeyLen>(secret_key), std::nullopt);
}

int32_t zv_account_from_mnemonic(const char* mnemonic, uint8_t* public_key, uint8_t* secret_key,
                                 uint8_t* account_id) noexcept {
    // Every pointer first: a missing identifier must not leave a key pair written.
    if (mnemonic == nullptr || public_key == nullptr || secret_key == nullptr ||
        account_id == nullptr)
        return ZV_ERR_ARG;
    return zm::account_key_pair(mnemonic, out<zv::kMldsaPublicKeyLen>(public_key),
                                out<zv::kMldsaSecretKeyLen>(secret_key),
                                out<ZV_ACCOUNT_ID_LEN>(account_id));
}

int32_t zv_app_kem_from_mnemonic(const char* mnemonic, uint8_t* public_key,
                                 uint8_t* secret_key) noexcept {
    if (mnemonic == nullptr || public_key == nullptr || secret_key == nullptr) return ZV_ERR_ARG;
    return zm::app_kem_key_pair(mnemonic, out<zv::kMlkemPublicKeyLen>(public_key),
                                out<zv::kMlkemSecretKeyLen>(secret_key));
}

int32_t zv_history_key(const uint8_t* input_key, uint8_t* key_out) noexcept {
    return fixed_key(input_key, key_out, zm::history_key);
}

int32_t zv_media_key(const uint8_t* input_key, uint8_t* key_out) noexcept {
    return fixed_key(input_key, key_out, zm::media_key);
}

}  // extern "C"
