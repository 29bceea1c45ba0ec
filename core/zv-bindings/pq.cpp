// Exports for the post-quantum primitives: the thin OpenSSL layer and the core functions.
#include "core/zv-pq/pq.h"

#include <zavrona/pq.h>

#include <array>
#include <cstring>
#include <utility>

#include "core/common/secret_buffer.h"
#include "core/common/secure_bytes.h"
#include "core/zv-pq/openssl_layer.h"
#include "views.h"

namespace {

using zv::bindings::in;

void copy_out(uint8_t* out, std::span<const std::uint8_t> from) noexcept {
    std::memcpy(out, from.data(), from.size());
}

template <std::size_t N>
std::span<const std::uint8_t, N> locked_view(const zv::SecretBuffer& b) noexcept {
    return std::span<const std::uint8_t, N>(b.data(), N);
}

int32_t sign_into(const uint8_t* secret_key, const uint8_t* msg, size_t msg_len,
                  std::optional<zv::ByteView> ctx, uint8_t* sig) noexcept {
    std::array<std::uint8_t, zv::kMldsaSignatureLen> out;
    const int rc = zv::pq::sign_mldsa(in<zv::kMldsaSecretKeyLen>(secret_key),
                                      zv::ByteView(msg, msg_len), ctx, out);
    if (rc == zv::pq::kOk) copy_out(sig, out);
    return rc;
}

// Keys go to the caller only when the whole generation succeeded.
template <std::size_t Seed, std::size_t Pk, std::size_t Sk, typename Generate>
int32_t thin_keypair_export(const uint8_t* seed, uint8_t* public_key, uint8_t* secret_key,
                            Generate generate) noexcept {
    if (seed == nullptr || public_key == nullptr || secret_key == nullptr)
        return ZV_PQ_INVALID_INPUT;
    std::array<std::uint8_t, Pk> pk;
    zv::Secret<Sk> sk;
    const int rc = generate(in<Seed>(seed), pk, sk.span());
    if (rc != zv::pq::kOk) return rc;
    copy_out(public_key, pk);
    copy_out(secret_key, sk.span());
    return ZV_PQ_OK;
}

template <std::size_t Seed, typename Generate>
int32_t secure_keypair_export(const uint8_t* seed, uint8_t* public_key, uint8_t* secret_key,
                              Generate generate) noexcept {
    if (seed == nullptr || public_key == nullptr || secret_key == nullptr) return ZV_ERR_ARG;
    const zv::Secret<Seed> s(in<Seed>(seed));
    auto kp = generate(s.span());
    if (!kp) return ZV_ERR_KEYGEN;
    copy_out(public_key, kp.value->public_key);
    copy_out(secret_key, kp.value->secret_key.span());
    return ZV_OK;
}

}  // namespace

extern "C" {

int32_t zv_keypair_from_seed_mldsa(const uint8_t* seed, uint8_t* public_key,
                                   uint8_t* secret_key) noexcept {
    return thin_keypair_export<zv::kMldsaSeedLen, zv::kMldsaPublicKeyLen, zv::kMldsaSecretKeyLen>(
        seed, public_key, secret_key, zv::pq::keypair_from_seed_mldsa);
}

int32_t zv_keypair_from_seed_mlkem(const uint8_t* seed, uint8_t* public_key,
                                   uint8_t* secret_key) noexcept {
    return thin_keypair_export<zv::kMlkemSeedLen, zv::kMlkemPublicKeyLen, zv::kMlkemSecretKeyLen>(
        seed, public_key, secret_key, zv::pq::keypair_from_seed_mlkem);
}

int32_t zv_sign_mldsa(const uint8_t* secret_key, const uint8_t* msg, size_t msg_len,
                      uint8_t* sig) noexcept {
    if (secret_key == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0))
        return ZV_PQ_INVALID_INPUT;
    return sign_into(secret_key, msg, msg_len, std::nullopt, sig);
}

int32_t zv_sign_mldsa_ctx(const uint8_t* secret_key, const uint8_t* msg, size_t msg_len,
                          const uint8_t* ctx, size_t ctx_len, uint8_t* sig) noexcept {
    if (secret_key == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0) ||
        (ctx == nullptr && ctx_len != 0) || ctx_len > ZV_MLDSA65_CONTEXT_MAX)
        return ZV_PQ_INVALID_INPUT;
    return sign_into(secret_key, msg, msg_len, zv::ByteView(ctx, ctx_len), sig);
}

int32_t zv_verify_mldsa(const uint8_t* public_key, const uint8_t* msg, size_t msg_len,
                        const uint8_t* sig) noexcept {
    if (public_key == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0))
        return ZV_PQ_INVALID_INPUT;
    return zv::pq::verify_mldsa(in<zv::kMldsaPublicKeyLen>(public_key), zv::ByteView(msg, msg_len),
                                in<zv::kMldsaSignatureLen>(sig));
}

int32_t zv_mlkem_encapsulate(const uint8_t* public_key, uint8_t* ciphertext,
                             uint8_t* shared_secret) noexcept {
    if (public_key == nullptr || ciphertext == nullptr || shared_secret == nullptr)
        return ZV_PQ_INVALID_INPUT;
    std::array<std::uint8_t, zv::kMlkemCiphertextLen> ct;
    zv::Secret<zv::kMlkemSharedSecretLen> ss;
    const int rc = zv::pq::mlkem_encapsulate(in<zv::kMlkemPublicKeyLen>(public_key), ct, ss.span());
    if (rc != zv::pq::kOk) return rc;
    copy_out(ciphertext, ct);
    copy_out(shared_secret, ss.span());
    return ZV_PQ_OK;
}

int32_t zv_mlkem_decapsulate(const uint8_t* secret_key, const uint8_t* ciphertext,
                             uint8_t* shared_secret) noexcept {
    if (secret_key == nullptr || ciphertext == nullptr || shared_secret == nullptr)
        return ZV_PQ_INVALID_INPUT;
    zv::Secret<zv::kMlkemSharedSecretLen> ss;
    const int rc = zv::pq::mlkem_decapsulate(in<zv::kMlkemSecretKeyLen>(secret_key),
                                             in<zv::kMlkemCiphertextLen>(ciphertext), ss.span());
    if (rc != zv::pq::kOk) return rc;
    copy_out(shared_secret, ss.span());
    return ZV_PQ_OK;
}

int32_t zv_self_test(void) noexcept {
    return zv::pq::self_test();
}

int32_t zv_mldsa_keypair_from_seed(const uint8_t* seed, uint8_t* public_key,
                                   uint8_t* secret_key) noexcept {
    return secure_keypair_export<zv::kMldsaSeedLen>(seed, public_key, secret_key,
                                                    zv::mldsa_keypair_secure);
}

int32_t zv_mlkem_keypair_from_seed(const uint8_t* seed, uint8_t* public_key,
                                   uint8_t* secret_key) noexcept {
    return secure_keypair_export<zv::kMlkemSeedLen>(seed, public_key, secret_key,
                                                    zv::mlkem_keypair_secure);
}

int32_t zv_mlkem_encaps(const uint8_t* public_key, uint8_t* ciphertext,
                        uint8_t* shared_secret) noexcept {
    if (public_key == nullptr || ciphertext == nullptr || shared_secret == nullptr)
        return ZV_ERR_ARG;
    std::array<std::uint8_t, zv::kMlkemPublicKeyLen> pk;
    std::memcpy(pk.data(), public_key, pk.size());
    auto enc = zv::mlkem_encaps_secure(pk);
    if (!enc) return ZV_ERR_OPEN;
    copy_out(ciphertext, enc.value->ciphertext);
    copy_out(shared_secret, enc.value->shared_secret.span());
    return ZV_OK;
}

int32_t zv_mlkem_decaps(const uint8_t* secret_key, const uint8_t* ciphertext,
                        uint8_t* shared_secret) noexcept {
    if (secret_key == nullptr || ciphertext == nullptr || shared_secret == nullptr)
        return ZV_ERR_ARG;
    zv::SecretBuffer sk(zv::kMlkemSecretKeyLen);
    std::memcpy(sk.data(), secret_key, sk.size());
    std::array<std::uint8_t, zv::kMlkemCiphertextLen> ct;
    std::memcpy(ct.data(), ciphertext, ct.size());
    auto ss = zv::mlkem_decaps_secure(locked_view<zv::kMlkemSecretKeyLen>(sk), ct);
    if (!ss) return ZV_ERR_OPEN;
    copy_out(shared_secret, ss.value->span());
    return ZV_OK;
}

int32_t zv_sign(const uint8_t* secret_key, const uint8_t* msg, size_t msg_len,
                uint8_t* sig) noexcept {
    if (secret_key == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0))
        return ZV_ERR_ARG;
    zv::SecretBuffer sk(zv::kMldsaSecretKeyLen);
    std::memcpy(sk.data(), secret_key, sk.size());
    std::array<std::uint8_t, zv::kMldsaSignatureLen> out;
    if (zv::pq::sign_mldsa(locked_view<zv::kMldsaSecretKeyLen>(sk), zv::ByteView(msg, msg_len),
                           std::nullopt, out) != zv::pq::kOk)
        return ZV_ERR_SIGN;
    copy_out(sig, out);
    return ZV_OK;
}

int32_t zv_verify(const uint8_t* public_key, const uint8_t* msg, size_t msg_len,
                  const uint8_t* sig) noexcept {
    if (public_key == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0))
        return ZV_ERR_ARG;
    std::array<std::uint8_t, zv::kMldsaPublicKeyLen> pk;
    std::array<std::uint8_t, zv::kMldsaSignatureLen> s;
    std::memcpy(pk.data(), public_key, pk.size());
    std::memcpy(s.data(), sig, s.size());
    return zv::pq::verify_mldsa(pk, zv::ByteView(msg, msg_len), s) == zv::pq::kOk ? ZV_OK
                                                                                  : ZV_ERR_VERIFY;
}

}  // extern "C"
