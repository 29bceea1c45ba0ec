#include "safety.h"

#include <algorithm>
#include <cstring>

#include "core/common/crypto.h"

namespace zv::e2e {
namespace {

constexpr std::uint8_t kZeroSalt[32] = {};

}  // namespace

void format_group(std::uint64_t value, char* out) noexcept {
    std::uint64_t x = value % 100000;
    for (int i = 4; i >= 0; --i) {
        out[i] = static_cast<char>('0' + x % 10);
        x /= 10;
    }
}

std::array<char, kPartyCodeDigits> party_code(Identity identity) noexcept {
    Digest d =
        sha256(labelled_bytes<kPartyCodeLabel.labelled_size(32)>(kPartyCodeLabel, {identity}));
    // The repetition is part of the definition and must not be shortened.
    for (unsigned i = 1; i < kPartyCodeHashes; ++i) d = sha256(d);
    std::array<char, kPartyCodeDigits> code;
    for (std::size_t g = 0; g < 6; ++g) {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < 5; ++i) x = (x << 8) | d[5 * g + i];
        format_group(x, code.data() + 5 * g);
    }
    return code;
}

std::array<char, kSafetyNumberDigits> safety_number(Identity a, Identity b) noexcept {
    const bool a_first = !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    const auto first = party_code(a_first ? a : b);
    const auto second = party_code(a_first ? b : a);
    std::array<char, kSafetyNumberDigits> out;
    std::copy(first.begin(), first.end(), out.begin());
    std::copy(second.begin(), second.end(), out.begin() + kPartyCodeDigits);
    return out;
}

Secret<kCallKeysLen> call_keys(std::span<const std::uint8_t, 32> call_secret) {
    Secret<kCallKeysLen> out;
    const SecureBytes call = hkdf_sha256(Key32(kZeroSalt), call_secret, kCallInfo.bytes(), 32);
    const SecureBytes frame =
        hkdf_sha256(Key32(kZeroSalt), call.span(), kCallFrameInfo.bytes(), 32);
    std::memcpy(out.data(), call.data(), 32);
    std::memcpy(out.data() + 32, frame.data(), 32);
    return out;
}

}  // namespace zv::e2e
