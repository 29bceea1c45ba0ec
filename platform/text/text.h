#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Unicode and small text helpers over ICU. Texts are UTF-8; a helper given
// bytes that are not UTF-8 reads each bad sequence as U+FFFD.
namespace zv::text {

bool is_valid_utf8(std::string_view s) noexcept;
// Each invalid sequence becomes U+FFFD.
std::string repair_utf8(std::string_view s);

std::optional<char32_t> firstScalar(std::string_view s);
// The first extended grapheme cluster.
std::optional<std::string> firstCharacter(std::string_view s);
std::vector<std::string> grapheme_clusters(std::string_view s);
std::vector<char32_t> scalars(std::string_view s);

// One scalar: the Emoji property and a value above U+238C (which keeps digits,
// "#", "*", and old symbols such as U+00A9 out). Several scalars: a sequence
// that forms an emoji (ICU's emoji sequences, or an emoji scalar made one by
// a presentation selector, keycap, modifier or joiner after it).
bool isEmojiCharacter(std::string_view s);

// Strips leading and trailing scalars with the White_Space property (which
// includes the line breaks).
std::string trim_whitespace(std::string_view s);
// The same, keeping line breaks at both ends.
std::string trim_whitespace_only(std::string_view s);

std::string uppercase(std::string_view s);
std::string lowercase(std::string_view s);
// The Letter property, or any numeric type (digits, numerals, number signs).
bool is_letter_or_number(char32_t c) noexcept;

std::string hex_lower(std::span<const std::uint8_t> bytes);
bool is_lower_hex(std::string_view s) noexcept;
// Either case; an odd length or another character fails.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view s);

// RFC 4648 with padding; decoding ignores no character and requires padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view s);
// Into the caller's buffer (a wiping one for secrets), which holds at least
// three bytes for every four symbols; the decoded length.
std::optional<std::size_t> base64_decode_into(std::string_view s, std::span<std::uint8_t> out);
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view s);

// Bytes from the system's random source; a source that fails is fatal.
void system_random(std::span<std::uint8_t> out);
// A random (version 4) UUID in the 36-character upper-case form.
std::string random_uuid();

inline std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace zv::text
