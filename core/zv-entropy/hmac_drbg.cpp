#include "hmac_drbg.h"

#include <algorithm>
#include <cstring>

namespace zv {

HmacDrbg::HmacDrbg() : hmac_(k_.span()) {}

void HmacDrbg::mac(std::initializer_list<ByteView> parts,
                   std::span<std::uint8_t, 32> out) noexcept {
    for (ByteView p : parts) hmac_.update(p);
    hmac_.finalize(out);
}

void HmacDrbg::instantiate(ByteView seed) noexcept {
    std::memset(k_.data(), 0x00, 32);
    std::memset(v_.data(), 0x01, 32);
    hmac_.rekey(k_.span());
    update(seed);
}

void HmacDrbg::update(ByteView provided) noexcept {
    static const std::uint8_t zero = 0x00, one = 0x01;
    mac({v_.span(), ByteView(&zero, 1), provided}, k_.span());
    hmac_.rekey(k_.span());
    mac({v_.span()}, v_.span());
    if (provided.empty()) return;
    mac({v_.span(), ByteView(&one, 1), provided}, k_.span());
    hmac_.rekey(k_.span());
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
