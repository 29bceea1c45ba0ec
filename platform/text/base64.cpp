#include "text.h"

namespace zv::text {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, const char* alphabet) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v =
            std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int symbol(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Into `out`, which holds at least three bytes for every four symbols.
std::optional<std::size_t> decode(std::string_view s, bool url, std::span<std::uint8_t> out) {
    if (s.size() % 4 != 0 || out.size() < s.size() / 4 * 3) return std::nullopt;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        const bool last = i + 4 == s.size();
        int pad = 0;
        if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const int x = symbol(s[i + k], url);
            if (x < 0) return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(x);
        }
        out[n++] = static_cast<std::uint8_t>(v >> 16);
        if (pad < 2) out[n++] = static_cast<std::uint8_t>(v >> 8);
        if (pad < 1) out[n++] = static_cast<std::uint8_t>(v);
    }
    return n;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view s, bool url) {
    std::vector<std::uint8_t> out(s.size() / 4 * 3);
    const auto n = decode(s, url, out);
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, kStd);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, kUrl);
}
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view s) {
    return decode(s, false);
}
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view s) {
    return decode(s, true);
}

std::optional<std::size_t> base64_decode_into(std::string_view s, std::span<std::uint8_t> out) {
    return decode(s, false, out);
}

}  // namespace zv::text
