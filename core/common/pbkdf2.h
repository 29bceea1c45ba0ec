#pragma once

#include <cstdint>
#include <span>

#include "bytes.h"

namespace zv {

// PBKDF2 with HMAC-SHA256 (RFC 8018) into `out`, of any length. A count of 0
// or beyond the library's int range is outside the domain and ends the process.
void pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                   std::span<std::uint8_t> out) noexcept;

}  // namespace zv
