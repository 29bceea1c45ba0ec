#include "openssl_layer.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>

#include "core/common/secret_buffer.h"

namespace zv::pq {
namespace {

constexpr const char* kMldsa = "ML-DSA-65";
constexpr const char* kMlkem = "ML-KEM-768";
constexpr const char* kSeedParam = "seed";  // the same parameter for both algorithms

// A failing call leaves nothing behind in the thread's error queue.
int fail(int code) noexcept {
    ERR_clear_error();
    return code;
}

struct PkeyCtx {
    EVP_PKEY_CTX* p = nullptr;
    ~PkeyCtx() { EVP_PKEY_CTX_free(p); }
};
struct Pkey {
    EVP_PKEY* p = nullptr;
    ~Pkey() { EVP_PKEY_free(p); }
};
struct MdCtx {
    EVP_MD_CTX* p = nullptr;
    ~MdCtx() { EVP_MD_CTX_free(p); }
};

int read_octet_param(const EVP_PKEY* key, const char* name, std::span<std::uint8_t> out) noexcept {
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &len) != 1) return kParamQueryFailed;
    if (len != out.size()) return kParamSizeMismatch;
    if (EVP_PKEY_get_octet_string_param(key, name, out.data(), out.size(), &len) != 1)
        return kParamFetchFailed;
    if (len != out.size()) return kParamSizeMismatch;
    return kOk;
}

int keygen_from_seed(const char* alg, ByteView seed, std::span<std::uint8_t> public_key,
                     std::span<std::uint8_t> secret_key) noexcept {
    PkeyCtx ctx{EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr)};
    if (ctx.p == nullptr) return fail(kContextFailed);
    if (EVP_PKEY_keygen_init(ctx.p) <= 0) return fail(kKeyOpFailed);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(kSeedParam, const_cast<std::uint8_t*>(seed.data()),
                                          seed.size()),
        OSSL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_set_params(ctx.p, params) <= 0) return fail(kKeyOpFailed);
    Pkey key;
    if (EVP_PKEY_generate(ctx.p, &key.p) <= 0 || key.p == nullptr) return fail(kKeyOpFailed);
    int rc = read_octet_param(key.p, OSSL_PKEY_PARAM_PUB_KEY, public_key);
    if (rc == kOk) rc = read_octet_param(key.p, OSSL_PKEY_PARAM_PRIV_KEY, secret_key);
    if (rc != kOk) {
        OPENSSL_cleanse(secret_key.data(), secret_key.size());
        return fail(rc);
    }
    return kOk;
}

// Imports a raw key; no key on any failure.
EVP_PKEY* import_key(const char* alg, int selection, const char* param, ByteView bytes) noexcept {
    PkeyCtx ctx{EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr)};
    if (ctx.p == nullptr || EVP_PKEY_fromdata_init(ctx.p) <= 0) return nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(
                               param, const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.p, &key, selection, params) <= 0) return nullptr;
    return key;
}

}  // namespace

int keypair_from_seed_mldsa(std::span<const std::uint8_t, kMldsaSeedLen> seed,
                            std::span<std::uint8_t, kMldsaPublicKeyLen> public_key,
                            std::span<std::uint8_t, kMldsaSecretKeyLen> secret_key) noexcept {
    return keygen_from_seed(kMldsa, seed, public_key, secret_key);
}

int keypair_from_seed_mlkem(std::span<const std::uint8_t, kMlkemSeedLen> seed,
                            std::span<std::uint8_t, kMlkemPublicKeyLen> public_key,
                            std::span<std::uint8_t, kMlkemSecretKeyLen> secret_key) noexcept {
    return keygen_from_seed(kMlkem, seed, public_key, secret_key);
}

int sign_mldsa(std::span<const std::uint8_t, kMldsaSecretKeyLen> secret_key, ByteView message,
               std::optional<ByteView> context,
               std::span<std::uint8_t, kMldsaSignatureLen> signature) noexcept {
    if (context && context->size() > kMldsaContextMax) return kInvalidInput;
    Pkey key{import_key(kMldsa, EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, secret_key)};
    if (key.p == nullptr) return fail(kBadSecretKey);
    MdCtx md{EVP_MD_CTX_new()};
    if (md.p == nullptr) return fail(kContextFailed);
    int deterministic = 1;
    static std::uint8_t empty_context = 0;  // OpenSSL wants a pointer even for no bytes
    OSSL_PARAM params[3];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_DETERMINISTIC, &deterministic);
    if (context)
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_SIGNATURE_PARAM_CONTEXT_STRING,
            context->empty() ? &empty_context : const_cast<std::uint8_t*>(context->data()),
            context->size());
    params[n] = OSSL_PARAM_construct_end();
    if (EVP_DigestSignInit_ex(md.p, nullptr, nullptr, nullptr, nullptr, key.p, params) != 1)
        return fail(kSignFailed);
    std::size_t len = signature.size();
    static const std::uint8_t empty_message = 0;
    if (EVP_DigestSign(md.p, signature.data(), &len,
                       message.empty() ? &empty_message : message.data(), message.size()) != 1)
        return fail(kSignFailed);
    if (len != kMldsaSignatureLen) return fail(kSignLengthMismatch);
    return kOk;
}

int verify_mldsa(std::span<const std::uint8_t, kMldsaPublicKeyLen> public_key, ByteView message,
                 std::span<const std::uint8_t, kMldsaSignatureLen> signature) noexcept {
    Pkey key{import_key(kMldsa, EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, public_key)};
    if (key.p == nullptr) return fail(kBadPublicKey);
    MdCtx md{EVP_MD_CTX_new()};
    if (md.p == nullptr) return fail(kContextFailed);
    if (EVP_DigestVerifyInit_ex(md.p, nullptr, nullptr, nullptr, nullptr, key.p, nullptr) != 1)
        return fail(kBadSignature);
    static const std::uint8_t empty_message = 0;
    if (EVP_DigestVerify(md.p, signature.data(), signature.size(),
                         message.empty() ? &empty_message : message.data(), message.size()) != 1)
        return fail(kBadSignature);
    return kOk;
}

int mlkem_encapsulate(std::span<const std::uint8_t, kMlkemPublicKeyLen> public_key,
                      std::span<std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept {
    Pkey key{import_key(kMlkem, EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, public_key)};
    if (key.p == nullptr) return fail(kBadPublicKey);
    PkeyCtx ctx{EVP_PKEY_CTX_new_from_pkey(nullptr, key.p, nullptr)};
    if (ctx.p == nullptr || EVP_PKEY_encapsulate_init(ctx.p, nullptr) <= 0)
        return fail(kContextFailed);
    std::size_t ct_len = ciphertext.size(), ss_len = shared_secret.size();
    if (EVP_PKEY_encapsulate(ctx.p, ciphertext.data(), &ct_len, shared_secret.data(), &ss_len) <=
        0) {
        OPENSSL_cleanse(shared_secret.data(), shared_secret.size());
        return fail(kKeyOpFailed);
    }
    if (ct_len != kMlkemCiphertextLen || ss_len != kMlkemSharedSecretLen) {
        OPENSSL_cleanse(shared_secret.data(), shared_secret.size());
        return fail(kParamSizeMismatch);
    }
    return kOk;
}

MlkemDecapsKey& MlkemDecapsKey::operator=(MlkemDecapsKey&& o) noexcept {
    if (this != &o) {
        EVP_PKEY_free(key_);
        key_ = o.key_;
        o.key_ = nullptr;
    }
    return *this;
}

MlkemDecapsKey::~MlkemDecapsKey() {
    EVP_PKEY_free(key_);
}

int MlkemDecapsKey::import(std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key) noexcept {
    EVP_PKEY_free(key_);
    key_ = import_key(kMlkem, EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, secret_key);
    return key_ != nullptr ? kOk : fail(kBadSecretKey);
}

int mlkem_decapsulate(const MlkemDecapsKey& key,
                      std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept {
    if (key.key_ == nullptr) return fail(kBadSecretKey);
    PkeyCtx ctx{EVP_PKEY_CTX_new_from_pkey(nullptr, key.key_, nullptr)};
    if (ctx.p == nullptr || EVP_PKEY_decapsulate_init(ctx.p, nullptr) <= 0)
        return fail(kContextFailed);
    std::size_t ss_len = shared_secret.size();
    if (EVP_PKEY_decapsulate(ctx.p, shared_secret.data(), &ss_len, ciphertext.data(),
                             ciphertext.size()) <= 0) {
        OPENSSL_cleanse(shared_secret.data(), shared_secret.size());
        return fail(kKeyOpFailed);
    }
    if (ss_len != kMlkemSharedSecretLen) {
        OPENSSL_cleanse(shared_secret.data(), shared_secret.size());
        return fail(kParamSizeMismatch);
    }
    return kOk;
}

int mlkem_decapsulate(std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key,
                      std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept {
    MlkemDecapsKey key;
    if (const int rc = key.import(secret_key); rc != kOk) return rc;
    return mlkem_decapsulate(key, ciphertext, shared_secret);
}

int self_test() noexcept {
    // Two key pairs of each kind and two signatures at once; the private keys
    // sit in locked buffers that wipe themselves on every return.
    const std::array<std::uint8_t, kMldsaSeedLen> dsa_seed{};
    std::array<std::uint8_t, kMldsaPublicKeyLen> dsa_pk1, dsa_pk2;
    SecretBuffer dsa_sk1(kMldsaSecretKeyLen), dsa_sk2(kMldsaSecretKeyLen);
    auto dsa_sk = [](SecretBuffer& b) {
        return std::span<std::uint8_t, kMldsaSecretKeyLen>(b.data(), b.size());
    };
    if (int rc = keypair_from_seed_mldsa(dsa_seed, dsa_pk1, dsa_sk(dsa_sk1)); rc != kOk) return rc;
    if (int rc = keypair_from_seed_mldsa(dsa_seed, dsa_pk2, dsa_sk(dsa_sk2)); rc != kOk) return rc;
    if (dsa_pk1 != dsa_pk2 || std::memcmp(dsa_sk1.data(), dsa_sk2.data(), kMldsaSecretKeyLen) != 0)
        return kSelfTestMismatch;

    const std::uint8_t message[] = {1, 2, 3, 4};
    const std::uint8_t altered[] = {1, 2, 3, 5};
    std::array<std::uint8_t, kMldsaSignatureLen> sig1, sig2;
    if (int rc = sign_mldsa(dsa_sk(dsa_sk1), message, std::nullopt, sig1); rc != kOk) return rc;
    if (int rc = verify_mldsa(dsa_pk1, message, sig1); rc != kOk) return rc;
    if (int rc = sign_mldsa(dsa_sk(dsa_sk1), message, std::nullopt, sig2); rc != kOk) return rc;
    if (sig1 != sig2) return kSelfTestMismatch;
    if (verify_mldsa(dsa_pk1, altered, sig1) == kOk) return kSelfTestMismatch;

    const std::array<std::uint8_t, kMlkemSeedLen> kem_seed{};
    std::array<std::uint8_t, kMlkemPublicKeyLen> kem_pk1, kem_pk2;
    SecretBuffer kem_sk1(kMlkemSecretKeyLen), kem_sk2(kMlkemSecretKeyLen);
    auto kem_sk = [](SecretBuffer& b) {
        return std::span<std::uint8_t, kMlkemSecretKeyLen>(b.data(), b.size());
    };
    if (int rc = keypair_from_seed_mlkem(kem_seed, kem_pk1, kem_sk(kem_sk1)); rc != kOk) return rc;
    if (int rc = keypair_from_seed_mlkem(kem_seed, kem_pk2, kem_sk(kem_sk2)); rc != kOk) return rc;
    if (kem_pk1 != kem_pk2) return kSelfTestMismatch;
    if (std::memcmp(kem_sk1.data(), kem_sk2.data(), kMlkemSecretKeyLen) != 0)
        return kSelfTestMismatch;
    return kOk;
}

}  // namespace zv::pq
