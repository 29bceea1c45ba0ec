#include "content_filter.h"

#include "ZavronaNSE/box/notice.h"
#include "notice_state.h"
#include "platform/text/text.h"

namespace zv::nse {
namespace ZavronaContentFilter {
namespace {

struct Cache {
    std::mutex mu;
    std::unordered_map<std::string, bool> verdicts;
    std::deque<std::string> order;
};

Cache& cache() {
    static auto* c = new Cache();
    return *c;
}

}  // namespace

const std::set<std::string, std::less<>>& words() {
    return filterWords();
}

bool containsBlockedWord(std::string_view text) {
    const auto& set = words();
    std::string run;
    for (const auto& ch : text::grapheme_clusters(text::lowercase(text))) {
        auto first = text::firstScalar(ch);
        if (first && text::is_letter_or_number(*first)) {
            run += ch;
            continue;
        }
        if (!run.empty() && set.count(run)) return true;
        run.clear();
    }
    return !run.empty() && set.count(run) != 0;
}

bool verdict(std::string_view text) {
    if (text.empty()) return false;
    auto& c = cache();
    {
        std::lock_guard lock(c.mu);
        if (auto it = c.verdicts.find(std::string(text)); it != c.verdicts.end()) return it->second;
    }
    const bool flags = containsBlockedWord(text);
    std::lock_guard lock(c.mu);
    if (c.verdicts.emplace(std::string(text), flags).second) {
        c.order.emplace_back(text);
        if (c.order.size() > kCacheLimit) {
            c.verdicts.erase(c.order.front());
            c.order.pop_front();
        }
    }
    return flags;
}

}  // namespace ZavronaContentFilter

bool preferenceOn(NseContext& ctx, std::string_view item) {
    return !itemFlagOff(ctx, item);
}

void applyTextPrefs(NseContext& ctx, Content& content) {
    if (!preferenceOn(ctx, items::kNotifSender)) content.title = "Zavrona";
    const bool preview = preferenceOn(ctx, items::kNotifPreview);
    if (!preview)
        content.body = ctx.localized("New message");
    else if (preferenceOn(ctx, items::kObjectionableFilterOn) &&
             ZavronaContentFilter::verdict(content.body))
        content.body = ctx.localized("Hidden by the filter");
}

void applyNoticePrefs(NseContext& ctx, Content& content, std::string_view conversation) {
    applyTextPrefs(ctx, content);
    if (isMutedChat(ctx.shared(), conversation) || !preferenceOn(ctx, items::kNotifSound))
        content.sound.reset();
    else
        content.sound = std::string(notifications::kDefaultSound);
}

}  // namespace zv::nse
