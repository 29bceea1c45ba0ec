#include "wake_send.h"

#include "platform/text/json.h"
#include "platform/text/text.h"
#include "relay_call.h"
#include "relay_list.h"
#include "relay_post.h"
#include "shared/items.h"
#include "shared/letters/wake_payload.h"

namespace zv::relay {
namespace {

// Missing, unreadable and non-UTF-8 items all count as the empty text.
std::string text_item(const RelayContext& ctx, std::string_view name) {
    return ctx.items.text(name).value_or(std::string());
}

}  // namespace

WakeKnock postWakeLetter(const RelayContext& ctx, letters::ByteView secret,
                         std::string_view conv_tag, std::string_view sub_tag,
                         std::string_view message_id, letters::ByteView payload,
                         const Bases& relays, std::optional<clock::WallTime> deadline) {
    WakeKnock knock;
    for (std::size_t i = 0; i < relays.size(); ++i) {
        if (deadline && ctx.clock->wall() >= *deadline) break;
        knock.walked = i + 1;
        knock.code = -1;
        // A base that is not a URL is refused by the client without a request.
        std::string url = relays[i] + "/wake";
        // One reading of the clock gives both the minute and its day, so a
        // letter sealed across midnight takes the key the receiver derives.
        const std::int64_t minute = clock::minute_number(ctx.clock->wall());
        const std::int64_t day = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
        const letters::SecretKey32 key = letters::pipeKey(ctx.memo->dayKey(secret, day), minute);
        // A letter that did not seal is not posted: an empty object would
        // count as delivered by any relay that answers 200.
        const auto envelope = ctx.seal ? ctx.seal(key.span(), payload)
                                       : letters::sealWithFreshNonce(key.span(), payload);
        if (!envelope) continue;
        const json::Json body = {{"conv", std::string(conv_tag)},
                                 {"from_id", std::string(sub_tag)},
                                 {"mid", std::string(message_id)},
                                 {"env", text::base64_encode(*envelope)}};
        const auto json = json::dump(body);
        if (!json) continue;
        const auto answer =
            sendRelayRequest(ctx, relayPost(std::move(url), *json, kWakeTimeoutSeconds));
        if (!answer) continue;
        if (answer->status == 200) {
            knock.boxed = true;
            knock.code = 200;
            const auto parsed = json::parse(answer->body);
            knock.woken = parsed ? json::integer_member(*parsed, "woken").value_or(-1) : -1;
            return knock;
        }
        if (answer->status == 404) {
            knock.code = 404;
        } else if (answer->status == 429) {
            ctx.back_off(kTooManyRequestsPause, nullptr);
        }
    }
    return knock;
}

bool wakeRecipients(const RelayContext& ctx, std::string_view peer_id, std::string_view message_id,
                    std::string_view letter_text) {
    if (letters::matchesHashedPrefix(letter_text)) {
        ctx.log("send SKIP a retired letter");
        return false;
    }
    const Bases relays = relayDoorsOrBases(ctx);
    const auto secret = letters::pipeSecrets(ctx.items, peer_id);
    if (!secret) {
        ctx.log("send SKIP no-secret peer=" + prefixChars(peer_id, 10) +
                " doors=" + std::to_string(relays.size()));
        return false;
    }
    const std::string own_address = text_item(ctx, shared::items::kWakeMyAddr);
    if (own_address.empty()) {
        ctx.log("send SKIP no-addr");
        return false;
    }
    const std::string name = text_item(ctx, shared::items::kWakeMyName);
    const std::string glyph = text_item(ctx, shared::items::kWakeMyGlyph);
    const auto author = letters::myAuthorKey(ctx.items);
    const std::string mid_field = letters::fieldText(message_id);
    const std::string text_field = letters::fieldText(letter_text);
    letters::Bytes body = letters::wakeBody({mid_field, text_field, name, glyph});
    body = letters::letterAuthorTag(
        body, author ? std::optional<letters::ByteView>(author->bytes) : std::nullopt, *secret,
        mid_field, text_field, clock::day_number(ctx.clock->wall()));
    const auto payload = letters::padTo2048(body);
    if (!payload) return false;

    const auto start = ctx.clock->steady();
    const std::int64_t day = clock::day_number(ctx.clock->wall());
    const std::string conv_tag = letters::wakeConvTag(ctx.memo->dayKey(*secret, day), day);
    const std::string sub_tag = letters::wakeSubTag(conv_tag, own_address);
    const WakeKnock knock =
        postWakeLetter(ctx, *secret, conv_tag, sub_tag, message_id, *payload, relays);
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock->steady() - start).count();
    ctx.log("send code=" + std::to_string(knock.code) + " woken=" + std::to_string(knock.woken) +
            " walked=" + std::to_string(knock.boxed ? knock.walked : relays.size()) + "/" +
            std::to_string(relays.size()) + " ms=" + std::to_string(ms) +
            " peer=" + prefixChars(peer_id, 10) + " mid=" + prefixChars(message_id, 8));
    return knock.boxed;
}

}  // namespace zv::relay
