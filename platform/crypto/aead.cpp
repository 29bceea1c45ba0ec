#include "crypto/aead.h"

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
