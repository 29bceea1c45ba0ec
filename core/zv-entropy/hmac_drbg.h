#pragma once

// HMAC_DRBG with SHA-256 (NIST SP 800-90A), without its own reseed policy:
// the fast generator decides when to reseed.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/common/bytes.h"
#include "core/common/crypto.h"
#include "core/common/secure_bytes.h"

namespace zv {

class HmacDrbg {
  public:
    HmacDrbg();
    HmacDrbg(const HmacDrbg&) = delete;
    HmacDrbg& operator=(const HmacDrbg&) = delete;

    // K = 0^32, V = 1^32, then the update with the seed.
    void instantiate(ByteView seed) noexcept;
    void update(ByteView provided) noexcept;
    // Update with the additional input, output blocks of V, update again.
    void generate(std::span<std::uint8_t> out, ByteView additional) noexcept;

    std::span<const std::uint8_t, 32> key() const noexcept { return k_.span(); }
    std::span<const std::uint8_t, 32> value() const noexcept { return v_.span(); }

  private:
    void mac(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept;

    Secret<32> k_;
    Secret<32> v_;
    HmacSha256 hmac_;  // keyed with K, rekeyed whenever K changes
};

}  // namespace zv
