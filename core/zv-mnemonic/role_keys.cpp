#include "zv-mnemonic/role_keys.h"

#include <cstring>

#include "common/fatal.h"
#include "zv-messenger-e2e/handshake.h"

namespace zv::mnemonic {
namespace {

template <std::size_t N>
Secret<N> expand_to(ByteView prk, ByteView info) {
    const SecureBytes out = hkdf_expand_seed(prk, info, N);
    return Secret<N>(std::span<const std::uint8_t, N>(out.data(), N));
}

Secret<32> fixed_key(std::span<const std::uint8_t, 32> input, ByteView info) {
    // HKDF with no salt: extract under 32 zero bytes, then expand.
    const Secret<32> prk = hkdf_extract({}, input);
    return expand_to<32>(prk.span(), info);
}

}  // namespace

SecureBytes hkdf_expand_seed(ByteView prk, ByteView info, std::size_t length) {
    auto out = hkdf_expand(prk, info, length);
    if (!out) fatal("HKDF-Expand length outside its domain");
    return std::move(*out);
}

Secret<32> mldsa_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master, ByteView label) {
    return expand_to<32>(master, label);
}

Secret<64> mlkem_seed_for_role(std::span<const std::uint8_t, kMasterSeedLen> master, ByteView label) {
    return expand_to<64>(master, label);
}

Digest account_id(std::span<const std::uint8_t, 1952> public_key) noexcept {
    return e2e::account_id(public_key);
}

Secret<32> history_key(std::span<const std::uint8_t, 32> input) {
    return fixed_key(input, Label("zv-history-key").bytes());
}

Secret<32> media_key(std::span<const std::uint8_t, 32> input) {
    return fixed_key(input, Label("zv-media-key").bytes());
}

}  // namespace zv::mnemonic
