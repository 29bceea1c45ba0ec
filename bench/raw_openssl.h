// The raw library path the benchmarks measure against: algorithms fetched once,
// and the bare ChaCha20-Poly1305 seal every blob-shaped benchmark compares with.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace zv::bench {

inline const EVP_CIPHER* raw_chacha20_poly1305() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return c;
}

inline const EVP_MD* raw_sha256() {
    static EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return m;
}

// ciphertext || tag into out (n + 16 bytes).
inline void raw_seal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_len,
                     const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int l = 0;
    EVP_EncryptInit_ex2(ctx, raw_chacha20_poly1305(), key, nonce, nullptr);
    EVP_EncryptUpdate(ctx, nullptr, &l, ad, static_cast<int>(ad_len));
    EVP_EncryptUpdate(ctx, out, &l, in, static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out + n, &l);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + n);
    EVP_CIPHER_CTX_free(ctx);
}

}  // namespace zv::bench
