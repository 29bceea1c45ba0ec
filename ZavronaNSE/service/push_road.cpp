#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/container.h"
#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/box/previews.h"
#include "content_filter.h"
#include "job_runner.h"
#include "notice_state.h"
#include "notification_service.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "room_call.h"
#include "sender_person.h"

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

// An account-restore letter asks for a banner with this fragment anywhere in
// its text: a text search, not a reading of JSON.
bool asksLoudKeepCall(std::string_view text) {
    return text.find("\"loud\":1") != std::string_view::npos;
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
    // The finished banner, before the common tail: an expiry during the tail
    // hands it over.
    void setReady(const Content& ready) {
        svc_.edit([&](std::optional<Content>& best, std::optional<Content>& r) {
            best = work_;
            r = ready;
        });
    }
    shared::Context& store() { return ctx_.shared(); }
    std::string preview(std::string_view text) {
        return letterPreview(store(), text, false).value_or(newMessage());
    }
    std::string titleOf(std::string_view conv, std::string_view sender) {
        return letterTitle(store(), conv, sender, ctx_.currentPipeName());
    }
    Content person(std::string_view conv, std::string_view glyph,
                   std::optional<std::string_view> conversationId = std::nullopt) {
        return senderPerson(ctx_, work_, conv, glyph, conversationId);
    }
    // The banner's thread and its "chat" name the conversation by its notice
    // alias, never by its id.
    void showUnder(const std::string& conv) {
        const std::string alias = nseResolveAlias(store(), conv);
        work_.thread = alias;
        info()["chat"] = alias;
        info().erase("from");
    }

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
    diagRecord(store(), wake);
    postHeard(store(), ui.is_object() ? json::string_member(ui, "mid").value_or("") : "");
    from_ = ui.is_object() ? json::string_member(ui, "from").value_or("") : "";
    sentAt_ = pushSentAt(ui.is_object() ? ui : Json::object());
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
    appendInbox(store(), r->mid, r->text, r->name, r->glyph, r->head, r->rendezvous, r->fifth);
    claimMid(store(), r->mid);
    const std::string name = dropAt(r->name);
    const std::string glyph = !r->glyph.empty() ? r->glyph : emojiOf(name);
    work_.title = !name.empty() && showSender_ ? dropLeadingEmoji(name) : "Zavrona";
    work_.body = preview(r->text);
    applyTextPrefs(ctx_, work_);
    publish();
    ctx_.diary("rdv-letter: stored and shown mid=" + mid8(r->mid));
    give(fillBlankWords(ctx_, person("", glyph)));
    return true;
}

void Road::keepCall(const PipeLetter& p) {
    const auto& f = p.fields;
    std::string peer = p.pipe.substr(5);
    if (auto hash = peer.find('#'); hash != std::string::npos) peer.resize(hash);
    if (!asksLoudKeepCall(f.text)) {
        ctx_.diary("keep call quiet mid=" + mid8(f.mid));
        giveQuiet();
        return;
    }
    work_.title = chatTitle(store(), peer, ctx_.currentPipeName()).value_or("Zavrona");
    if (!showSender_) work_.title = "Zavrona";
    work_.body = ctx_.localized(
        "Is restoring their account: open Zavrona to give back the part of their copy you keep");
    work_.sound = std::string(notifications::kDefaultSound);
    showUnder(peer);
    publish();
    ctx_.diary("keep call banner mid=" + mid8(f.mid));
    give(work_);
}

void Road::ringRoad(const PipeLetter& p, const std::string& conv) {
    const auto& f = p.fields;
    auto word = json::parse(afterMarker(f.text, "RG"));
    std::string seed;
    bool ring = false;
    if (word && word->is_object() &&
        json::integer_member(*word, "b") == std::optional<std::int64_t>(1)) {
        seed = json::string_member(*word, "s").value_or("");
        ring = !seed.empty() && !isKnownCall(ctx_, seed);
    }
    if (!ring) {
        ctx_.diary("ring letter stashed silently mid=" + mid8(f.mid));
        giveQuiet();
        return;
    }
    const bool video = json::bool_member(*word, "v").value_or(false);
    work_.title = showSender_ ? titleOf(conv, f.sender) : "Zavrona";
    work_.body = video ? "\xF0\x9F\x93\xB9 " + ctx_.localized("Incoming video call. Tap to answer")
                       : "\xF0\x9F\x93\x9E " + ctx_.localized("Incoming call. Tap to answer");
    work_.sound = std::string(notifications::kDefaultSound);
    const std::string token = callToken(ctx_, conv);
    work_.thread = token;
    info().erase("chat");
    info().erase("from");
    info()["call_token"] = token;
    info()["mid"] = f.mid;
    publish();
    ctx_.diary("bell banner mid=" + mid8(f.mid) + " seed=" + mid8(seed));
    give(fillBlankWords(ctx_, person(conv, f.glyph, token)));
}

bool Road::chessStep(std::string_view text, std::string_view mid, const char* stashedLine) {
    auto chess = decodeChessLetter(text);
    if (!chess) return true;
    if (!chessShowsBanner(*chess)) {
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
    std::string conv = loadPipeAliases(store(), p->pipe);
    ctx_.setCurrentPipeName(p->pipe);
    pipeAlias(store(), p->pipe, conv, f.sender, f.glyph, ctx_.currentPipeName());
    if (isBlockedChat(store(), conv)) {
        ctx_.diary("blocked conv=" + conv10(conv) + " \xE2\x80\x94 refused at the envelope");
        giveQuiet();
        return true;
    }
    if (p->own) {
        writeChatListOverlay(
            store(),
            {conv, f.mid, f.text, "", static_cast<double>(sentAt_), "", f.qt, f.qm, f.lp, true, ""},
            ctx_.currentPipeName());
        ctx_.diary("own letter of another device of these words mid=" + mid8(f.mid) + " -- quiet");
        giveQuiet();
        return true;
    }
    std::string text = f.text;
    if (isLargeTextReference(f.text))
        if (auto t = box_.fetchBlob(f.text)) text = *t;
    writeChatListOverlay(store(),
                         {conv, f.mid, text, f.sender, static_cast<double>(sentAt_), f.glyph, f.qt,
                          f.qm, f.lp, false, f.authorTag},
                         ctx_.currentPipeName());
    // A long text is judged by what it says, not by its reference.
    bool silent = isSilentWord(ctx_, text);

    if (hasMarker(f.text, "DL")) {
        keepDeletion(ctx_, afterMarker(f.text, "DL"), conv, guarded_);
        return true;
    }
    if (hasMarker(f.text, "RG")) {
        ringRoad(*p, conv);
        return true;
    }
    if (missedBell(ctx_, f.text, f.mid, conv, f.sender, guarded_)) return true;
    if (!chessStep(text, f.mid, "chess step stashed silently mid=")) return true;

    auto room = roomNoticeText(ctx_, f.text, showSender_);
    if (hasMarker(f.text, "GR") && !room) {
        ctx_.diary("group word stashed silently mid=" + mid8(f.mid));
        if (auto signal = groupWordSignal(f.text))
            keepDeletion(ctx_, *signal, roomConversationOf(f.text).value_or(conv), guarded_);
        else
            giveQuiet();
        return true;
    }

    std::string glyph = !f.glyph.empty() ? f.glyph : emojiOf(dropAt(f.sender));
    work_.title = room ? room->title : titleOf(conv, f.sender);
    work_.body = room ? room->body : preview(text);
    if (room) {
        info()["mid"] = room->mid && !room->mid->empty() ? *room->mid : f.mid;
        glyph.clear();
    } else {
        info()["mid"] = f.mid;
    }
    if (auto key = roomKeyOf(f.text)) info()["room"] = *key;
    if (room) {
        conv = room->conversation;
        silent = false;
    }
    showUnder(conv);
    applyNoticePrefs(ctx_, work_, conv);
    ctx_.diary("banner shown mid=" + mid8(f.mid) + " quiet=" + (silent ? "true" : "false"));
    setReady(person(conv, glyph));
    commonTail(conv, f.mid, text, glyph, silent, true);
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
    work_.title = !sender.empty() && showSender_ ? dropLeadingEmoji(sender) : "Zavrona";
    work_.subtitle = s->name;
    work_.body = preview(s->text);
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
    work_.title = room ? room->title : titleOf(conv, letter->name);
    work_.body = room ? room->body : preview(letter->text);
    if (room) conv = room->conversation;
    showUnder(conv);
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
    setReady(person(conv, glyph));
    commonTail(conv, letter->mid, letter->text, glyph, silent, false);
}

void Road::commonTail(std::string conv, const std::optional<std::string>& mid,
                      const std::string& text, const std::string& glyph, bool silent,
                      bool boxJobAsked) {
    const std::string m = mid.value_or("");
    Content out;
    // The decision runs under the fields' lock, so an expiry meanwhile hands
    // over what it decides, never the loud banner it is about to change.
    svc_.edit([&](std::optional<Content>& best, std::optional<Content>& ready) {
        auto quieten = [&] {
            work_.sound.reset();
            work_.badge.reset();
            work_.interruption_level = notifications::InterruptionLevel::passive;
        };
        const bool known = !conv.empty();
        const bool blocked = known && isBlockedChat(store(), conv);
        // A letter refused for its conversation is not marked as shown.
        const bool claimed = !blocked && claimMid(store(), m);
        const bool held = !blocked && isHeldMid(store(), m);
        const bool muted = known && isMutedChat(store(), conv);
        switch (decideFace(blocked, claimed, held, muted, silent)) {
            case Face::blocked:
                ctx_.diary("blocked conv=" + conv10(conv) + " \xE2\x80\x94 no banner");
                out = quietFace(ctx_);
                break;
            case Face::repeat:
                ctx_.diary("repeat mid=" + mid8(m) + " shown=" + (claimed ? "false" : "true") +
                           " held=" + (held ? "true" : "false") + " \xE2\x80\x94 quiet, same face");
                quieten();
                out = fillBlankWords(ctx_, person(conv, glyph));
                break;
            case Face::muted:
                ctx_.diary("quiet conv=" + conv10(conv) +
                           " \xE2\x80\x94 passive, no banner, no sound, no badge");
                quieten();
                out = fillBlankWords(ctx_, person(conv, glyph));
                break;
            case Face::counted:
                promoteShareChat(store(), conv);
                if (const auto total = bumpUnread(ctx_, conv)) {
                    work_.badge = *total;
                    ctx_.diary("badge conv=" + conv10(conv) + " total=" + std::to_string(*total) +
                               " src=nse");
                }
                out = fillBlankWords(ctx_, person(conv, glyph));
                break;
            case Face::shown:
                out = fillBlankWords(ctx_, person(conv, glyph));
                break;
        }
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
