// The low-level SHA-256 calls are deprecated in favour of the provider
// interface, whose context copies allocate; the generator needs only the
// compression function's state, so it keeps these.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "zv-entropy/hmac_drbg.h"

#include <algorithm>
#include <cstring>

#include "common/fatal.h"
#include "common/wipe.h"

namespace zv {
namespace {

void absorb_pad(SHA256_CTX& ctx, const std::uint8_t* key, std::uint8_t pad_byte) noexcept {
    std::uint8_t pad[64];
    std::memset(pad, pad_byte, sizeof pad);
    for (std::size_t i = 0; i < 32; ++i) pad[i] ^= key[i];
    const bool ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, pad, sizeof pad) == 1;
    secure_wipe(pad, sizeof pad);
    if (!ok) fatal("SHA-256 failed");
}

}  // namespace

HmacDrbg::HmacDrbg() = default;

HmacDrbg::~HmacDrbg() {
    secure_wipe(&inner_, sizeof inner_);
    secure_wipe(&outer_, sizeof outer_);
}

void HmacDrbg::set_key() noexcept {
    absorb_pad(inner_, k_.data(), 0x36);
    absorb_pad(outer_, k_.data(), 0x5c);
}

void HmacDrbg::mac(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept {
    std::uint8_t inner_hash[32];
    SHA256_CTX work = inner_;
    bool ok = true;
    for (ByteView p : parts)
        ok = ok && (p.empty() || SHA256_Update(&work, p.data(), p.size()) == 1);
    ok = ok && SHA256_Final(inner_hash, &work) == 1;
    work = outer_;
    ok = ok && SHA256_Update(&work, inner_hash, 32) == 1 && SHA256_Final(out.data(), &work) == 1;
    secure_wipe(inner_hash, sizeof inner_hash);
    secure_wipe(&work, sizeof work);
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
