#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(std::string_view text) noexcept;

// Code points of valid UTF-8; nothing for invalid input.
std::optional<std::u32string> utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view code_points);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;

}  // namespace zv
