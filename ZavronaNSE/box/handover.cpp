#include "handover.h"

#include <algorithm>

#include "container.h"
#include "notice.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "previews.h"
#include "services.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/relay_call.h"

namespace zv::nse {
namespace {

using namespace std::chrono_literals;
using json::Json;

constexpr auto kWakeBudget = 22s;
constexpr auto kOutgoingSpan = 6s;
constexpr auto kCargoSpan = 8s;
constexpr std::chrono::milliseconds kMinWait{500};

std::int64_t ms_since(const shared::Context& ctx, clock::SteadyTime start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().steady() - start)
        .count();
}

bool passes_marker_rule(std::string_view text) {
    if (hasMarker(text, "RG") || hasMarker(text, "MC")) return false;
    if (hasMarker(text, "VC") || hasMarker(text, "MD")) return true;
    const auto first = text::firstScalar(text);
    return !(first && (*first == 0x2063 || *first == 0x2064 || *first == 0x200B));
}

std::string first_characters(std::string_view s, std::size_t n) {
    return relay::prefixChars(s, n);
}

}  // namespace

bool isDeliverable(shared::Context& ctx, const ZVOutbox::Item& item) {
    if (item.kind != ZVOutbox::Kind::letter || item.silent) return false;
    if (item.text.starts_with(kChessPrefix))
        if (const auto chess = decodeChessLetter(item.text); chess && chessIsPastInvite(*chess))
            return false;
    if (textDigestListed(item.text)) return false;
    if (!passes_marker_rule(item.text)) return false;
    return !isBlockedChat(ctx, item.chat);
}

void sendOutgoing(shared::Context& ctx, clock::WallTime deadline, OutgoingStats* out) {
    OutgoingStats local;
    OutgoingStats& stats = out != nullptr ? *out : local;
    auto reading = readOutbox(ctx);
    auto* items = std::get_if<std::vector<ZVOutbox::Item>>(&reading);
    if (items == nullptr || items->empty()) return;
    const auto own = shared::sharedText(ctx, shared::items::kWakeMyAddr);
    if (!own || own->empty()) return;
    const PipeSecretMap secrets = loadPipeSecrets(ctx);
    const std::string name = shared::sharedText(ctx, shared::items::kWakeMyName).value_or("");
    const std::string glyph = shared::sharedText(ctx, shared::items::kWakeMyGlyph).value_or("");
    const auto relays = firstTwoRelays(ctx);

    // A letter a relay has taken stays in the outbox until the main
    // application runs; without this test it would take a place of the six
    // at every wake, and the seventh would never go.
    const auto knocked = loadKnocked(ctx);
    std::vector<ZVOutbox::Item> selected;
    for (auto& item : *items)
        if (isDeliverable(ctx, item) && !knocked.contains(item.mid))
            selected.push_back(std::move(item));
    sortOutboxItems(selected);
    stats.loud = selected.size();
    if (selected.empty() || relays.empty()) return;
    stats.queued = items->size();

    const auto author =
        letters::myAuthorKey([&ctx](std::string_view n) { return shared::sharedItem(ctx, n); });
    const auto start = ctx.clock().steady();
    for (std::size_t i = 0; i < std::min(selected.size(), kMaxLettersPerWake); ++i) {
        const ZVOutbox::Item& item = selected[i];
        if (ctx.clock().wall() >= deadline) break;
        const auto secret = pipeSecretFor(ctx, item.to, secrets);
        if (!secret) {
            ++stats.skipped;
            continue;
        }
        const std::string mid_field = letters::fieldText(item.mid);
        const std::string text_field = letters::fieldText(item.wire.value_or(item.text));
        letters::Bytes body = letters::wakeBody({mid_field, text_field, name, glyph});
        if (item.qt && !item.qt->empty()) {
            const auto piece = letters::wakeBody(
                {first_characters(*item.qt, kMaxQuoteCharacters), item.qm.value_or("")});
            if (body.size() + piece.size() <= letters::kWakePayloadLen)
                body.insert(body.end(), piece.begin(), piece.end());
        }
        body = letters::letterAuthorTag(
            body, author ? std::optional<letters::ByteView>(author->bytes) : std::nullopt, *secret,
            mid_field, text_field, clock::day_number(ctx.clock().wall()));
        auto payload = letters::padTo2048(body);
        if (!payload) {
            ++stats.skipped;
            continue;
        }
        ++stats.tried;
        KnockBox box;
        stats.boxes.push_back(box);
        dispatch::startDetachedTask([&ctx, box, secret = *secret, own = *own, mid = item.mid,
                                     payload = std::move(*payload), relays, deadline]() mutable {
            box.fulfil(postWake(ctx, secret, own, mid, payload, relays, deadline));
        });
        const auto wait = std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ctx.clock().wall()),
            kMinWait);
        const auto knock = box.wait_for(wait);
        std::int64_t code = -2, woken = -1, walked = 0;
        if (knock) {
            code = knock->code;
            woken = knock->woken;
            walked = static_cast<std::int64_t>(knock->walked);
            if (knock->boxed) {
                markKnocked(ctx, item.mid);
                ++stats.boxed;
            }
        }
        nseLog(ctx, "out: mid=" + first_characters(item.mid, 8) + " code=" + std::to_string(code) +
                        " woken=" + std::to_string(woken) + " walked=" + std::to_string(walked));
    }
    nseLog(ctx, "outgoing: queued=" + std::to_string(stats.queued) + " loud=" +
                    std::to_string(stats.loud) + " tried=" + std::to_string(stats.tried) +
                    " boxed=" + std::to_string(stats.boxed) + " skipped=" +
                    std::to_string(stats.skipped) + " ms=" + std::to_string(ms_since(ctx, start)));
}

void runOutgoingJob(shared::Context& ctx, clock::WallTime wakeStart) {
    sendOutgoing(ctx, std::min(ctx.clock().wall() + kOutgoingSpan, wakeStart + kWakeBudget));
}

void fetchCargo(shared::Context& ctx, std::string_view mid, std::string_view text,
                clock::WallTime wakeStart, clock::WallTime deadline, CargoStats* out) {
    CargoStats local;
    CargoStats& stats = out != nullptr ? *out : local;
    const auto manifest = mediaManifest(text);
    if (!manifest) return;
    const Json* chunks = json::member(*manifest, "chunks");
    if (chunks == nullptr || !chunks->is_array() || chunks->empty()) return;
    std::vector<std::string> bids;
    for (const auto& c : *chunks) {
        auto bid = json::string_member(c, "bid");
        if (!bid) return;  // also a chunk that is not an object
        bids.push_back(std::move(*bid));
    }
    const std::string who = "cargo: mid=" + first_characters(mid, 8);
    stats.pieces = bids.size();
    if (stats.pieces > kMaxCargoPieces) {
        nseLog(ctx,
               who + " pieces=" + std::to_string(stats.pieces) + " \xE2\x80\x94 the app's road");
        return;
    }
    std::vector<std::string> wanted;
    for (const auto& bid : bids) {
        std::error_code ec;
        const auto file = blobFileURL(ctx, bid);
        if (file && std::filesystem::exists(*file, ec)) continue;
        wanted.push_back(bid);
    }
    stats.wanted = wanted.size();
    if (wanted.empty()) {
        nseLog(ctx, who + " pieces=" + std::to_string(stats.pieces) + " on the shelf already");
        return;
    }
    const auto relays = firstTwoRelays(ctx);
    if (relays.empty()) return;
    const clock::WallTime end = std::min(wakeStart + kWakeBudget, deadline);
    const auto start = ctx.clock().steady();
    for (const auto& bid : wanted) {
        if (ctx.clock().wall() >= end) break;
        std::optional<Bytes> piece;
        for (const auto& base : relays) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - ctx.clock().wall());
            if (left < kMinWait) break;
            const std::string url = base + "/blob-get";
            if (!relay::isUrl(url)) continue;
            const auto body = json::dump(Json{{"bid", bid}});
            if (!body) continue;
            http::Request request =
                http::json_post(url, *body, std::min<std::chrono::milliseconds>(left, 4s));
            request.max_response_bytes = kBlobAnswerCap;
            ++stats.requests;
            const auto answer =
                awaitRelay(ctx, std::move(request),
                           std::clamp<std::chrono::milliseconds>(left, kMinWait, 4500ms));
            auto got = answer ? blobGetReply(*answer) : std::nullopt;
            // Only the piece the manifest names is shelved: a relay's wrong,
            // oversized or empty answer counts as no piece.
            if (!got || got->empty() || got->size() > kMaxPieceBytes || !isPieceName(bid) ||
                text::hex_lower(crypto::sha256(*got)) != text::hex_lower(*text::hex_decode(bid)))
                continue;
            piece = std::move(got);
            break;
        }
        if (!piece) continue;
        const auto file = blobFileURL(ctx, bid);
        if (!file) continue;
        std::error_code ec;
        // Another writer's file of the same name holds the same bytes.
        const bool laid = files::write_file_atomic(*file, *piece, files::Replace::no) ||
                          std::filesystem::exists(*file, ec);
        if (!laid) continue;
        ++stats.laid;
        stats.bytes += piece->size();
    }
    nseLog(ctx, who + " laid=" + std::to_string(stats.laid) + "/" + std::to_string(stats.wanted) +
                    " of " + std::to_string(stats.pieces) + " bytes=" +
                    std::to_string(stats.bytes) + " ms=" + std::to_string(ms_since(ctx, start)));
}

void runCargoJob(shared::Context& ctx, std::string_view mid, std::string_view text,
                 clock::WallTime wakeStart) {
    fetchCargo(ctx, mid, text, wakeStart,
               std::min(ctx.clock().wall() + kCargoSpan, wakeStart + kWakeBudget));
}

}  // namespace zv::nse
