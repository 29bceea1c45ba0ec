#include "zv-entropy/hmac_drbg.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "common/fatal.h"
#include "common/wipe.h"

namespace zv {
namespace {

const EVP_MD* sha256() noexcept {
    static const EVP_MD* md = [] {
        EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        if (m == nullptr) fatal("SHA-256 is not available");
        return m;
    }();
    return md;
}

EVP_MD_CTX* new_ctx() {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c == nullptr) fatal("out of memory for a digest context");
    return c;
}

void absorb_pad(EVP_MD_CTX* ctx, const std::uint8_t* key, std::uint8_t pad_byte) noexcept {
    std::uint8_t pad[64];
    std::memset(pad, pad_byte, sizeof pad);
    for (std::size_t i = 0; i < 32; ++i) pad[i] ^= key[i];
    const bool ok = EVP_DigestInit_ex2(ctx, sha256(), nullptr) == 1 && EVP_DigestUpdate(ctx, pad, sizeof pad) == 1;
    secure_wipe(pad, sizeof pad);
    if (!ok) fatal("SHA-256 failed");
}

}  // namespace

HmacDrbg::HmacDrbg() : inner_(new_ctx()), outer_(new_ctx()), work_(new_ctx()) {}

HmacDrbg::~HmacDrbg() {
    EVP_MD_CTX_free(inner_);
    EVP_MD_CTX_free(outer_);
    EVP_MD_CTX_free(work_);
}

void HmacDrbg::set_key() noexcept {
    absorb_pad(inner_, k_.data(), 0x36);
    absorb_pad(outer_, k_.data(), 0x5c);
}

void HmacDrbg::mac(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept {
    std::uint8_t inner_hash[32];
    unsigned int len = 0;
    bool ok = EVP_MD_CTX_copy_ex(work_, inner_) == 1;
    for (ByteView p : parts) ok = ok && (p.empty() || EVP_DigestUpdate(work_, p.data(), p.size()) == 1);
    ok = ok && EVP_DigestFinal_ex(work_, inner_hash, &len) == 1 && len == 32;
    ok = ok && EVP_MD_CTX_copy_ex(work_, outer_) == 1 && EVP_DigestUpdate(work_, inner_hash, 32) == 1;
    ok = ok && EVP_DigestFinal_ex(work_, out.data(), &len) == 1 && len == 32;
    secure_wipe(inner_hash, sizeof inner_hash);
    if (!ok) fatal("HMAC-SHA256 failed");
}

void HmacDrbg::instantiate(ByteView seed) noexcept {
    std::memset(k_.data(), 0x00, 32);
    std::memset(v_.data(), 0x01, 32);
    set_key();
    update(seed);
}

void HmacDrbg::update(ByteView provided) noexcept {
    static const std::uint8_t zero = 0x00, one = 0x01;
    mac({v_.span(), ByteView(&zero, 1), provided}, k_.span());
    set_key();
    mac({v_.span()}, v_.span());
    if (provided.empty()) return;
    mac({v_.span(), ByteView(&one, 1), provided}, k_.span());
    set_key();
    mac({v_.span()}, v_.span());
}

void HmacDrbg::generate(std::span<std::uint8_t> out, ByteView additional) noexcept {
    update(additional);
    for (std::size_t at = 0; at < out.size(); at += 32) {
        mac({v_.span()}, v_.span());
        std::memcpy(out.data() + at, v_.data(), std::min<std::size_t>(32, out.size() - at));
    }
    update(additional);
}

}  // namespace zv
