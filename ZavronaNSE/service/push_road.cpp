#include "ZavronaNSE/box/box_walk.h"
#include "service/content_filter.h"
#include "service/job_runner.h"
#include "service/notice_state.h"
#include "service/notification_service.h"
#include "service/room_call.h"
#include "store/item_store.h"
#include "text/json.h"
#include "text/text.h"

// The life of one remote push: the envelope openers in their order, exactly
// one road, one hand-over, and the follow-up jobs after a message banner.
namespace zv::nse {
namespace {

using json::Json;

std::string dropAt(std::string_view name) {
    return std::string(name.starts_with('@') ? name.substr(1) : name);
}

// The first character of the name when it is an emoji.
std::string emojiOf(std::string_view name) {
    auto first = text::firstCharacter(name);
    return first && text::isEmojiCharacter(*first) ? *first : std::string();
}

class Road {
  public:
    Road(NseContext& ctx, const host::PushRequest& request, const host::ContentHandler& system,
         NotificationService& svc)
        : ctx_(ctx), box_(ctx.box()), request_(request), system_(system), svc_(svc) {}

    void run();

  private:
    void give(const Content& c) { handOver(ctx_, c, svc_.once(), clocks_, system_); }
    void giveQuiet() { give(quietFace(ctx_)); }
    Json& info() { return work_.user_info; }
    std::string newMessage() { return ctx_.localized("New message"); }
    void publish() { svc_.setBest(work_); }

    bool rendezvousRoad();
    bool conversationRoad();
    void keepCall(const PipeLetter& p);
    void ringRoad(const PipeLetter& p, const std::string& conv);
    bool shelfRoad();
    void mailboxRoad();
    // False when the chess letter was stashed (and the quiet face handed over).
    bool chessStep(std::string_view text, std::string_view mid, const char* stashedLine);
    void commonTail(std::string conv, const std::optional<std::string>& mid,
                    const std::string& text, const std::string& glyph, bool silent,
                    bool boxJobAsked);

    NseContext& ctx_;
    BoxServices& box_;
    const host::PushRequest& request_;
    const host::ContentHandler& system_;
    NotificationService& svc_;
    WakeClocks clocks_;
    clock::WallTime wakeStart_;
    Content work_;
    host::ContentHandler guarded_;
    std::string env_;
    std::optional<std::vector<std::uint8_t>> envBytes_;
    bool envTooLong_ = false;
    std::int64_t sentAt_ = 0;
    std::string from_;
    bool showSender_ = true;
};

void Road::run() {
    clocks_ = startClocks(ctx_);
    guarded_ = svc_.guard(system_, clocks_);
    svc_.install(guarded_);
    ctx_.setCurrentRequestId(request_.identifier);
    clearQuietNotices(ctx_);
    wakeStart_ = ctx_.now();
    work_ = request_.content;
    if (!work_.user_info.is_object()) work_.user_info = Json::object();
    work_.category = "MESSAGE";
    publish();

    const Json& ui = request_.content.user_info;
    env_ = ui.is_object() ? json::string_member(ui, "env").value_or("") : "";
    const std::int64_t at = ui.is_object() ? json::integer_member(ui, "at").value_or(0) : 0;
    const std::string wake =
        std::string("wake: env=") + (env_.empty() ? "0" : "1") + " at=" + std::to_string(at);
    ctx_.diary(wake);
    box_.diagRecord(wake);
    box_.postHeard(ui.is_object() ? json::string_member(ui, "mid").value_or("") : "");
    from_ = ui.is_object() ? json::string_member(ui, "from").value_or("") : "";
    sentAt_ = box_.pushSentAt(ui.is_object() ? ui : Json::object());
    showSender_ = preferenceOn(ctx_, items::kNotifSender);

    if (!env_.empty()) {
        envBytes_ = text::base64_decode(env_);
        // Wake envelopes are 2,076 bytes; opening a long one against every
        // key would take seconds per MiB.
        if (envBytes_ && envBytes_->size() > kMaxEnvelopeBytes) envTooLong_ = true;
    }
    const bool tryOpeners = envBytes_ && !envTooLong_;
    if (tryOpeners && (rendezvousRoad() || conversationRoad() || shelfRoad())) return;
    mailboxRoad();
}

bool Road::rendezvousRoad() {
    auto r = box_.openRendezvousLetter(*envBytes_, sentAt_);
    if (!r) return false;
    if (isLargeTextReference(r->text))
        if (auto t = box_.fetchBlob(r->text)) r->text = *t;
    box_.appendInbox(*r);
    box_.claimMid(r->mid);
    const std::string name = dropAt(r->name);
    const std::string glyph = !r->glyph.empty() ? r->glyph : emojiOf(name);
    work_.title = !name.empty() && showSender_ ? box_.dropLeadingEmoji(name) : "Zavrona";
    work_.body = box_.letterPreview(r->text, false).value_or(newMessage());
    applyTextPrefs(ctx_, work_);
    publish();
    ctx_.diary("rdv-letter: stored and shown mid=" + mid8(r->mid));
    give(fillBlankWords(ctx_, box_.senderPerson(work_, "", glyph, std::nullopt)));
    return true;
}

void Road::keepCall(const PipeLetter& p) {
    const auto& f = p.fields;
    std::string peer = p.pipe.substr(5);
    if (auto hash = peer.find('#'); hash != std::string::npos) peer.resize(hash);
    if (f[1].find("\"loud\":1") == std::string::npos) {
        ctx_.diary("keep call quiet mid=" + mid8(f[0]));
        giveQuiet();
        return;
    }
    work_.title = box_.chatTitle(peer).value_or("Zavrona");
    if (!showSender_) work_.title = "Zavrona";
    work_.body = ctx_.localized(
        "Is restoring their account: open Zavrona to give back the part of their copy you keep");
    work_.sound = std::string(notifications::kDefaultSound);
    const std::string alias = box_.nseResolveAlias(peer);
    work_.thread = alias;
    info()["chat"] = alias;
    info().erase("from");
    publish();
    ctx_.diary("keep call banner mid=" + mid8(f[0]));
    give(work_);
}

void Road::ringRoad(const PipeLetter& p, const std::string& conv) {
    const auto& f = p.fields;
    auto word = json::parse(afterMarker(f[1], "RG"));
    std::string seed;
    bool ring = false;
    if (word && word->is_object() &&
        json::integer_member(*word, "b") == std::optional<std::int64_t>(1)) {
        seed = json::string_member(*word, "s").value_or("");
        ring = !seed.empty() && !isKnownCall(ctx_, seed);
    }
    if (!ring) {
        ctx_.diary("ring letter stashed silently mid=" + mid8(f[0]));
        giveQuiet();
        return;
    }
    const bool video = json::bool_member(*word, "v").value_or(false);
    work_.title = showSender_ ? box_.letterTitle(conv, f[2]) : "Zavrona";
    work_.body = video ? "\xF0\x9F\x93\xB9 " + ctx_.localized("Incoming video call. Tap to answer")
                       : "\xF0\x9F\x93\x9E " + ctx_.localized("Incoming call. Tap to answer");
    work_.sound = std::string(notifications::kDefaultSound);
    const std::string token = callToken(ctx_, conv);
    work_.thread = token;
    info().erase("chat");
    info().erase("from");
    info()["call_token"] = token;
    info()["mid"] = f[0];
    publish();
    ctx_.diary("bell banner mid=" + mid8(f[0]) + " seed=" + mid8(seed));
    give(fillBlankWords(ctx_, box_.senderPerson(work_, conv, f[3], token)));
}

bool Road::chessStep(std::string_view text, std::string_view mid, const char* stashedLine) {
    auto chess = box_.decodeChessLetter(text);
    if (!chess) return true;
    if (!box_.chessShowsBanner(*chess)) {
        ctx_.diary(stashedLine + mid8(mid));
        giveQuiet();
        return false;
    }
    info()["game"] = chess->game;
    if (chess->end) info()["game_end"] = 1;
    return true;
}

bool Road::conversationRoad() {
    auto p = box_.openPipeLetter(*envBytes_, sentAt_);
    if (!p) return false;
    const auto& f = p->fields;
    if (p->pipe.starts_with("keep:")) {
        keepCall(*p);
        return true;
    }
    std::string conv = box_.loadPipeAliases(p->pipe);
    ctx_.setCurrentPipeName(p->pipe);
    box_.pipeAlias(p->pipe, conv, f[2], f[3]);
    if (isBlockedChat(ctx_.shared(), conv)) {
        ctx_.diary("blocked conv=" + conv10(conv) + " \xE2\x80\x94 refused at the envelope");
        giveQuiet();
        return true;
    }
    if (p->own) {
        box_.writeChatListOverlay(
            {conv, f[0], f[1], "", static_cast<double>(sentAt_), "", f[4], f[5], f[6], true, ""});
        ctx_.diary("own letter of another device of these words mid=" + mid8(f[0]) + " -- quiet");
        giveQuiet();
        return true;
    }
    std::string text = f[1];
    if (isLargeTextReference(f[1]))
        if (auto t = box_.fetchBlob(f[1])) text = *t;
    box_.writeChatListOverlay({conv, f[0], text, f[2], static_cast<double>(sentAt_), f[3], f[4],
                               f[5], f[6], false, f[7]});
    // A long text is judged by what it says, not by its reference.
    bool silent = isSilentWord(ctx_, text);

    if (hasMarker(f[1], "DL")) {
        keepDeletion(ctx_, afterMarker(f[1], "DL"), conv, guarded_);
        return true;
    }
    if (hasMarker(f[1], "RG")) {
        ringRoad(*p, conv);
        return true;
    }
    if (missedBell(ctx_, f[1], f[0], conv, f[2], guarded_)) return true;
    if (!chessStep(text, f[0], "chess step stashed silently mid=")) return true;

    auto room = roomNoticeText(ctx_, f[1], showSender_);
    if (hasMarker(f[1], "GR") && !room) {
        ctx_.diary("group word stashed silently mid=" + mid8(f[0]));
        if (auto signal = groupWordSignal(f[1]))
            keepDeletion(ctx_, *signal, roomConversationOf(f[1]).value_or(conv), guarded_);
        else
            giveQuiet();
        return true;
    }

    std::string glyph = !f[3].empty() ? f[3] : emojiOf(dropAt(f[2]));
    work_.title = room ? room->title : box_.letterTitle(conv, f[2]);
    work_.body = room ? room->body : box_.letterPreview(text, false).value_or(newMessage());
    if (room) {
        info()["mid"] = room->mid && !room->mid->empty() ? *room->mid : f[0];
        glyph.clear();
    } else {
        info()["mid"] = f[0];
    }
    if (auto key = roomKeyOf(f[1])) info()["room"] = *key;
    if (room) {
        conv = room->conversation;
        silent = false;
    }
    const std::string alias = box_.nseResolveAlias(conv);
    work_.thread = alias;
    info()["chat"] = alias;
    info().erase("from");
    applyNoticePrefs(ctx_, work_, conv);
    ctx_.diary("banner shown mid=" + mid8(f[0]) + " quiet=" + (silent ? "true" : "false"));
    const Content ready = box_.senderPerson(work_, conv, glyph, std::nullopt);
    svc_.edit([&](std::optional<Content>& best, std::optional<Content>& r) {
        best = work_;
        r = ready;
    });
    commonTail(conv, f[0], text, glyph, silent, true);
    return true;
}

bool Road::shelfRoad() {
    auto s = box_.openShelfLetter(*envBytes_, sentAt_);
    if (!s) return false;
    if (s->text.starts_with(kZwsp) || s->text.starts_with(kInvisibleSeparator)) {
        ctx_.diary("shelf word quiet seat=" + s->seat + " mid=" + mid8(s->mid));
        giveQuiet();
        return true;
    }
    const std::string sender = dropAt(s->senderName);
    work_.title = !sender.empty() && showSender_ ? box_.dropLeadingEmoji(sender) : "Zavrona";
    work_.subtitle = s->name;
    work_.body = box_.letterPreview(s->text, false).value_or(newMessage());
    applyTextPrefs(ctx_, work_);
    work_.thread = "seat:" + s->seat;
    info()["seat"] = s->seat;
    work_.badge.reset();
    publish();
    ctx_.diary("shelf banner seat=" + s->seat + " mid=" + mid8(s->mid));
    give(work_);
    return true;
}

void Road::mailboxRoad() {
    auto letter = box_.walkBox(deadlineFrom(ctx_, wakeStart_, ctx_.timings().mailboxWalk));
    if (!letter) {
        std::string reason;
        if (env_.empty())
            reason = "no envelope in the push";
        else if (!envBytes_)
            reason = "envelope failed base64 len=" +
                     std::to_string(text::grapheme_clusters(env_).size());
        else if (envTooLong_)
            reason =
                "envelope too long to try: envelope=" + std::to_string(envBytes_->size()) + "B";
        else
            reason = "no pipe secret matched: secrets=" + std::to_string(box_.pipeSecretCount()) +
                     " envelope=" + std::to_string(envBytes_->size()) + "B";
        ctx_.diary("LETTER NOT STORED: " + reason);
        commonTail(from_, std::nullopt, "", "", false, false);
        return;
    }
    std::string conv = letter->chat;
    std::string glyph = !letter->glyph.empty() ? letter->glyph : emojiOf(dropAt(letter->name));
    auto room = roomNoticeText(ctx_, letter->text, showSender_);
    if (hasMarker(letter->text, "GR") && !room) {
        ctx_.diary("group word from the box stashed silently mid=" + mid8(letter->mid));
        giveQuiet();
        return;
    }
    if (room) glyph.clear();
    if (auto key = roomKeyOf(letter->text)) info()["room"] = *key;
    work_.title = room ? room->title : box_.letterTitle(conv, letter->name);
    work_.body = room ? room->body : box_.letterPreview(letter->text, false).value_or(newMessage());
    if (room) conv = room->conversation;
    const std::string alias = box_.nseResolveAlias(conv);
    work_.thread = alias;
    info()["chat"] = alias;
    info().erase("from");
    applyNoticePrefs(ctx_, work_, conv);
    const bool silent = room ? false : isSilentWord(ctx_, letter->text);
    if (hasMarker(letter->text, "RG")) {
        ctx_.diary("ring letter from the box stashed silently mid=" + mid8(letter->mid));
        giveQuiet();
        return;
    }
    if (missedBell(ctx_, letter->text, letter->mid, conv, letter->name, guarded_)) return;
    if (!chessStep(letter->text, letter->mid, "chess step from the box stashed silently mid="))
        return;
    ctx_.diary("banner from the box: mid=" + mid8(letter->mid));
    const Content ready = box_.senderPerson(work_, conv, glyph, std::nullopt);
    svc_.edit([&](std::optional<Content>& best, std::optional<Content>& r) {
        best = work_;
        r = ready;
    });
    commonTail(conv, letter->mid, letter->text, glyph, silent, false);
}

void Road::commonTail(std::string conv, const std::optional<std::string>& mid,
                      const std::string& text, const std::string& glyph, bool silent,
                      bool boxJobAsked) {
    const std::string m = mid.value_or("");
    Content out;
    // The decisions run under the fields' lock, so an expiry meanwhile hands
    // over what they decide, never the loud banner they are about to change.
    svc_.edit([&](std::optional<Content>& best, std::optional<Content>& ready) {
        auto person = [&] {
            return fillBlankWords(ctx_, box_.senderPerson(work_, conv, glyph, std::nullopt));
        };
        auto quieten = [&] {
            work_.sound.reset();
            work_.badge.reset();
            work_.interruption_level = notifications::InterruptionLevel::passive;
        };
        bool decided = false;
        if (!conv.empty() && isBlockedChat(ctx_.shared(), conv)) {
            ctx_.diary("blocked conv=" + conv10(conv) + " \xE2\x80\x94 no banner");
            out = quietFace(ctx_);
            decided = true;
        } else {
            const bool claimed = box_.claimMid(m);
            const bool held = box_.isHeldMid(m);
            if (!m.empty() && (!claimed || held)) {
                ctx_.diary("repeat mid=" + mid8(m) + " shown=" + (claimed ? "false" : "true") +
                           " held=" + (held ? "true" : "false") + " \xE2\x80\x94 quiet, same face");
                quieten();
                out = person();
                decided = true;
            } else if (!conv.empty()) {
                if (box_.isMutedChat(conv)) {
                    ctx_.diary("quiet conv=" + conv10(conv) +
                               " \xE2\x80\x94 passive, no banner, no sound, no badge");
                    quieten();
                    out = person();
                    decided = true;
                } else if (!silent) {
                    box_.promoteShareChat(conv);
                    std::int64_t total = 0;
                    // Under the store's lock, so two notification processes
                    // never lose each other's count.
                    ctx_.shared().store().update(
                        items::kUnreadCounts, [&](const std::optional<store::Bytes>& old) {
                            Json counts = Json::object();
                            if (old && !old->empty())
                                if (auto v = json::parse(*old); v && v->is_object())
                                    for (const auto& [k, n] : v->items())
                                        if (n.is_number_integer()) counts[k] = n;
                            counts[conv] = counts.value(conv, std::int64_t{0}) + 1;
                            total = 0;
                            for (const auto& [k, n] : counts.items())
                                total += n.get<std::int64_t>();
                            auto text = json::dump(counts);
                            if (!text) return std::optional<store::Bytes>{};
                            return std::optional<store::Bytes>(
                                store::Bytes(text->begin(), text->end()));
                        });
                    work_.badge = total;
                    ctx_.diary("badge conv=" + conv10(conv) + " total=" + std::to_string(total) +
                               " src=nse");
                }
            }
        }
        if (!decided) out = person();
        best = work_;
        ready = out;
    });
    give(out);
    runAfterWork(ctx_, wakeStart_, boxJobAsked, m.empty() ? std::nullopt : mid, text);
}

}  // namespace

void handlePush(NseContext& ctx, const host::PushRequest& request,
                const host::ContentHandler& system, NotificationService& instance) {
    Road(ctx, request, system, instance).run();
}

}  // namespace zv::nse
