#include "aead.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace zv::crypto {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool fits_int(std::size_t n) {
    return n <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
};

// Fetched once and kept for the process (never freed: threads may use them
// while it ends).
EVP_CIPHER* chacha20() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    return c;
}
EVP_MAC* poly1305() {
    static EVP_MAC* m = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    return m;
}

// One pair of contexts per thread: a search re-keys them for every attempt.
struct TagContexts {
    CipherCtx cipher{EVP_CIPHER_CTX_new()};
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac{poly1305() ? EVP_MAC_CTX_new(poly1305())
                                                            : nullptr};
};

}  // namespace

std::optional<SecretBytes> chacha_open_combined(std::span<const std::uint8_t, 32> key,
                                                ByteView combined, ByteView aad) {
    if (combined.size() < kChaChaNonceLen + kChaChaTagLen || !fits_int(combined.size()) ||
        !fits_int(aad.size()))
        return std::nullopt;
    const auto nonce = combined.first(kChaChaNonceLen);
    const auto tag = combined.last(kChaChaTagLen);
    const auto ct =
        combined.subspan(kChaChaNonceLen, combined.size() - kChaChaNonceLen - kChaChaTagLen);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    int len = 0;
    SecretBytes out(ct.size() + 1);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kChaChaNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kChaChaTagLen,
                            const_cast<std::uint8_t*>(tag.data())) != 1)
        return std::nullopt;
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    int total = 0;
    if (!ct.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct.data(),
                              static_cast<int>(ct.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(total + len));
    return out;
}

bool chacha_tag_matches(std::span<const std::uint8_t, 32> key, ByteView combined, ByteView aad) {
    if (combined.size() < kChaChaNonceLen + kChaChaTagLen || !fits_int(combined.size()) ||
        !fits_int(aad.size()) || chacha20() == nullptr)
        return false;
    thread_local TagContexts t;
    if (!t.cipher || !t.mac) return false;
    const auto ct =
        combined.subspan(kChaChaNonceLen, combined.size() - kChaChaNonceLen - kChaChaTagLen);
    // RFC 8439 2.6: the one-time key is the first 32 bytes of block 0.
    std::uint8_t iv[16] = {0};
    std::copy(combined.begin(), combined.begin() + kChaChaNonceLen, iv + 4);
    std::uint8_t block[32] = {0};
    int len = 0;
    if (EVP_EncryptInit_ex2(t.cipher.get(), chacha20(), key.data(), iv, nullptr) != 1 ||
        EVP_EncryptUpdate(t.cipher.get(), block, &len, block, sizeof block) != 1)
        return false;
    static const std::uint8_t kZeros[16] = {0};
    std::uint8_t lengths[16];
    for (int i = 0; i < 8; ++i) {
        lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(aad.size()) >> (8 * i));
        lengths[8 + i] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(ct.size()) >> (8 * i));
    }
    std::uint8_t tag[16];
    std::size_t tag_len = 0;
    const bool ok = EVP_MAC_init(t.mac.get(), block, sizeof block, nullptr) == 1 &&
                    EVP_MAC_update(t.mac.get(), aad.data(), aad.size()) == 1 &&
                    EVP_MAC_update(t.mac.get(), kZeros, (16 - aad.size() % 16) % 16) == 1 &&
                    EVP_MAC_update(t.mac.get(), ct.data(), ct.size()) == 1 &&
                    EVP_MAC_update(t.mac.get(), kZeros, (16 - ct.size() % 16) % 16) == 1 &&
                    EVP_MAC_update(t.mac.get(), lengths, sizeof lengths) == 1 &&
                    EVP_MAC_final(t.mac.get(), tag, &tag_len, sizeof tag) == 1 && tag_len == 16;
    wipe(block, sizeof block);
    return ok && CRYPTO_memcmp(tag, combined.data() + combined.size() - kChaChaTagLen, 16) == 0;
}

std::optional<std::vector<std::uint8_t>> chacha_seal_combined(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kChaChaNonceLen> nonce,
    ByteView plaintext, ByteView aad) {
    if (!fits_int(plaintext.size()) || !fits_int(aad.size())) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::vector<std::uint8_t> out(kChaChaNonceLen + plaintext.size() + kChaChaTagLen);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kChaChaNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data() + kChaChaNonceLen, &len, plaintext.data(),
                              static_cast<int>(plaintext.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kChaChaNonceLen + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kChaChaTagLen,
                            out.data() + kChaChaNonceLen + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

}  // namespace zv::crypto
