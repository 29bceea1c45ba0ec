#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <zavrona/e2e.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "diagnostics.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

struct Patterns {
    std::unique_ptr<icu::RegexPattern> ip6, ip4, id;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode err = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, pe, err));
    // A pattern that does not compile turns its pass off.
    return U_FAILURE(err) ? nullptr : std::move(p);
}

const Patterns& patterns() {
    static const Patterns* p = [] {
        auto* out = new Patterns;
        // The first alternative takes an IPv4-mapped tail with it, so that the
        // IPv4 pass cannot leave a partial address behind.
        out->ip6 = compile("[0-9a-fA-F:]{3,}(?:\\.\\d{1,3}){3}|[0-9a-fA-F:]{3,}");
        out->ip4 = compile("\\b\\d{1,3}(?:\\.\\d{1,3}){3}\\b");
        out->id = compile("[0-9a-f]{10,}");
        return out;
    }();
    return *p;
}

std::string utf8(const icu::UnicodeString& u) {
    std::string s;
    u.toUTF8String(s);
    return s;
}

// Every group of a fully written address: 1 to 4 hexadecimal digits.
bool all_groups_filled(const std::string& s, std::size_t expected_groups) {
    std::size_t groups = 0, len = 0;
    for (char c : s) {
        if (c == ':') {
            if (len == 0 || len > 4) return false;
            ++groups;
            len = 0;
        } else {
            ++len;
        }
    }
    if (len == 0 || len > 4) return false;
    return groups + 1 == expected_groups;
}

// The rule for a run of hexadecimal digits and colons: at least two colons,
// not colons alone, and "::" or a letter a to f.
bool loose_ip6(const std::string& run) {
    const auto colons = static_cast<std::size_t>(std::count(run.begin(), run.end(), ':'));
    if (colons < 2 || run.find_first_not_of(':') == std::string::npos) return false;
    if (run.find("::") != std::string::npos) return true;
    for (char c : run)
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    return false;
}

bool is_ip6(const std::string& match) {
    const std::size_t dot = match.find('.');
    if (dot == std::string::npos) return loose_ip6(match) || all_groups_filled(match, 8);
    // A run followed by a dotted quad: masked whole when the run alone
    // would be, or when it is the IPv6 part of an IPv4-mapped address (the
    // quad standing in as one group).
    const std::string run = match.substr(0, dot);
    if (loose_ip6(run)) return true;
    const std::size_t colon = run.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string head = run.substr(0, colon) + ":0";
    return loose_ip6(head) || all_groups_filled(head, 7);
}

std::string token_replacement(Context& ctx, const std::string& token) {
    {
        std::lock_guard lock(ctx.diagnostics.cache_mu);
        auto it = ctx.diagnostics.redaction_cache.find(token);
        if (it != ctx.diagnostics.redaction_cache.end()) return it->second;
    }
    const std::string input = diagnosticsSalt(ctx) + token;
    std::uint8_t digest[ZV_E2E_BLOB_ID_LEN];
    if (zv_e2e_blob_id(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), digest) !=
        ZV_OK)
        return "a:??????";
    const std::string out = "a:" + text::hex_lower(std::span<const std::uint8_t>(digest, 3));
    std::lock_guard lock(ctx.diagnostics.cache_mu);
    if (ctx.diagnostics.redaction_cache.size() >= kRedactionCacheEntries)
        ctx.diagnostics.redaction_cache.clear();
    ctx.diagnostics.redaction_cache.emplace(token, out);
    return out;
}

// Finds all matches first, then replaces from the last to the first.
template <typename Replace>
icu::UnicodeString replace_all(const icu::RegexPattern* pattern, const icu::UnicodeString& in,
                               Replace&& replace) {
    if (pattern == nullptr) return in;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(in, err));
    if (U_FAILURE(err)) return in;
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;
    while (m->find(err) && U_SUCCESS(err)) spans.emplace_back(m->start(err), m->end(err));
    icu::UnicodeString out = in;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        icu::UnicodeString piece;
        out.extract(it->first, it->second - it->first, piece);
        if (auto r = replace(utf8(piece)))
            out.replace(it->first, it->second - it->first, icu::UnicodeString::fromUTF8(*r));
    }
    return out;
}

}  // namespace

std::string redactLogText(Context& ctx, std::string_view text_in) {
    const Patterns& p = patterns();
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text_in.data(), static_cast<std::int32_t>(text_in.size())));
    if (u.indexOf(u':') >= 0)
        u = replace_all(p.ip6.get(), u, [](const std::string& m) -> std::optional<std::string> {
            if (is_ip6(m)) return "[ip6]";
            return std::nullopt;
        });
    if (u.indexOf(u'.') >= 0)
        u = replace_all(p.ip4.get(), u,
                        [](const std::string&) -> std::optional<std::string> { return "[ip4]"; });
    u = replace_all(p.id.get(), u, [&ctx](const std::string& m) -> std::optional<std::string> {
        return token_replacement(ctx, m);
    });
    return utf8(u);
}

}  // namespace zv::shared
