#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace zv::crypto {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zavrona: %s failed\n", what);
    std::abort();
}

const EVP_MD* sha256_md() {
    static EVP_MD* md = [] {
        EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        if (m == nullptr) fail("SHA-256 fetch");
        return m;
    }();
    return md;
}

EVP_MAC* hmac_mac() {
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (m == nullptr) fail("HMAC fetch");
        return m;
    }();
    return mac;
}

// HMAC contexts with the digest already set, one per thread, so a key change
// costs no parameter parsing.
EVP_MAC_CTX* thread_hmac() {
    struct Holder {
        EVP_MAC_CTX* ctx = nullptr;
        ~Holder() { EVP_MAC_CTX_free(ctx); }
    };
    thread_local Holder h;
    if (h.ctx == nullptr) {
        h.ctx = EVP_MAC_CTX_new(hmac_mac());
        char digest[] = "SHA2-256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (h.ctx == nullptr || EVP_MAC_CTX_set_params(h.ctx, params) != 1) fail("HMAC set-up");
    }
    return h.ctx;
}

}  // namespace

void wipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1)
        fail("SHA-256 init");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

Sha256& Sha256::update(ByteView data) noexcept {
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1)
        fail("SHA-256 update");
    return *this;
}

Digest Sha256::finalize() noexcept {
    Digest out;
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != out.size()) fail("SHA-256 final");
    if (EVP_DigestInit_ex2(ctx_, nullptr, nullptr) != 1) fail("SHA-256 init");
    return out;
}

Digest sha256(ByteView data) noexcept {
    return sha256({data});
}

Digest sha256(std::initializer_list<ByteView> parts) noexcept {
    thread_local Sha256 h;
    for (ByteView p : parts) h.update(p);
    return h.finalize();
}

Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) noexcept {
    EVP_MAC_CTX* ctx = thread_hmac();
    // OpenSSL refuses a null key pointer even for an empty key.
    static const std::uint8_t kEmpty[1] = {0};
    if (EVP_MAC_init(ctx, key.empty() ? kEmpty : key.data(), key.size(), nullptr) != 1)
        fail("HMAC init");
    for (ByteView p : parts)
        if (!p.empty() && EVP_MAC_update(ctx, p.data(), p.size()) != 1) fail("HMAC update");
    Digest out;
    std::size_t n = 0;
    if (EVP_MAC_final(ctx, out.data(), &n, out.size()) != 1 || n != out.size()) fail("HMAC final");
    return out;
}

bool equal_ct(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zv::crypto
