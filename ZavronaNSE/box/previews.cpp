#include "previews.h"

#include <charconv>

#include "platform/text/text.h"
#include "shared/language.h"

namespace zv::nse {
namespace {

constexpr std::string_view kZwsp = "\xE2\x80\x8B";  // U+200B
constexpr std::string_view kDot = " \xC2\xB7 ";     // " · "

std::string L(shared::Context& ctx, std::string_view english) {
    return shared::localized(ctx, english);
}

bool is_shared_password(std::string_view text) {
    return text.starts_with(kKeyPrefix) && text.find(kSecretLink) != std::string_view::npos;
}

bool separator_prefixed(std::string_view text) {
    return text.starts_with("\xE2\x81\xA3\xE2\x81\xA3");
}

std::optional<std::string> member_text(const json::Json& o, std::string_view key) {
    return json::string_member(o, key);
}

bool member_true(const json::Json& o, std::string_view key) {
    return json::bool_member(o, key).value_or(false);
}

std::string trimmed(std::string_view s) {
    return text::trim_whitespace(s);
}

std::string cause_text(shared::Context& ctx, ZVChessEnd::Cause cause) {
    using C = ZVChessEnd::Cause;
    switch (cause) {
        case C::mate:
            return L(ctx, "Checkmate");
        case C::stalemate:
            return L(ctx, "Stalemate");
        case C::resign:
            return L(ctx, "Resignation");
        case C::time:
            return L(ctx, "Out of time");
        case C::agreement:
            return L(ctx, "By agreement");
        case C::claim:
            return L(ctx, "By claim");
        case C::material:
            return L(ctx, "Insufficient material");
        case C::repetition:
            return L(ctx, "Repetition");
        case C::moves:
            return L(ctx, "75-move rule");
        case C::declined:
        case C::withdrawn:
        case C::ended:
            return {};
    }
    return {};
}

}  // namespace

std::string letterMarker(std::string_view code) {
    return std::string(kZwsp) + std::string(kZwsp) + std::string(code) + ":";
}

bool hasMarker(std::string_view text, std::string_view code) {
    return text.size() >= kMarkerBytes && text.starts_with(letterMarker(code));
}

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size();) {
        std::size_t len = 0;
        if (format.substr(i).starts_with("%lld"))
            len = 4;
        else if (format.substr(i).starts_with("%@"))
            len = 2;
        if (len != 0 && next != values.end()) {
            out += *next++;
            i += len;
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::string clockText(shared::Context& ctx, std::int64_t seconds) {
    if (seconds == 0) return L(ctx, "No clock");
    return std::to_string(seconds / 60) + ":00";
}

std::optional<std::string> chessText(shared::Context& ctx, const ZVChessLetter& l) {
    const std::string pawn(kChessPrefix);
    if (l.kind == ZVChessLetter::Kind::invite)
        return pawn + L(ctx, "Chess invitation") + std::string(kDot) + L(ctx, "You play black") +
               std::string(kDot) + clockText(ctx, l.seconds.value_or(0)) + "\n" +
               L(ctx, "Tap to join");
    if (!l.end) return std::nullopt;
    using O = ZVChessEnd::Outcome;
    switch (l.end->outcome) {
        case O::won:
        case O::lost:
        case O::drawn: {
            const std::string title = l.end->outcome == O::won    ? L(ctx, "You lost")
                                      : l.end->outcome == O::lost ? L(ctx, "You won")
                                                                  : L(ctx, "Draw");
            std::string out = pawn + L(ctx, "Game over") + std::string(kDot) + title;
            const std::string cause = cause_text(ctx, l.end->cause);
            if (!cause.empty()) out += std::string(kDot) + cause;
            out += std::string(kDot) +
                   fillFormat(L(ctx, "Moves: %lld"), {std::to_string((l.end->moves + 1) / 2)});
            return out;
        }
        case O::declined:
            return pawn + L(ctx, "Chess") + std::string(kDot) +
                   (l.end->cause == ZVChessEnd::Cause::withdrawn ? L(ctx, "Invitation withdrawn")
                                                                 : L(ctx, "Invitation declined"));
        case O::ended:
            return pawn + L(ctx, "Chess") + std::string(kDot) + L(ctx, "Game ended");
    }
    return std::nullopt;
}

std::optional<std::int64_t> coinAmount(std::string_view text) {
    if (!text.starts_with(kCoinPrefix) || text.size() > kMaxCoinLetterBytes) return std::nullopt;
    const auto lines = letterLines(text);
    if (lines.size() != 2 || !lines[1].starts_with(kCoinLink)) return std::nullopt;
    // The coin and the space are the first two characters.
    std::string_view amount = lines[0].substr(kCoinPrefix.size());
    if (amount.starts_with('+')) amount.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(amount.data(), amount.data() + amount.size(), n);
    if (amount.empty() || ec != std::errc() || end != amount.data() + amount.size())
        return std::nullopt;
    if (n <= 0) return std::nullopt;
    return n;
}

std::string wallCardSnippet(shared::Context& ctx, std::string_view postText,
                            const std::optional<std::string>& kind) {
    if (!postText.empty()) return std::string(postText);
    const std::string k = kind.value_or("");
    if (k == "img") return L(ctx, "Photo");
    if (k == "vid") return L(ctx, "Video");
    if (k == "aud") return L(ctx, "Music");
    if (k == "doc") return L(ctx, "File");
    return {};
}

std::optional<json::Json> mediaManifest(std::string_view text) {
    if (!hasMarker(text, "MD")) return std::nullopt;
    auto parsed = json::parse(text.substr(kMarkerBytes));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::string mediaKindText(shared::Context& ctx, std::string_view kind, bool round,
                          const std::optional<std::string>& caption,
                          const std::optional<std::string>& name, bool withCaption) {
    const std::string t = withCaption && caption ? trimmed(*caption) : std::string();
    if (kind == "img") return "\xF0\x9F\x93\xB7 " + (t.empty() ? L(ctx, "Photo") : t);
    if (kind == "vid" || kind == "video")
        return "\xF0\x9F\x93\xB9 " +
               (round ? L(ctx, "Video message") : (t.empty() ? L(ctx, "Video") : t));
    if (kind == "aud") return "\xF0\x9F\x8E\xA4 " + L(ctx, "Voice message");
    if (kind == "doc") return "\xF0\x9F\x93\x84 " + (withCaption && name ? *name : L(ctx, "File"));
    return L(ctx, "Media");
}

std::string mediaPreview(shared::Context& ctx, std::string_view text, bool withCaption) {
    const auto m = mediaManifest(text);
    if (!m) return L(ctx, "Media");
    auto name = member_text(*m, "n");
    if (!name) name = member_text(*m, "name");
    return mediaKindText(ctx, member_text(*m, "k").value_or(""), member_true(*m, "r"),
                         member_text(*m, "cap"), name, withCaption);
}

std::optional<std::string> letterPreview(shared::Context& ctx, std::string_view text,
                                         bool withCaption) {
    if (auto chess = decodeChessLetter(text)) return chessText(ctx, *chess);
    if (coinAmount(text)) return previewText(ctx, text);
    if (hasMarker(text, "VC")) return "\xF0\x9F\x8E\xA4 " + L(ctx, "Voice message");
    if (hasMarker(text, "MD")) return mediaPreview(ctx, text, withCaption);
    if (const auto first = text::firstScalar(text))
        if (*first == 0x200B || *first == 0x2063 || *first == 0x2064) return std::nullopt;
    if (is_shared_password(text)) return std::string(kKeyPrefix) + L(ctx, "Shared password");
    if (!text.empty()) return std::string(text);
    return L(ctx, "New message");
}

std::string previewText(shared::Context& ctx, std::string_view text) {
    if (hasMarker(text, "GE")) return {};
    if (hasMarker(text, "MF")) return std::string(kCoinPrefix) + L(ctx, "Money flow has begun");
    if (hasMarker(text, "WP"))
        if (const auto card = decodeWallCard(text.substr(kMarkerBytes))) {
            std::string out = L(ctx, "Wall post");
            const std::string snippet = wallCardSnippet(ctx, card->tx, card->k);
            if (!snippet.empty()) out += std::string(kDot) + snippet;
            return out;
        }
    if (decodeChessLetter(text)) return std::string(kChessPrefix) + L(ctx, "Chess");
    if (const auto n = coinAmount(text))
        return std::string(kCoinPrefix) + std::to_string(*n) + " " + L(ctx, "coins");
    if (is_shared_password(text)) return std::string(kKeyPrefix) + L(ctx, "Shared password");
    if (hasMarker(text, "VC")) return "\xF0\x9F\x8E\xA4 " + L(ctx, "Voice message");
    if (hasMarker(text, "MC")) return "\xF0\x9F\x93\x9E " + L(ctx, "Missed call");
    if (hasMarker(text, "CL")) {
        const auto rec = json::parse(text.substr(kMarkerBytes));
        if (!rec || !rec->is_object()) return "\xF0\x9F\x93\x9E " + L(ctx, "Voice call");
        const bool video = member_true(*rec, "v");
        const std::string icon = video ? "\xF0\x9F\x93\xB9" : "\xF0\x9F\x93\x9E";
        if (member_true(*rec, "miss"))
            return icon + " " +
                   L(ctx, member_true(*rec, "inc") ? "Missed call" : "Unanswered call");
        return icon + " " + L(ctx, video ? "Video call" : "Voice call");
    }
    if (hasMarker(text, "MD")) return mediaPreview(ctx, text, true);
    if (text.starts_with(kHiddenTextPrefix)) return L(ctx, "New message");
    if (separator_prefixed(text)) return std::string(text.substr(2 * kInvisibleSeparator.size()));
    if (!text.empty()) return std::string(text);
    return L(ctx, "New message");
}

bool entersOverlay(std::string_view text) {
    if (text.empty()) return false;
    if (text.starts_with(kChessPrefix))
        if (const auto chess = decodeChessLetter(text); chess && chessIsPastInvite(*chess))
            return false;
    if (separator_prefixed(text)) return true;
    const std::string two_zwsp = std::string(kZwsp) + std::string(kZwsp);
    if (!text.starts_with(two_zwsp)) {
        if (text.starts_with(kHiddenTextPrefix)) return true;
        if (text.starts_with(kInvisibleSeparator) || text.starts_with("\xE2\x81\xA4")) return false;
        return !text.starts_with(kZwsp);
    }
    const std::string_view code = text.substr(two_zwsp.size(), 3);
    return code == "VC:" || code == "MD:" || code == "MC:" || code == "CL:" || code == "GE:";
}

std::optional<std::string> overlayMediaKind(std::string_view text) {
    const auto m = mediaManifest(text);
    if (!m) return std::nullopt;
    const std::string k = member_text(*m, "k").value_or("");
    if (k == "aud") return std::string("aud");
    if ((k == "vid" || k == "video") && member_true(*m, "r")) return std::string("vnote");
    return std::nullopt;
}

}  // namespace zv::nse
