#include "ZavronaNSE/box/services.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "ZavronaNSE/box/container.h"
#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/box/previews.h"
#include "dispatch/dispatch.h"
#include "shared/diary.h"
#include "shared/items.h"
#include "shared/language.h"
#include "shared/letters/letter_open.h"
#include "shared/relay/relay_call.h"
#include "shared/relay/relay_context_shared.h"
#include "shared/relay/relay_list.h"
#include "shared/relay/wake_send.h"
#include "text/text.h"

namespace zv::nse {
namespace {

using json::Json;

constexpr std::chrono::milliseconds kBlobGetTimeout{60'000};
constexpr std::chrono::milliseconds kHeardTimeout{4'000};

letters::ItemReader item_reader(shared::Context& ctx) {
    return [&ctx](std::string_view name) { return shared::sharedItem(ctx, name); };
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

std::optional<Bytes> open_at_minute(letters::ByteView secret, std::int64_t minute,
                                    letters::ByteView envelope) {
    const auto day_key = letters::pipeRatchet(secret, floor_div(minute, 1440));
    const auto key = letters::pipeKey(day_key, minute);
    return letters::openBlob(key.span(), envelope);
}

std::size_t zero_count(letters::ByteView b) {
    return static_cast<std::size_t>(std::count(b.begin(), b.end(), std::uint8_t{0}));
}

std::string utf8_or_empty(letters::ByteView b) {
    const std::string_view s = text::as_text(b);
    return text::is_valid_utf8(s) ? std::string(s) : std::string();
}

// The inbox as stored, element by element, so entries this code does not
// understand stay as the main application wrote them.
Json inbox_array(const std::optional<shared::Bytes>& raw) {
    if (raw)
        if (auto parsed = json::parse(*raw); parsed && parsed->is_array())
            return std::move(*parsed);
    return Json::array();
}

bool inbox_has(const Json& inbox, std::string_view mid) {
    for (const auto& e : inbox)
        if (json::string_member(e, "m") == std::optional<std::string>(std::string(mid)))
            return true;
    return false;
}

std::optional<shared::Bytes> encoded(const Json& value) {
    auto text = json::dump(value);
    if (!text) return std::nullopt;
    return shared::Bytes(text->begin(), text->end());
}

bool inbox_holds(shared::Context& ctx, std::string_view mid) {
    return inbox_has(inbox_array(shared::sharedItem(ctx, shared::items::kNseInbox)), mid);
}

}  // namespace

bool fileInInbox(shared::Context& ctx, std::string_view mid, Json entry) {
    bool added = false;
    ctx.store().update(
        shared::items::kNseInbox,
        [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            Json inbox = inbox_array(old);
            if (inbox_has(inbox, mid)) return std::nullopt;
            inbox.push_back(std::move(entry));
            if (inbox.size() > kInboxCap)
                inbox.erase(inbox.begin(),
                            inbox.begin() + static_cast<std::ptrdiff_t>(inbox.size() - kInboxCap));
            auto bytes = encoded(inbox);
            added = bytes.has_value();
            return bytes;
        });
    return added;
}

namespace {

std::string local_hh_mm(clock::WallTime t) {
    const std::time_t s = static_cast<std::time_t>(clock::unix_seconds(t));
    std::tm local{};
    localtime_r(&s, &local);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return buf;
}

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

relay::RelayContext nseRelayContext(shared::Context& ctx) {
    relay::RelayContext r = relay::relayContext(ctx);
    r.diary = [&ctx](std::string_view text) { nseLog(ctx, text); };
    return r;
}

std::optional<http::Result> awaitRelay(shared::Context& ctx, http::Request request,
                                       std::chrono::milliseconds wait) {
    dispatch::ReplyCell<http::Result> cell;
    auto call = ctx.http().start(std::move(request),
                                 [cell](const http::Result& r) mutable { cell.fulfil(r); });
    auto result = cell.wait_for(wait);
    if (!result) call->cancel();
    return result;
}

// ---- pipes ----

PipeSecretMap loadPipeSecrets(shared::Context& ctx) {
    return letters::pipeSecretMap(item_reader(ctx)).value_or(PipeSecretMap{});
}

PipeSecretMap rendezvousPipes(const PipeSecretMap& secrets) {
    PipeSecretMap out;
    for (const auto& [name, secret] : secrets)
        if (name.starts_with(kRendezvousPrefix)) out.emplace(name, secret);
    return out;
}

std::string loadPipeAliases(shared::Context& ctx, std::string_view pipe) {
    if (const auto raw = shared::sharedItem(ctx, shared::items::kNsePipeAlias))
        if (const auto parsed = json::parse(*raw))
            if (const auto map = json::string_map(*parsed))
                if (auto it = map->find(std::string(pipe)); it != map->end()) return it->second;
    return std::string(pipe);
}

bool isBlockedChat(shared::Context& ctx, std::string_view id) {
    for (const char* item : {"blockedChats", "barredPeers"})
        for (const auto& v : sharedTextList(ctx, item))
            if (v == id) return true;
    return false;
}

std::optional<SecretBytes> pipeSecretFor(shared::Context& ctx, std::string_view peer,
                                         const PipeSecretMap& secrets) {
    return letters::pipeSecretFor(item_reader(ctx), peer, secrets);
}

// ---- send time and openers ----

std::int64_t pushSentAt(const Json& userInfo) {
    if (auto sat = json::integer_member(userInfo, "sat")) return *sat;
    if (auto at = json::integer_member(userInfo, "at")) return *at;
    return 0;
}

std::vector<std::int64_t> candidateMinutes(std::int64_t nowSeconds, std::int64_t sentAt) {
    const std::int64_t n = floor_div(nowSeconds, 60);
    std::vector<std::int64_t> out{n - 1, n, n + 1};
    if (sentAt >= 1) {
        const std::int64_t a = sentAt / 60;
        for (const std::int64_t m : {a, a - 1, a + 1, a - 2, a - 3, a - 4, a - 5})
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
}

std::optional<PipeLetter> openPipeLetter(shared::Context& ctx, letters::ByteView envelope,
                                         std::int64_t sentAt) {
    const auto secrets = loadPipeSecrets(ctx);
    if (secrets.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    const auto author = letters::myAuthorKey(item_reader(ctx));
    for (const auto& [name, secret] : secrets) {
        for (const std::int64_t m : minutes) {
            const auto opened = open_at_minute(secret, m, envelope);
            // Eight fields need at least seven separators.
            if (!opened || zero_count(*opened) < letters::kWakeFields - 1) continue;
            auto fields = letters::splitAtNul(*opened);
            if (fields[1].empty()) continue;
            const bool own = letters::checkLetterAuthor(
                fields[7], author ? std::optional<letters::ByteView>(author->bytes) : std::nullopt,
                secret, fields[0], fields[1]);
            return PipeLetter{name, std::move(fields), own};
        }
    }
    return std::nullopt;
}

std::optional<RendezvousLetter> openRendezvousLetter(shared::Context& ctx,
                                                     letters::ByteView envelope,
                                                     std::int64_t sentAt) {
    const auto pipes = rendezvousPipes(loadPipeSecrets(ctx));
    if (pipes.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    for (const auto& [name, secret] : pipes) {
        for (const std::int64_t m : minutes) {
            const auto opened = open_at_minute(secret, m, envelope);
            if (!opened || opened->size() <= kRendezvousHeadBytes + 4) continue;
            const letters::ByteView all(*opened);
            letters::ByteView rest = all.subspan(kRendezvousHeadBytes);
            std::array<std::string, 5> f;
            for (auto& field : f) {
                const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
                if (nul == rest.end()) continue;  // unterminated: empty, rest unchanged
                const auto len = static_cast<std::size_t>(nul - rest.begin());
                field = utf8_or_empty(rest.first(len));
                rest = rest.subspan(len + 1);
            }
            if (f[0].empty() || f[1].empty()) continue;
            return RendezvousLetter{f[0],
                                    f[1],
                                    f[2],
                                    f[3],
                                    text::base64_encode(all.first(kRendezvousHeadBytes)),
                                    name.substr(kRendezvousPrefix.size()),
                                    f[4]};
        }
    }
    return std::nullopt;
}

std::optional<ShelfLetter> openShelfLetter(shared::Context& ctx, letters::ByteView envelope,
                                           std::int64_t sentAt) {
    const auto ears = loadShelf(ctx);
    if (ears.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    for (const auto& ear : ears) {
        for (const auto& [key_name, secret] : ear.keys) {
            const bool rendezvous = key_name.starts_with(kRendezvousPrefix);
            for (const std::int64_t m : minutes) {
                const auto opened = open_at_minute(secret, m, envelope);
                if (!opened) continue;
                letters::ByteView body(*opened);
                if (rendezvous) {
                    if (body.size() <= kRendezvousHeadBytes + 4) continue;
                    body = body.subspan(kRendezvousHeadBytes);
                }
                if (zero_count(body) < 2) continue;
                const auto f = letters::splitAtNul(body);
                if (f[0].empty() || f[1].empty()) continue;
                return ShelfLetter{ear.seat, ear.name, f[0], f[1], f[2]};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> fetchBlob(shared::Context& ctx, std::string_view letterText,
                                     std::chrono::milliseconds wait) {
    const auto base = shared::sharedText(ctx, shared::items::kWakeBase);
    if (!base || base->empty()) return std::nullopt;
    if (!letterText.starts_with(kHiddenTextPrefix)) return std::nullopt;
    const auto parsed = json::parse(letterText.substr(kHiddenTextPrefix.size()));
    if (!parsed) return std::nullopt;
    const auto ref = json::string_map(*parsed);
    if (!ref || !ref->count("r") || !ref->count("k")) return std::nullopt;
    auto key = text::base64_decode(ref->at("k"));
    if (!key || key->size() != 32) return std::nullopt;
    crypto::SecretKey32 blob_key;
    std::copy(key->begin(), key->end(), blob_key.bytes.begin());
    crypto::wipe(key->data(), key->size());

    const auto body = json::dump(Json{{"bid", ref->at("r")}});
    if (!body) return std::nullopt;
    http::Request request = http::json_post(*base + "/blob-get", *body, kBlobGetTimeout);
    request.max_response_bytes = kBlobAnswerCap;
    const auto answer = awaitRelay(ctx, std::move(request), wait);
    if (!answer) return std::nullopt;
    const auto sealed = blobGetReply(*answer);
    if (!sealed) return std::nullopt;
    const auto opened = letters::openBlob(blob_key.span(), *sealed);
    if (!opened) return std::nullopt;
    const auto nul = std::find(opened->begin(), opened->end(), std::uint8_t{0});
    if (nul == opened->end()) return std::nullopt;
    const std::string_view rest = text::as_text(
        letters::ByteView(*opened).subspan(static_cast<std::size_t>(nul - opened->begin()) + 1));
    if (rest.empty() || !text::is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
}

// ---- filing ----

void appendInbox(shared::Context& ctx, std::string_view mid, std::string_view text,
                 std::string_view name, std::string_view glyph, std::string_view head,
                 std::string_view rendezvous, std::string_view quote) {
    if (mid.empty() || text.empty()) return;
    Json entry{{"c", "rdv"}, {"m", mid},        {"t", text},
               {"k", head},  {"i", rendezvous}, {"cf", quote}};
    if (!name.empty()) entry["n"] = name;
    if (!glyph.empty()) entry["g"] = glyph;
    fileInInbox(ctx, mid, std::move(entry));
}

void writeChatListOverlay(shared::Context& ctx, const OverlayLetter& l,
                          std::string_view currentPipe) {
    if (l.mid.empty() || l.text.empty()) return;
    if (inbox_holds(ctx, l.mid)) return;
    Json entry{{"c", l.chat}, {"m", l.mid}, {"t", l.text}};
    if (l.sendTime > 0) entry["at"] = std::to_string(static_cast<std::int64_t>(l.sendTime));
    if (!l.name.empty()) entry["n"] = l.name;
    if (!l.glyph.empty()) entry["g"] = l.glyph;
    if (!l.qt.empty()) {
        entry["qt"] = l.qt;
        entry["qm"] = l.qm;
    }
    if (!l.lp.empty()) entry["lp"] = l.lp;
    if (l.own)
        entry["own"] = "1";
    else if (!l.authorTag.empty())
        entry["au"] = l.authorTag;
    // A second writer that filed the same id in between wins; the overlay
    // then counts the letter once.
    if (!fileInInbox(ctx, l.mid, std::move(entry)) && inbox_holds(ctx, l.mid)) return;
    if (l.own || !overlayPreview(l.text)) return;

    const auto now = ctx.clock().wall();
    const std::string preview = previewText(ctx, l.text);
    const auto kind = overlayMediaKind(l.text);
    const auto title = chatTitle(ctx, l.chat, currentPipe);
    ctx.store().update(
        "chatListOverlay",
        [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            Json overlay = Json::object();
            if (old)
                if (auto parsed = json::parse(*old); parsed && parsed->is_object())
                    overlay = std::move(*parsed);
            std::map<std::string, std::string> previous;
            if (auto it = overlay.find(l.chat); it != overlay.end())
                previous = json::string_map(*it).value_or(previous);
            Json row{{"p", preview},
                     {"t", local_hh_mm(now)},
                     {"id", l.mid},
                     {"at", std::to_string(clock::unix_seconds(now))},
                     {"atm", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                now.time_since_epoch())
                                                .count())}};
            if (kind) row["k"] = *kind;
            if (title)
                row["n"] = *title;
            else if (!l.name.empty())
                row["n"] = l.name;
            else if (auto it = previous.find("n"); it != previous.end() && !it->second.empty())
                row["n"] = it->second;
            std::int64_t u = 0;
            if (auto it = previous.find("u"); it != previous.end()) {
                const std::string& v = it->second;
                std::int64_t parsed = 0;
                const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) u = parsed;
            }
            row["u"] = std::to_string(u + 1);
            overlay[l.chat] = std::move(row);
            return encoded(overlay);
        });
}

// ---- titles ----

bool isAddressLikeTitle(std::string_view title) {
    return title.starts_with("zv") && text::grapheme_clusters(title).size() >= 21 &&
           title.find(' ') == std::string_view::npos;
}

std::optional<std::string> chatTitle(shared::Context& ctx, std::string_view chat,
                                     std::string_view currentPipe) {
    const auto entry = find_chat(ctx, chat, currentPipe);
    if (!entry) return std::nullopt;
    auto title = entry->get("title");
    if (!title || title->empty() || isAddressLikeTitle(*title)) return std::nullopt;
    if (*title == shared::localized(ctx, "Correspondent")) return std::nullopt;
    std::string t = *title;
    if (t.starts_with('@')) t.erase(0, 1);
    return dropLeadingEmoji(t);
}

std::optional<std::string> shareChatTitle(shared::Context& ctx, std::string_view chat,
                                          std::string_view currentPipe) {
    const auto entry = find_chat(ctx, chat, currentPipe);
    if (!entry) return std::nullopt;
    auto title = entry->get("title");
    if (!title || title->empty() || isAddressLikeTitle(*title)) return std::nullopt;
    return title;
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

// ---- relay calls ----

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

// ---- outbox order ----

void sortOutboxItems(std::vector<ZVOutbox::Item>& items) {
    std::stable_sort(
        items.begin(), items.end(),
        [](const ZVOutbox::Item& a, const ZVOutbox::Item& b) { return a.since < b.since; });
}

std::vector<std::string> arraySliceCopy(const std::vector<std::string>& list, std::size_t lower,
                                        std::size_t upper) {
    upper = std::min(upper, list.size());
    lower = std::min(lower, upper);
    return {list.begin() + static_cast<std::ptrdiff_t>(lower),
            list.begin() + static_cast<std::ptrdiff_t>(upper)};
}

}  // namespace zv::nse
