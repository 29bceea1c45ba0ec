#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Overwrites with zeros in a way the optimiser may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;

// Wipes the 96-byte block of three derived 32-byte keys, byte by byte.
void zeroize_96(std::uint8_t* block) noexcept;

}  // namespace zv
