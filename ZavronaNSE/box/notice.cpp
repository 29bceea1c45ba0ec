#include "notice.h"

#include <zavrona/random.h>

#include <array>
#include <iterator>

#include "platform/text/json.h"
#include "platform/text/text.h"
#include "records.h"
#include "shared/items.h"
#include "shared/letters/wake_payload.h"

namespace zv::nse {
namespace {

bool listed(shared::Context& ctx, std::string_view item, std::string_view value) {
    for (const auto& v : sharedTextList(ctx, item))
        if (v == value) return true;
    return false;
}

bool is_space_not_line_end(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

constexpr std::string_view kFilterWords[] = {
#include "ZavronaNSE/box/filter_words.inc"
};

std::string_view rank_of(const std::map<std::string, std::string>& e) {
    auto it = e.find("rank");
    return it == e.end() ? std::string_view("2") : std::string_view(it->second);
}

}  // namespace

bool isMutedChat(shared::Context& ctx, std::string_view chat) {
    if (chat.empty()) return false;
    return listed(ctx, "mutedChats", chat) || listed(ctx, "archivedCold", chat);
}

bool isHeldMid(shared::Context& ctx, std::string_view mid) {
    if (mid.starts_with("mid:")) mid.remove_prefix(4);
    if (mid.empty()) return false;
    return listed(ctx, "heldMids", mid);
}

bool textDigestListed(std::string_view text) {
    return letters::matchesHashedPrefix(text);
}

std::string trimSpacesKeepingLineEnds(std::string_view s) {
    const auto cs = text::grapheme_clusters(s);
    std::size_t b = 0, e = cs.size();
    auto spacey = [](const std::string& c) {
        const auto sc = text::scalars(c);
        return sc.size() == 1 && is_space_not_line_end(sc[0]);
    };
    while (b < e && spacey(cs[b])) ++b;
    while (e > b && spacey(cs[e - 1])) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i) out += cs[i];
    return out;
}

std::string dropLeadingEmoji(std::string_view title) {
    const auto first = text::firstCharacter(title);
    if (!first || !text::isEmojiCharacter(*first)) return std::string(title);
    return trimSpacesKeepingLineEnds(title.substr(first->size()));
}

void promoteShareChat(shared::Context& ctx, std::string_view name) {
    if (name.empty()) return;
    ctx.store().update(
        shared::items::kShareChats,
        [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            if (!old) return std::nullopt;
            auto decoded = decodeTextMaps(*old);
            if (!decoded) return std::nullopt;
            auto& chats = *decoded;
            std::size_t from = chats.size();
            for (std::size_t i = 0; i < chats.size(); ++i) {
                auto it = chats[i].find("name");
                if (it != chats[i].end() && it->second == name) {
                    from = i;
                    break;
                }
            }
            if (from == chats.size()) return std::nullopt;
            auto entry = std::move(chats[from]);
            chats.erase(chats.begin() + static_cast<std::ptrdiff_t>(from));
            const std::string r(rank_of(entry));
            std::size_t to = chats.size();
            for (std::size_t i = 0; i < chats.size(); ++i)
                if (!(rank_of(chats[i]) < std::string_view(r))) {
                    to = i;
                    break;
                }
            if (to == from) return std::nullopt;
            chats.insert(chats.begin() + static_cast<std::ptrdiff_t>(to), std::move(entry));
            auto encoded = json::dump(json::Json(chats));
            if (!encoded) return std::nullopt;
            return shared::Bytes(encoded->begin(), encoded->end());
        });
}

std::optional<std::string> noticeAliasOf(shared::Context& ctx, std::string_view chat) {
    if (chat.empty()) return std::nullopt;
    return ctx.alias_queue().sync([&ctx, chat]() -> std::optional<std::string> {
        const auto raw = shared::sharedItem(ctx, shared::items::kNoticeAliases);
        if (!raw) return std::nullopt;
        const auto parsed = json::parse(*raw);
        if (!parsed) return std::nullopt;
        for (const auto& [alias, target] :
             json::string_map(*parsed).value_or(std::map<std::string, std::string>{}))
            if (target == chat) return alias;
        return std::nullopt;
    });
}

std::string noticeAliasFor(shared::Context& ctx, std::string_view chat) {
    if (chat.empty()) return {};
    const std::string id(chat);
    return ctx.alias_queue().sync([&ctx, &id]() -> std::string {
        std::string found;
        ctx.store().update(
            shared::items::kNoticeAliases,
            [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
                std::map<std::string, std::string> aliases;
                if (old)
                    if (auto parsed = json::parse(*old))
                        aliases = json::string_map(*parsed).value_or(aliases);
                for (const auto& [alias, target] : aliases)
                    if (target == id) {
                        found = alias;
                        return std::nullopt;
                    }
                std::array<std::uint8_t, 16> random{};
                if (zv_random_fast(random.data(), random.size()) != ZV_OK) return std::nullopt;
                found = "n:" + text::hex_lower(random);
                aliases[found] = id;
                auto encoded = json::dump(json::Json(aliases));
                if (!encoded) return std::nullopt;
                return shared::Bytes(encoded->begin(), encoded->end());
            });
        return found;
    });
}

const std::set<std::string, std::less<>>& filterWords() {
    static const auto* words =
        new std::set<std::string, std::less<>>(std::begin(kFilterWords), std::end(kFilterWords));
    return *words;
}

}  // namespace zv::nse
