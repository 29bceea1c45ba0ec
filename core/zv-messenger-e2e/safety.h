#pragma once

// Safety numbers that two people compare, their halves (party codes), and
// the two keys of an encrypted call.

#include <array>
#include <cstdint>
#include <span>

#include "constants.h"
#include "core/common/secure_bytes.h"

namespace zv::e2e {

using Identity = std::span<const std::uint8_t, 32>;

// Five decimal digits, leading zeros kept, of a 40-bit value mod 100000.
void format_group(std::uint64_t value, char* out) noexcept;

std::array<char, kPartyCodeDigits> party_code(Identity identity) noexcept;

// The code of the smaller identity (compared byte by byte) comes first.
std::array<char, kSafetyNumberDigits> safety_number(Identity a, Identity b) noexcept;

// Call key || frame key; the frame key is derived from the call key.
Secret<kCallKeysLen> call_keys(std::span<const std::uint8_t, 32> call_secret);

}  // namespace zv::e2e
