#include <set>

#include "container.h"
#include "platform/text/text.h"
#include "services.h"
#include "shared/diary.h"
#include "shared/items.h"
#include "shared/relay/relay_call.h"
#include "shared/relay/relay_list.h"
#include "shared/relay/wake_send.h"

// The service's own relay calls: the answers of "/fetch" and "/blob-get",
// the hand-over of one wake letter, the receipts and the diagnostics record.
namespace zv::nse {
namespace {

using json::Json;

constexpr std::chrono::milliseconds kHeardTimeout{4'000};

}  // namespace

std::optional<std::vector<Json>> fetchPageDone(const http::Result& result) {
    if (!result.ok() || result.status != 200) return std::nullopt;
    auto parsed = json::parse(result.body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("letters");
    if (it == parsed->end() || !it->is_array()) return std::nullopt;
    std::vector<Json> out;
    out.reserve(it->size());
    for (auto& e : *it) {
        if (!e.is_object()) return std::nullopt;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<Bytes> blobGetReply(const http::Result& result) {
    if (!result.ok() || result.status != 200) return std::nullopt;
    const auto parsed = json::parse(result.body);
    if (!parsed) return std::nullopt;
    const auto data = json::string_member(*parsed, "data");
    if (!data) return std::nullopt;
    return text::base64_decode(*data);
}

ZVNodeWire::Knock postWake(shared::Context& ctx, letters::ByteView secret,
                           std::string_view ownAddress, std::string_view mid,
                           letters::ByteView payload, const std::vector<std::string>& relays,
                           std::optional<clock::WallTime> deadline) {
    const relay::RelayContext rctx = nseRelayContext(ctx);
    const std::int64_t day = clock::day_number(ctx.clock().wall());
    const std::string conv = letters::wakeConvTag(rctx.memo->dayKey(secret, day), day);
    const std::string sub = letters::wakeSubTag(conv, ownAddress);
    return relay::postWakeLetter(rctx, secret, conv, sub, mid, payload, relays, deadline);
}

std::vector<std::string> nseRelayBases(shared::Context& ctx) {
    return shared::relayBases(ctx);
}

std::vector<std::string> firstTwoRelays(shared::Context& ctx) {
    const auto rctx = nseRelayContext(ctx);
    auto ordered = relay::orderedRelayBases(rctx, nseRelayBases(ctx));
    return ordered.size() >= 3 ? arraySliceCopy(ordered, 0, 2) : ordered;
}

void postHeard(shared::Context& ctx, std::string_view mid) {
    if (mid.empty()) return;
    const auto token = shared::sharedText(ctx, shared::items::kWakeOwnToken);
    if (!token || token->empty()) return;
    const auto body = json::dump(Json{{"token", *token}, {"mids", Json::array({mid})}});
    if (!body) return;
    const auto list = nseRelayBases(ctx);
    const std::set<std::string> bases(list.begin(), list.end());
    for (const auto& base : bases) {
        const std::string url = base + "/heard";
        if (!relay::isUrl(url)) continue;
        ctx.http().start(http::json_post(url, *body, kHeardTimeout), [](const http::Result&) {});
    }
}

void diagRecord(shared::Context& ctx, std::string_view text) {
    shared::postLiveReport(ctx, "t=" + shared::logTimeString(ctx) + " " + std::string(text),
                           "nse_live");
}

}  // namespace zv::nse
