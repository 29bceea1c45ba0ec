#include "pq.h"

#include <zavrona/pq.h>

#include <utility>

#include "core/common/fatal.h"
#include "core/common/wipe.h"
#include "openssl_layer.h"

namespace zv {
namespace {

template <std::size_t N>
std::span<std::uint8_t, N> fixed(SecretBuffer& b) noexcept {
    if (b.size() != N) fatal("locked key buffer of the wrong size");
    return std::span<std::uint8_t, N>(b.data(), N);
}

template <typename T>
PqResult<T> failed(int code) {
    return PqResult<T>{std::nullopt, code};
}

}  // namespace

PqShimError pq_error_from_code(int code) noexcept {
    switch (code) {
        case pq::kInvalidInput:
            return PqShimError::InvalidInput;
        case pq::kContextFailed:
            return PqShimError::OpensslInit;
        case pq::kKeyOpFailed:
            return PqShimError::KeygenFailed;
        case pq::kSignFailed:
            return PqShimError::SignFailed;
        case pq::kParamQueryFailed:
            return PqShimError::ParamQueryFailed;
        case pq::kParamSizeMismatch:
            return PqShimError::ParamSizeMismatch;
        case pq::kParamFetchFailed:
            return PqShimError::ParamFetchFailed;
        case pq::kBadSecretKey:
            return PqShimError::InvalidSecretKey;
        case pq::kBadPublicKey:
            return PqShimError::InvalidPublicKey;
        case pq::kSignLengthMismatch:
            return PqShimError::SignLengthMismatch;
        default:
            return PqShimError::Other;
    }
}

PqResult<MldsaKeyPair> mldsa_keypair_secure(std::span<const std::uint8_t, kMldsaSeedLen> seed) {
    MldsaKeyPair kp{{}, SecretBuffer(kMldsaSecretKeyLen)};
    const int rc =
        pq::keypair_from_seed_mldsa(seed, kp.public_key, fixed<kMldsaSecretKeyLen>(kp.secret_key));
    if (rc != pq::kOk) return failed<MldsaKeyPair>(rc);
    return {std::move(kp), rc};
}

PqResult<MlkemKeyPair> mlkem_keypair_secure(std::span<const std::uint8_t, kMlkemSeedLen> seed) {
    MlkemKeyPair kp{{}, SecretBuffer(kMlkemSecretKeyLen)};
    const int rc =
        pq::keypair_from_seed_mlkem(seed, kp.public_key, fixed<kMlkemSecretKeyLen>(kp.secret_key));
    if (rc != pq::kOk) return failed<MlkemKeyPair>(rc);
    return {std::move(kp), rc};
}

PqResult<MlkemEncapsulation> mlkem_encaps_secure(
    std::span<const std::uint8_t, kMlkemPublicKeyLen> public_key) {
    MlkemEncapsulation enc{{}, SecretBuffer(kMlkemSharedSecretLen)};
    const int rc = pq::mlkem_encapsulate(public_key, enc.ciphertext,
                                         fixed<kMlkemSharedSecretLen>(enc.shared_secret));
    if (rc != pq::kOk) return failed<MlkemEncapsulation>(rc);
    return {std::move(enc), rc};
}

namespace {

template <typename Key>
PqResult<SecretBuffer> decaps_into_locked(const Key& secret_key,
                                          std::span<const std::uint8_t, kMlkemCiphertextLen> ct) {
    SecretBuffer secret(kMlkemSharedSecretLen);
    const int rc = pq::mlkem_decapsulate(secret_key, ct, fixed<kMlkemSharedSecretLen>(secret));
    if (rc != pq::kOk) return failed<SecretBuffer>(rc);
    return {std::move(secret), rc};
}

}  // namespace

PqResult<SecretBuffer> mlkem_decaps_secure(
    std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key,
    std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext) {
    return decaps_into_locked(secret_key, ciphertext);
}

PqResult<SecretBuffer> mlkem_decaps_secure(
    const pq::MlkemDecapsKey& secret_key,
    std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext) {
    return decaps_into_locked(secret_key, ciphertext);
}

std::optional<std::vector<std::uint8_t>> mldsa_sign_with_seed(
    std::span<const std::uint8_t, kMldsaSeedLen> seed, ByteView message) {
    auto kp = mldsa_keypair_secure(seed);
    if (!kp) return std::nullopt;
    std::vector<std::uint8_t> signature(kMldsaSignatureLen);
    const int rc =
        pq::sign_mldsa(mldsa_secret_key_view(kp.value->secret_key), message, std::nullopt,
                       std::span<std::uint8_t, kMldsaSignatureLen>(signature));
    drop_locked_signing_key(std::move(kp.value->secret_key));
    if (rc != pq::kOk) return std::nullopt;
    return signature;
}

std::span<const std::uint8_t, kMldsaSecretKeyLen> mldsa_secret_key_view(
    const SecretBuffer& key) noexcept {
    if (key.size() != kMldsaSecretKeyLen) fatal("locked signing key of the wrong size");
    return std::span<const std::uint8_t, kMldsaSecretKeyLen>(key.data(), kMldsaSecretKeyLen);
}

std::span<const std::uint8_t, kMlkemSecretKeyLen> mlkem_secret_key_view(
    const SecretBuffer& key) noexcept {
    if (key.size() != kMlkemSecretKeyLen) fatal("locked decapsulation key of the wrong size");
    return std::span<const std::uint8_t, kMlkemSecretKeyLen>(key.data(), kMlkemSecretKeyLen);
}

void drop_locked_signing_key(SecretBuffer&& key) noexcept {
    SecretBuffer gone(std::move(key));
}

void zeroize_32(std::span<std::uint8_t, 32> secret) noexcept {
    volatile std::uint8_t* v = secret.data();
    for (std::size_t i = 0; i < 32; ++i) v[i] = 0;
}

}  // namespace zv
