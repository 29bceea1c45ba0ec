#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;

// Decodes the code point at `pos` and moves past it; nothing (and `pos`
// unchanged) for an ill-formed sequence or at the end.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) noexcept;

}  // namespace zv
