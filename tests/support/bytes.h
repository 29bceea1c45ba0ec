#pragma once

#include <cstdint>
#include <vector>

// Little-endian fields, for tests that write a layout out by hand.
namespace zv::test {

inline std::vector<std::uint8_t> le64(std::uint64_t v) {
    std::vector<std::uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

inline std::vector<std::uint8_t> le32(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

}  // namespace zv::test
