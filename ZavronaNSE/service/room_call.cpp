#include "room_call.h"

#include <array>
#include <charconv>
#include <cmath>

#include "ZavronaNSE/box/container.h"
#include "content_filter.h"
#include "notice_state.h"
#include "notification_service.h"
#include "platform/crypto/crypto.h"
#include "platform/images/images.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "sender_person.h"
#include "shared/items.h"

namespace zv::nse {
namespace {

using json::Json;

std::optional<Json> groupWord(std::string_view text) {
    if (!hasMarker(text, "GR")) return std::nullopt;
    auto v = json::parse(afterMarker(text, "GR"));
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

// The inner object of a "room" word's `tx`.
std::optional<Json> roomInner(const Json& word) {
    auto tx = json::string_member(word, "tx");
    if (!tx) return std::nullopt;
    auto inner = json::parse(*tx);
    if (!inner || !inner->is_object()) return std::nullopt;
    return inner;
}

std::optional<Json> itemJson(NseContext& ctx, std::string_view name) {
    auto bytes = shared::sharedItem(ctx.shared(), name);
    if (!bytes || bytes->empty()) return std::nullopt;
    return json::parse(*bytes);
}

void writeJson(NseContext& ctx, std::string_view name, const Json& v) {
    if (auto text = json::dump(v)) shared::setSharedItem(ctx.shared(), name, *text);
}

double millisOf(Millis m) {
    return static_cast<double>(m.count()) / 1000.0;
}

std::string replacePlaceholder(std::string format, std::string_view value) {
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

std::string avatarItemName(std::string_view conversation) {
    return "av_" + text::hex_lower(crypto::sha256(text::as_bytes(conversation)));
}

}  // namespace

double unixSecondsNow(NseContext& ctx) {
    return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

std::string shortestNumberText(double v) {
    std::array<char, 64> buf{};
    auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), p) : "0";
}

std::optional<RoomNotice> roomNoticeText(NseContext& ctx, std::string_view text,
                                         bool showSenderNames) {
    auto word = groupWord(text);
    if (!word) return std::nullopt;
    auto type = json::string_member(*word, "t");
    auto group = json::string_member(*word, "g");
    auto title = text::trim_whitespace(json::string_member(*word, "ti").value_or(""));
    if (!type || !group || group->empty() || title.empty()) return std::nullopt;
    const bool channel = json::string_member(*word, "k") == std::optional<std::string>("c");
    RoomNotice notice{title, "", "grp:" + *group, json::string_member(*word, "id")};

    if (*type == "say") {
        auto tx = json::string_member(*word, "tx");
        if (!tx || tx->empty()) return std::nullopt;
        notice.body =
            letterPreview(ctx.shared(), *tx, false).value_or(ctx.localized("New message"));
        const auto name = text::trim_whitespace(json::string_member(*word, "n").value_or(""));
        if (!channel && showSenderNames && !name.empty()) notice.body = name + ": " + notice.body;
    } else if (*type == "inv") {
        notice.body = ctx.localized(channel ? "You were added to the channel"
                                            : "You were added to the group");
        notice.mid.reset();
    } else if (*type == "room") {
        const Json* ts = json::member(*word, "ts");
        auto inner = roomInner(*word);
        if (!ts || !ts->is_array() || !inner ||
            json::string_member(*inner, "e") != std::optional<std::string>("ask") ||
            !roomMayRing(ctx, notice.conversation))
            return std::nullopt;
        auto name = text::trim_whitespace(json::string_member(*word, "n").value_or(""));
        if (name.empty() || !showSenderNames) name = ctx.localized("Correspondent");
        const char* format = "%@ invites you to a voice chat";
        if (json::string_member(*inner, "m") == std::optional<std::string>("live"))
            format = "%@ invites you to a live stream";
        else if (json::integer_member(*inner, "v") == std::optional<std::int64_t>(1))
            format = "%@ invites you to a video chat";
        notice.body = replacePlaceholder(ctx.localized(format), name);
    } else {
        return std::nullopt;
    }
    return notice;
}

bool roomMayRing(NseContext& ctx, std::string_view roomConversation) {
    const double now = unixSecondsNow(ctx);
    Json rang = Json::object();
    if (auto v = itemJson(ctx, items::kNseRoomRang); v && v->is_object())
        for (const auto& [room, at] : v->items())
            if (at.is_number() && now - at.get<double>() < millisOf(ctx.timings().roomRangForget))
                rang[room] = at;
    const std::string key(roomConversation);
    if (rang.contains(key) && now - rang[key].get<double>() < millisOf(ctx.timings().roomRingGuard))
        return false;
    rang[key] = now;
    writeJson(ctx, items::kNseRoomRang, rang);
    return true;
}

std::optional<std::string> roomKeyOf(std::string_view text) {
    auto word = groupWord(text);
    if (!word || json::string_member(*word, "t") != std::optional<std::string>("room"))
        return std::nullopt;
    auto inner = roomInner(*word);
    if (!inner || json::string_member(*inner, "e") != std::optional<std::string>("ask"))
        return std::nullopt;
    auto r = json::string_member(*inner, "r");
    if (!r || text::grapheme_clusters(*r).size() != 32) return std::nullopt;
    return r;
}

std::optional<std::string> groupWordSignal(std::string_view text) {
    auto word = groupWord(text);
    if (!word || json::string_member(*word, "t") != std::optional<std::string>("sig"))
        return std::nullopt;
    auto tx = json::string_member(*word, "tx");
    if (!tx || !hasMarker(*tx, "DL")) return std::nullopt;
    std::string rest(afterMarker(*tx, "DL"));
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::optional<std::string> roomConversationOf(std::string_view text) {
    auto word = groupWord(text);
    if (!word) return std::nullopt;
    auto g = json::string_member(*word, "g");
    if (!g || g->empty()) return std::nullopt;
    return "grp:" + *g;
}

std::string bellNoticeId(std::string_view seed) {
    std::string id = "bell-";
    std::size_t taken = 0;
    for (const auto& ch : text::grapheme_clusters(seed)) {
        if (taken == 12) break;
        auto first = text::firstScalar(ch);
        if (!first || !text::is_letter_or_number(*first)) continue;
        id += ch;
        ++taken;
    }
    return id;
}

std::map<std::string, CallSeed> loadMissedCallSeeds(NseContext& ctx) {
    std::map<std::string, CallSeed> seeds;
    auto v = itemJson(ctx, items::kMissedCallSeeds);
    if (!v || !v->is_object()) return seeds;
    for (const auto& [seed, pair] : v->items()) {
        auto list = json::string_array(pair);
        if (!list || list->size() != 2) continue;
        double at = 0;
        const auto& t = (*list)[1];
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), at);
        if (ec != std::errc{} || p != t.data() + t.size() || !std::isfinite(at)) at = 0;
        seeds[seed] = {(*list)[0], at};
    }
    return seeds;
}

std::optional<std::string> isKnownCall(NseContext& ctx, std::string_view seed) {
    if (seed.empty()) return std::nullopt;
    std::lock_guard lock(ctx.callSeedsLock());
    auto seeds = loadMissedCallSeeds(ctx);
    auto it = seeds.find(std::string(seed));
    if (it == seeds.end()) return std::nullopt;
    return it->second.state;
}

void setCallSeedState(NseContext& ctx, std::string_view seed, std::string_view state) {
    if (seed.empty()) return;
    std::lock_guard lock(ctx.callSeedsLock());
    auto seeds = loadMissedCallSeeds(ctx);
    const double now = unixSecondsNow(ctx);
    seeds[std::string(seed)] = {std::string(state), now};
    Json out = Json::object();
    for (const auto& [s, entry] : seeds)
        if (now - entry.at < millisOf(ctx.timings().callSeedForget))
            out[s] = Json::array({entry.state, shortestNumberText(entry.at)});
    writeJson(ctx, items::kMissedCallSeeds, out);
}

std::string callToken(NseContext& ctx, std::string_view conversation) {
    std::array<std::uint8_t, 16> raw{};
    text::system_random(raw);
    const std::string token = text::hex_lower(raw);
    const std::string conv(conversation);
    ctx.callNoticeQueue().sync([&] {
        Json list = Json::array();
        list.push_back(Json::array({token, conv}));
        if (auto v = itemJson(ctx, items::kCallNoticeTokens); v && v->is_array())
            for (const auto& pair : *v) {
                if (list.size() >= kMaxCallNoticeTokens) break;
                auto p = json::string_array(pair);
                if (p && p->size() == 2) list.push_back(pair);
            }
        writeJson(ctx, items::kCallNoticeTokens, list);
    });
    return token;
}

std::optional<std::string> callTokenConversation(NseContext& ctx, std::string_view token) {
    return ctx.callNoticeQueue().sync([&]() -> std::optional<std::string> {
        if (auto v = itemJson(ctx, items::kCallNoticeTokens); v && v->is_array())
            for (const auto& pair : *v)
                if (auto p = json::string_array(pair); p && p->size() == 2 && (*p)[0] == token)
                    return (*p)[1];
        return std::nullopt;
    });
}

Content missedCallNotice(NseContext& ctx, std::string_view conversation, std::string_view title,
                         bool video) {
    const std::string token = callToken(ctx, conversation);
    Content c;
    c.title = std::string(title);
    c.body = "\xE2\x98\x8E\xEF\xB8\x8F " + ctx.localized("Missed call");
    c.sound = std::string(notifications::kDefaultSound);
    c.thread = token;
    c.category = "MISSED_CALL";
    c.user_info = {{"call_token", token}, {"missed_call", true}, {"video", video}};

    std::optional<std::vector<std::uint8_t>> picture =
        shared::sharedItem(ctx.shared(), avatarItemName(conversation));
    if (!picture || picture->empty())
        picture = images::encode_png(images::draw_missed_call_glyph(128));

    const auto intent =
        donateMessageIntent(ctx, std::string(title), token, token, token, c.body, picture);
    if (auto updated = ctx.intents().content_updated(c, intent)) return *updated;
    return c;
}

bool missedBell(NseContext& ctx, std::string_view text, std::string_view mid,
                std::string_view conversation, std::string_view sender,
                const host::ContentHandler& handler) {
    if (!hasMarker(text, "MC")) return false;
    std::string seed;
    bool video = false;
    if (auto v = json::parse(afterMarker(text, "MC")); v && v->is_object()) {
        seed = json::string_member(*v, "s").value_or("");
        video = json::bool_member(*v, "v").value_or(false);
    }
    if (!seed.empty()) ctx.center().remove_delivered({bellNoticeId(seed)});
    if (auto state = isKnownCall(ctx, seed)) {
        ctx.diary("missed letter silent mid=" + mid8(mid) + " seed=" + mid8(seed) +
                  " state=" + *state);
        handler(quietFace(ctx));
        return true;
    }
    setCallSeedState(ctx, seed, "rang");
    claimMid(ctx.shared(), mid);
    std::string title = letterTitle(ctx.shared(), conversation, sender, ctx.currentPipeName());
    if (!preferenceOn(ctx, items::kNotifSender)) title = "Zavrona";
    ctx.diary("missed banner mid=" + mid8(mid) + " seed=" + mid8(seed));
    Content content = missedCallNotice(ctx, conversation, title, video);

    std::int64_t unseen = 0;
    ctx.shared().store().update(items::kMissedUnseen, [&](const std::optional<store::Bytes>& old) {
        std::int64_t n = 0;
        if (old) {
            const auto* b = reinterpret_cast<const char*>(old->data());
            auto [p, ec] = std::from_chars(b, b + old->size(), n);
            if (ec != std::errc{} || p != b + old->size()) n = 0;
        }
        unseen = n + 1;
        const std::string t = std::to_string(unseen);
        return std::optional<store::Bytes>(store::Bytes(t.begin(), t.end()));
    });
    std::int64_t total = 0;
    if (auto counts = itemJson(ctx, items::kUnreadCounts); counts && counts->is_object())
        for (const auto& [k, v] : counts->items())
            if (v.is_number_integer()) total += v.get<std::int64_t>();
    content.badge = unseen + total;
    ctx.diary("badge missed=" + std::to_string(unseen) +
              " total=" + std::to_string(unseen + total) + " src=nse");
    handler(fillBlankWords(ctx, content));
    return true;
}

}  // namespace zv::nse
