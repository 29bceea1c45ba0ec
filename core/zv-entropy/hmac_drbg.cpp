#include "zv-entropy/hmac_drbg.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

#include "common/fatal.h"

namespace zv {
namespace {

EVP_MAC* hmac() noexcept {
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (m == nullptr) fatal("HMAC is not available");
        return m;
    }();
    return mac;
}

}  // namespace

HmacDrbg::HmacDrbg() : ctx_(EVP_MAC_CTX_new(hmac())) {
    if (ctx_ == nullptr) fatal("out of memory for a MAC context");
}

HmacDrbg::~HmacDrbg() { EVP_MAC_CTX_free(ctx_); }

// One context re-keyed for every step: no fetch and no allocation per HMAC.
void HmacDrbg::mac(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept {
    char digest[] = "SHA2-256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx_, k_.data(), k_.size(), digest_set_ ? nullptr : params) != 1) fatal("HMAC init failed");
    digest_set_ = true;
    for (ByteView p : parts)
        if (!p.empty() && EVP_MAC_update(ctx_, p.data(), p.size()) != 1) fatal("HMAC update failed");
    std::size_t len = 0;
    if (EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1 || len != 32) fatal("HMAC final failed");
}

void HmacDrbg::instantiate(ByteView seed) noexcept {
    std::memset(k_.data(), 0x00, 32);
    std::memset(v_.data(), 0x01, 32);
    update(seed);
}

void HmacDrbg::update(ByteView provided) noexcept {
    static const std::uint8_t zero = 0x00, one = 0x01;
    mac({v_.span(), ByteView(&zero, 1), provided}, k_.span());
    mac({v_.span()}, v_.span());
    if (provided.empty()) return;
    mac({v_.span(), ByteView(&one, 1), provided}, k_.span());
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
