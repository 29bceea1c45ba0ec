// The raw library path the benchmarks measure against: algorithms fetched once,
// contexts kept and reused, every return code checked, and the bare
// ChaCha20-Poly1305 seal, open and tag check every blob-shaped benchmark
// compares with.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

inline const EVP_CIPHER* raw_chacha20() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    must(c != nullptr, "ChaCha20 fetch");
    return c;
}

// Whether ciphertext || tag (n + 16 bytes) authenticates under the key,
// without decrypting (RFC 8439: Poly1305 keyed with the first 32 bytes of
// ChaCha20 block 0, over the padded associated data, the padded ciphertext
// and both lengths): how a search that tries many keys on one box skips the
// keys that do not fit.
inline bool raw_tag_matches(const std::uint8_t* key, const std::uint8_t* nonce,
                            const std::uint8_t* ad, std::size_t ad_len, const std::uint8_t* in,
                            std::size_t n) {
    static thread_local EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    static thread_local EVP_MAC_CTX* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        must(m != nullptr, "Poly1305 fetch");
        return EVP_MAC_CTX_new(m);
    }();
    std::uint8_t iv[16] = {0};  // block counter 0, then the nonce
    std::memcpy(iv + 4, nonce, 12);
    std::uint8_t block[32] = {0};
    int l = 0;
    must(cipher != nullptr && EVP_EncryptInit_ex2(cipher, raw_chacha20(), key, iv, nullptr) == 1 &&
             EVP_EncryptUpdate(cipher, block, &l, block, sizeof block) == 1,
         "ChaCha20 block 0");
    static const std::uint8_t zeros[16] = {0};
    std::uint8_t lengths[16];
    for (int i = 0; i < 8; ++i) {
        lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ad_len) >> (8 * i));
        lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
    }
    std::uint8_t tag[16];
    std::size_t tag_len = 0;
    must(mac != nullptr && EVP_MAC_init(mac, block, sizeof block, nullptr) == 1 &&
             EVP_MAC_update(mac, ad, ad_len) == 1 &&
             EVP_MAC_update(mac, zeros, (16 - ad_len % 16) % 16) == 1 &&
             EVP_MAC_update(mac, in, n) == 1 &&
             EVP_MAC_update(mac, zeros, (16 - n % 16) % 16) == 1 &&
             EVP_MAC_update(mac, lengths, sizeof lengths) == 1 &&
             EVP_MAC_final(mac, tag, &tag_len, sizeof tag) == 1 && tag_len == 16,
         "Poly1305");
    return CRYPTO_memcmp(tag, in + n, 16) == 0;
}

}  // namespace zv::bench
