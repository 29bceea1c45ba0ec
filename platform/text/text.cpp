#include "text.h"

#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zv::text {
namespace {

// Decodes one scalar at i (advancing it); a bad sequence gives U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    auto at = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(p, at, n, c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), bad);
    if (bad) return;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

struct BreakIteratorDeleter {
    void operator()(icu::BreakIterator* b) const { delete b; }
};

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    if (s.size() > 0x7fffffff) return false;
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) append_utf8(out, next_scalar(s, i));
    return out;
}

std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(next_scalar(s, i));
    return out;
}

std::optional<char32_t> firstScalar(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    return next_scalar(s, i);
}

std::vector<std::string> grapheme_clusters(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    // ASCII without CR (which joins a following LF) is one cluster a byte;
    // most ids and log fields are, and need no break iterator.
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
        out.reserve(s.size());
        for (char c : s) out.emplace_back(1, c);
        return out;
    }
    const std::string text = repair_utf8(s);
    UErrorCode err = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &err);
    std::unique_ptr<icu::BreakIterator, BreakIteratorDeleter> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err) || !it) {
        utext_close(ut);
        // ICU without its data cannot segment; one scalar per character is the
        // closest safe answer.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t from = i;
            next_scalar(text, i);
            out.emplace_back(text.substr(from, i - from));
        }
        return out;
    }
    it->setText(ut, err);
    std::int32_t from = it->first();
    for (std::int32_t to = it->next(); to != icu::BreakIterator::DONE; from = to, to = it->next())
        out.emplace_back(
            text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    utext_close(ut);
    return out;
}

std::optional<std::string> firstCharacter(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // A cluster never spans more than a few dozen scalars in practice; a long
    // prefix is enough and keeps the work bounded for huge texts.
    std::string_view head = s.substr(0, std::min<std::size_t>(s.size(), 4096));
    auto clusters = grapheme_clusters(head);
    if (clusters.empty()) return std::nullopt;
    return clusters.front();
}

bool isEmojiCharacter(std::string_view s) {
    const auto cs = scalars(s);
    if (cs.empty()) return false;
    auto has = [](char32_t c, UProperty p) {
        return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0;
    };
    if (cs.size() == 1) return has(cs[0], UCHAR_EMOJI) && cs[0] > 0x238C;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    if (u_stringHasBinaryProperty(u.getBuffer(), u.length(), UCHAR_RGI_EMOJI)) return true;
    // Sequences ICU does not list: an emoji shown as one by default with
    // anything after it, or an emoji scalar that its next scalar turns into
    // one. A digit or a letter with a combining mark is no emoji.
    if (!has(cs[0], UCHAR_EMOJI)) return false;
    const char32_t next = cs[1];
    return has(cs[0], UCHAR_EMOJI_PRESENTATION) || next == 0xFE0F || next == 0x20E3 ||
           next == 0x200D || has(next, UCHAR_EMOJI_MODIFIER);
}

namespace {
bool is_line_break(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

std::string trim_where(std::string_view s, bool keep_line_breaks) {
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t c = next_scalar(s, i);
        if (u_isUWhiteSpace(static_cast<UChar32>(c)) && !(keep_line_breaks && is_line_break(c)))
            continue;
        if (begin == s.size()) begin = at;
        end = i;
    }
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}
}  // namespace

std::string trim_whitespace(std::string_view s) {
    return trim_where(s, false);
}
std::string trim_whitespace_only(std::string_view s) {
    return trim_where(s, true);
}

std::string uppercase(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lowercase(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_letter_or_number(char32_t c) noexcept {
    return u_isalpha(static_cast<UChar32>(c)) ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

bool is_lower_hex(std::string_view s) noexcept {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view s) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nib(s[2 * i]);
        const int lo = nib(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

void system_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("zavrona: the system random generator failed\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
}

std::string random_uuid() {
    std::uint8_t b[16];
    system_random(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string h = hex_lower(b);
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

}  // namespace zv::text
