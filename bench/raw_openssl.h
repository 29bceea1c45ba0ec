// The raw library path the benchmarks measure against: algorithms fetched once,
// contexts kept and reused, every return code checked, and the bare
// ChaCha20-Poly1305 seal and open every blob-shaped benchmark compares with.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zv::bench {

// Every raw call is checked: a baseline that fails quietly times nothing.
inline void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "raw baseline failed: %s\n", what);
        std::abort();
    }
}

inline const EVP_CIPHER* raw_chacha20_poly1305() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    must(c != nullptr, "ChaCha20-Poly1305 fetch");
    return c;
}

inline const EVP_MD* raw_sha256() {
    static EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    must(m != nullptr, "SHA-256 fetch");
    return m;
}

// ciphertext || tag into out (n + 16 bytes).
inline void raw_seal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad,
                     std::size_t ad_len, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    // One context, kept and re-keyed: the best a caller of the library can do.
    static thread_local EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int l = 0;
    must(ctx != nullptr &&
             EVP_EncryptInit_ex2(ctx, raw_chacha20_poly1305(), key, nonce, nullptr) == 1 &&
             EVP_EncryptUpdate(ctx, nullptr, &l, ad, static_cast<int>(ad_len)) == 1 &&
             EVP_EncryptUpdate(ctx, out, &l, in, static_cast<int>(n)) == 1 &&
             EVP_EncryptFinal_ex(ctx, out + n, &l) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + n) == 1,
         "ChaCha20-Poly1305 seal");
}

// Opens ciphertext || tag (n + 16 bytes) into out (n bytes); false when the tag does not match.
inline bool raw_open(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad,
                     std::size_t ad_len, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    static thread_local EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int l = 0;
    must(ctx != nullptr &&
             EVP_DecryptInit_ex2(ctx, raw_chacha20_poly1305(), key, nonce, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                                 const_cast<std::uint8_t*>(in + n)) == 1 &&
             EVP_DecryptUpdate(ctx, nullptr, &l, ad, static_cast<int>(ad_len)) == 1 &&
             EVP_DecryptUpdate(ctx, out, &l, in, static_cast<int>(n)) == 1,
         "ChaCha20-Poly1305 open");
    return EVP_DecryptFinal_ex(ctx, out + n, &l) == 1;
}

}  // namespace zv::bench
