#pragma once
// How the exports see a caller's pointers: fixed-size arguments as spans of
// their size, and (pointer, length) pairs as views that may be empty with a
// NULL pointer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/bytes.h"

namespace zv::bindings {

template <std::size_t N>
std::span<const std::uint8_t, N> in(const std::uint8_t* p) noexcept {
    return std::span<const std::uint8_t, N>(p, N);
}

template <std::size_t N>
std::span<std::uint8_t, N> out(std::uint8_t* p) noexcept {
    return std::span<std::uint8_t, N>(p, N);
}

inline ByteView view(const std::uint8_t* p, std::size_t n) noexcept {
    return n == 0 ? ByteView() : ByteView(p, n);
}

inline std::span<std::uint8_t> out_view(std::uint8_t* p, std::size_t n) noexcept {
    return n == 0 ? std::span<std::uint8_t>() : std::span<std::uint8_t>(p, n);
}

}  // namespace zv::bindings
