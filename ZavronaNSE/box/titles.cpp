#include "container.h"
#include "notice.h"
#include "platform/text/text.h"
#include "previews.h"
#include "services.h"
#include "shared/items.h"
#include "shared/language.h"
#include "shared/relay/relay_call.h"

// Chat titles from the main application's chat list, and the diary line on
// how a letter's sender was found.
namespace zv::nse {
namespace {

struct ChatEntry {
    std::map<std::string, std::string> fields;
    int matched_by = 0;  // 1 by the conversation id, 2 by the current pipe
    std::optional<std::string> get(const std::string& key) const {
        auto it = fields.find(key);
        if (it == fields.end()) return std::nullopt;
        return it->second;
    }
};

std::optional<ChatEntry> find_chat(shared::Context& ctx, std::string_view chat,
                                   std::string_view currentPipe, bool by_pipe = true) {
    const auto raw = shared::sharedItem(ctx, shared::items::kShareChats);
    if (!raw) return std::nullopt;
    const auto decoded = decodeTextMaps(*raw);
    if (!decoded) return std::nullopt;
    const auto& chats = *decoded;
    auto find_by = [&](std::string_view key) -> const std::map<std::string, std::string>* {
        if (key.empty()) return nullptr;
        for (const auto& c : chats)
            if (auto it = c.find("name"); it != c.end() && it->second == key) return &c;
        return nullptr;
    };
    if (const auto* c = find_by(chat)) return ChatEntry{*c, 1};
    if (by_pipe)
        if (const auto* c = find_by(currentPipe)) return ChatEntry{*c, 2};
    return std::nullopt;
}

std::string first_chars(std::string_view s, std::size_t n) {
    return relay::prefixChars(s, n);
}

}  // namespace

bool isAddressLikeTitle(std::string_view title) {
    return title.starts_with("zv") && text::grapheme_clusters(title).size() >= 21 &&
           title.find(' ') == std::string_view::npos;
}

std::optional<std::string> shareChatTitle(shared::Context& ctx, std::string_view chat,
                                          std::string_view currentPipe) {
    const auto entry = find_chat(ctx, chat, currentPipe);
    if (!entry) return std::nullopt;
    auto title = entry->get("title");
    if (!title || title->empty() || isAddressLikeTitle(*title)) return std::nullopt;
    return title;
}

std::optional<std::string> chatTitle(shared::Context& ctx, std::string_view chat,
                                     std::string_view currentPipe) {
    auto title = shareChatTitle(ctx, chat, currentPipe);
    if (!title || *title == shared::localized(ctx, "Correspondent")) return std::nullopt;
    if (title->starts_with('@')) title->erase(0, 1);
    return dropLeadingEmoji(*title);
}

std::string letterTitle(shared::Context& ctx, std::string_view chat, std::string_view senderName,
                        std::string_view currentPipe) {
    if (!chat.empty())
        if (auto t = chatTitle(ctx, chat, currentPipe)) return *t;
    if (senderName.starts_with('@')) senderName.remove_prefix(1);
    if (!senderName.empty()) return dropLeadingEmoji(senderName);
    if (chat.empty()) return "Zavrona";
    return shared::localized(ctx, "Contact");
}

void pipeAlias(shared::Context& ctx, std::string_view pipe, std::string_view chat,
               std::string_view senderName, std::string_view glyph, std::string_view currentPipe) {
    std::size_t aliases = 0;
    if (const auto raw = shared::sharedItem(ctx, shared::items::kNsePipeAlias))
        if (const auto parsed = json::parse(*raw))
            if (const auto map = json::string_map(*parsed)) aliases = map->size();
    const auto entry = find_chat(ctx, chat, currentPipe);
    const int k = entry ? entry->matched_by : 0;
    const std::string t =
        entry ? first_chars(entry->get("title").value_or("-"), 12) : std::string("-");
    const std::string b = entry ? entry->get("by").value_or("-") : std::string("-");
    const int h = (k == 1 && entry->get("thumb")) ? 1 : 0;
    const auto avatar =
        shared::sharedItem(ctx, "av_" + text::hex_lower(crypto::sha256(text::as_bytes(chat))));
    const int a = (avatar && !avatar->empty()) ? 1 : 0;
    const std::string n = senderName.empty() ? std::string("-") : first_chars(senderName, 12);
    const std::string g = glyph.empty() ? std::string("-") : std::string(glyph);
    // Ids by their first 10 characters, like every other line of the diary.
    nseLog(ctx, "op=" + first_chars(pipe, 10) + " ui=" + first_chars(chat, 10) +
                    " alias=" + std::to_string(aliases) + " title=" + std::to_string(k) + ":" + t +
                    " by=" + b + " thumb=" + std::to_string(h) + " user=0 av=" + std::to_string(a) +
                    " nm=" + n + " g=" + g);
}

}  // namespace zv::nse
