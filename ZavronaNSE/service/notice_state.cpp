#include "notice_state.h"

#include <algorithm>
#include <thread>

#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/box/records.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "room_call.h"
#include "shared/items.h"

namespace zv::nse {
namespace {

using json::Json;

std::optional<std::vector<std::string>> decodeStrings(const std::optional<store::Bytes>& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    auto v = json::parse(*bytes);
    return v ? json::string_array(*v) : std::nullopt;
}

std::optional<store::Bytes> encodeStrings(const std::vector<std::string>& list) {
    auto text = json::dump(Json(list));
    if (!text) return std::nullopt;
    return store::Bytes(text->begin(), text->end());
}

}  // namespace

std::string_view afterMarker(std::string_view text, std::string_view code) {
    return hasMarker(text, code) ? text.substr(kMarkerBytes) : std::string_view{};
}

bool isLargeTextReference(std::string_view text) {
    return text.starts_with(kHiddenTextPrefix);
}

Face decideFace(bool blocked, bool claimed, bool held, bool muted, bool silent) {
    if (blocked) return Face::blocked;
    if (!claimed || held) return Face::repeat;
    if (muted) return Face::muted;
    return silent ? Face::shown : Face::counted;
}

std::optional<std::int64_t> bumpUnread(NseContext& ctx, std::string_view conversation) {
    if (conversation.empty()) return std::nullopt;
    const std::string conv(conversation);
    std::int64_t total = 0;
    ctx.shared().store().update(items::kUnreadCounts, [&](const std::optional<store::Bytes>& old) {
        Json counts = Json::object();
        if (old && !old->empty())
            if (auto v = json::parse(*old); v && v->is_object())
                for (const auto& [k, n] : v->items())
                    if (n.is_number_integer()) counts[k] = n;
        counts[conv] = counts.value(conv, std::int64_t{0}) + 1;
        total = 0;
        for (const auto& [k, n] : counts.items()) total += n.get<std::int64_t>();
        auto text = json::dump(counts);
        if (!text) return std::optional<store::Bytes>{};
        return std::optional<store::Bytes>(store::Bytes(text->begin(), text->end()));
    });
    return total;
}

std::vector<std::string> itemStrings(NseContext& ctx, std::string_view name) {
    return decodeStrings(shared::sharedItem(ctx.shared(), name))
        .value_or(std::vector<std::string>{});
}

bool itemFlagOff(NseContext& ctx, std::string_view name) {
    auto v = shared::sharedItem(ctx.shared(), name);
    return v && !v->empty() && (*v)[0] == 0;
}

Content quietFace(NseContext& ctx) {
    Content c;
    c.title = "Zavrona";
    c.body = ctx.localized("New message");
    c.sound.reset();
    c.interruption_level = notifications::InterruptionLevel::passive;
    c.relevance = 0.0;
    c.thread = std::string(kQuietThread);
    const std::string id = ctx.currentRequestId();
    ctx.diary("quiet face id=" + mid8(id) + " \xE2\x80\x94 no blank plate");
    if (id.empty()) return c;

    // Under the store's lock: another notification process may be adding
    // its own id at the same moment.
    ctx.shared().store().update(items::kNseQuietIds, [&](const std::optional<store::Bytes>& old) {
        auto list = decodeStrings(old).value_or(std::vector<std::string>{});
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
        if (list.size() > kMaxQuietIds)
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxQuietIds));
        return encodeStrings(list);
    });

    auto center = ctx.sharedCenter();
    auto& outstanding = ctx.outstanding();
    const auto wait = ctx.timings().quietRemoval;
    outstanding.begin();
    dispatch::startDetachedTask([center, &outstanding, wait, id] {
        std::this_thread::sleep_for(wait);
        center->remove_delivered({id});
        outstanding.end();
    });
    return c;
}

void clearQuietNotices(NseContext& ctx) {
    const std::string current = ctx.currentRequestId();
    std::vector<std::string> listed;
    ctx.shared().store().update(items::kNseQuietIds, [&](const std::optional<store::Bytes>& old) {
        auto list = decodeStrings(old);
        if (!list || list->empty()) return std::optional<store::Bytes>{};
        listed = std::move(*list);
        return std::optional<store::Bytes>{store::Bytes{}};
    });
    if (listed.empty()) return;
    std::erase(listed, current);
    ctx.center().remove_delivered(listed);
}

bool isSilentWord(NseContext&, std::string_view text) {
    if (text.starts_with(kChessPrefix)) {
        if (auto chess = decodeChessLetter(text); chess && chessIsPastInvite(*chess)) return true;
    }
    for (auto code : {"VC", "MD", "RG", "MC"})
        if (hasMarker(text, code)) return false;
    if (text.starts_with(kInvisibleSeparator) || text.starts_with(kInvisiblePlus)) return true;
    return text.starts_with(kZwsp);
}

void keepDeletion(NseContext& ctx, std::string_view deletedMid, std::string_view conversation,
                  const host::ContentHandler& handler) {
    std::string mid(deletedMid);
    if (mid.starts_with("mid:")) mid.erase(0, 4);
    auto keeps = shared::sharedItem(ctx.shared(), items::kKeepsDeleted);
    if (mid.empty() || (keeps && keeps->size() == 1 && (*keeps)[0] == 0x01)) {
        ctx.diary("deletion kept here mid=" + mid8(mid));
        handler(quietFace(ctx));
        return;
    }
    takeOffDeletedNotices(ctx, ctx.center().delivered(), mid, conversation,
                          [&] { handler(quietFace(ctx)); });
}

void takeOffDeletedNotices(NseContext& ctx, const std::vector<notifications::Delivered>& delivered,
                           std::string_view mid, std::string_view conversation,
                           const std::function<void()>& completion) {
    // A letter of one conversation may only take off notices of that
    // conversation. Looking its alias up must not make one.
    const auto alias = noticeAliasOf(ctx.shared(), conversation);
    const std::string prefixed = "mid:" + std::string(mid);
    auto ofConversation = [&](const Json& info) {
        if (const auto chat = json::string_member(info, "chat"))
            return *chat == conversation || (alias && *chat == *alias);
        if (const auto token = json::string_member(info, "call_token"))
            return callTokenConversation(ctx, *token) == std::optional<std::string>(conversation);
        return json::string_member(info, "from") == std::optional<std::string>(conversation);
    };
    std::vector<std::string> ids;
    for (const auto& d : delivered) {
        const auto noticeMid = json::string_member(d.content.user_info, "mid").value_or("");
        if ((noticeMid == mid || noticeMid == prefixed) && ofConversation(d.content.user_info))
            ids.push_back(d.identifier);
    }
    if (!ids.empty()) ctx.center().remove_delivered(ids);
    ctx.diary("deletion took notices off n=" + std::to_string(ids.size()) + " mid=" + mid8(mid));
    if (completion) completion();
}

}  // namespace zv::nse
