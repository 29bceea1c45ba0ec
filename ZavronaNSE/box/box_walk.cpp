#include "box_walk.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "container.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"
#include "previews.h"
#include "records.h"
#include "services.h"
#include "shared/items.h"
#include "shared/letters/letter_open.h"
#include "shared/relay/relay_call.h"

namespace zv::nse {
namespace {

using json::Json;

constexpr std::chrono::milliseconds kFetchTimeout{60'000};
// The sealed blobs' associated data: "zv-media" and one zero byte.
constexpr std::uint8_t kBlobAadBytes[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};
constexpr std::span<const std::uint8_t> kBlobAad(kBlobAadBytes);
constexpr std::chrono::milliseconds kMinWait{500};
constexpr std::chrono::milliseconds kMaxWait{3'000};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

std::chrono::milliseconds left_until(const shared::Context& ctx, clock::WallTime deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ctx.clock().wall());
}

std::chrono::milliseconds page_wait(const shared::Context& ctx, clock::WallTime deadline) {
    return std::clamp(left_until(ctx, deadline), kMinWait, kMaxWait);
}

// "rdv:" and base64url without padding.
std::optional<Bytes> rendezvous_id(std::string_view rest) {
    std::string s(rest);
    std::replace(s.begin(), s.end(), '-', '+');
    std::replace(s.begin(), s.end(), '_', '/');
    while (s.size() % 4 != 0) s.push_back('=');
    return text::base64_decode(s);
}

struct Tag {
    std::string conv;
    std::string sub;
    const SecretBytes* secret;
    std::string pipe;  // the pipe name, or the rendezvous name
    bool rendezvous;
};

class Walk {
  public:
    Walk(shared::Context& ctx, clock::WallTime deadline, BoxWalkStats& stats)
        : ctx_(ctx),
          deadline_(deadline),
          stats_(stats),
          keys_(letters::processRatchetMemo()),
          author_(letters::myAuthorKey(
              [&ctx](std::string_view n) { return shared::sharedItem(ctx, n); })) {}

    std::optional<BoxBanner> run();

  private:
    bool build_tags(const std::string& own_address);
    // False when the walk must stop (refused page or deadline).
    bool ask_page(const std::string& url, std::size_t from, std::size_t to);
    bool handle(const Json& box_letter);
    void ordinary(const Tag& tag, const Bytes& letter, std::int64_t seal_time);
    void rendezvous(const Tag& tag, const Bytes& letter);
    std::string display_text(const std::string& text);
    bool out_of_time() const { return ctx_.clock().wall() >= deadline_; }
    void stop_for_deadline() {
        stats_.deadline_reached = true;
        nseLog(ctx_, "box: deadline \xE2\x80\x94 walk stopped");
    }

    shared::Context& ctx_;
    clock::WallTime deadline_;
    BoxWalkStats& stats_;
    WalkKeys keys_;
    std::optional<letters::SecretKey32> author_;
    PipeSecretMap pipes_;
    std::vector<Tag> tags_;
    std::map<std::string, std::size_t, std::less<>> by_conv_;
    std::optional<BoxBanner> banner_;
};

std::optional<BoxBanner> Walk::run() {
    const auto base = shared::sharedText(ctx_, shared::items::kWakeBase);
    const auto own = shared::sharedText(ctx_, shared::items::kWakeMyAddr);
    if (!base || !own || own->empty()) return std::nullopt;
    const std::string url = *base + "/fetch";
    if (!relay::isUrl(url)) return std::nullopt;
    pipes_ = loadPipeSecrets(ctx_);
    if (pipes_.empty() || !build_tags(*own)) return std::nullopt;

    bool go_on = true;
    for (std::size_t from = 0; go_on && from < tags_.size(); from += kPagePairs) {
        if (out_of_time()) {
            stop_for_deadline();
            break;
        }
        const std::size_t to = std::min(tags_.size(), from + kPagePairs);
        go_on = ask_page(url, from, to);
        if (!go_on && !stats_.deadline_reached) return banner_;  // refused: no summary
    }
    if (stats_.collected >= 1) nseLog(ctx_, "box: collected " + std::to_string(stats_.collected));
    return banner_;
}

bool Walk::build_tags(const std::string& own_address) {
    const std::int64_t d = clock::day_number(ctx_.clock().wall());
    for (const auto& [name, secret] : pipes_) {
        const bool rdv = name.starts_with(kRendezvousPrefix);
        std::optional<Bytes> id;
        std::string pipe = name;
        if (rdv) {
            id = rendezvous_id(std::string_view(name).substr(kRendezvousPrefix.size()));
            if (!id) continue;
            pipe = name.substr(kRendezvousPrefix.size());
        } else if (isBlockedChat(ctx_, name) || isBlockedChat(ctx_, loadPipeAliases(ctx_, name))) {
            // The conversation the pipe maps to counts as well as the pipe.
            continue;
        }
        for (std::int64_t day = d - 2; day <= d + 1; ++day) {
            std::string conv = rdv ? letters::rendezvousWakeTag(*id, day)
                                   : letters::wakeConvTag(letters::pipeRatchet(secret, day), day);
            std::string sub = letters::wakeSubTag(conv, own_address);
            by_conv_.emplace(conv, tags_.size());
            tags_.push_back(Tag{std::move(conv), std::move(sub), &secret, pipe, rdv});
        }
    }
    return !tags_.empty();
}

bool Walk::ask_page(const std::string& url, std::size_t from, std::size_t to) {
    Json subs = Json::array(), sids = Json::array();
    for (std::size_t i = from; i < to; ++i) {
        subs.push_back(tags_[i].sub);
        sids.push_back(tags_[i].conv);
    }
    const auto body = json::dump(Json{{"subs", subs}, {"sids", sids}});
    if (!body) return false;
    // A page answered in full is asked once more, never a third time.
    for (int request_no = 0; request_no < 2; ++request_no) {
        std::optional<std::vector<Json>> page;
        {
            // The answer's bytes go before its letters are handled.
            http::Request request = http::json_post(url, *body, kFetchTimeout);
            request.max_response_bytes = kFetchAnswerCap;
            ++stats_.requests;
            const auto answer = awaitRelay(ctx_, std::move(request), page_wait(ctx_, deadline_));
            if (answer) page = fetchPageDone(*answer);
        }
        if (!page) {
            nseLog(ctx_, "box: page refused \xE2\x80\x94 walk stopped");
            return false;
        }
        for (const auto& box_letter : *page) {
            if (out_of_time()) {
                stop_for_deadline();
                return false;
            }
            handle(box_letter);
        }
        if (page->size() < kPagePairs) break;
        // A repeat whose letters could not be handled is not asked.
        if (request_no == 0 && out_of_time()) {
            stop_for_deadline();
            return false;
        }
    }
    return true;
}

bool Walk::handle(const Json& box_letter) {
    ++stats_.handled;
    auto letter = readBoxLetter(box_letter);
    if (!letter) return false;
    const auto it = by_conv_.find(letter->conv);
    if (it == by_conv_.end()) return false;
    const auto& envelope = letter->envelope;
    const std::int64_t at = letter->at;
    const Tag& tag = tags_[it->second];
    auto opened = keys_.open(envelope, *tag.secret, at);
    if (!opened.letter) {
        ++stats_.unopened;
        nseLog(ctx_, "box: envelope did not open within a day");
        return false;
    }
    if (opened.late_minutes >= 2)
        nseLog(ctx_, "box: late seal " + std::to_string(opened.late_minutes) + " min");
    const std::int64_t seal_time = at - 60 * opened.late_minutes;
    if (tag.rendezvous)
        rendezvous(tag, *opened.letter);
    else
        ordinary(tag, *opened.letter, seal_time);
    return true;
}

std::string Walk::display_text(const std::string& text) {
    if (!text.starts_with(kHiddenTextPrefix)) return text;
    // The long text may wait only for the time the walk has left.
    const auto wait = std::min(left_until(ctx_, deadline_), kFetchBlobWait);
    if (wait <= std::chrono::milliseconds(0)) return text;
    return fetchBlob(ctx_, text, wait).value_or(text);
}

void Walk::ordinary(const Tag& tag, const Bytes& letter, std::int64_t seal_time) {
    const auto f = letters::splitWakeFields(letter);
    if (f.mid.empty() || f.text.empty()) return;
    const std::string chat = loadPipeAliases(ctx_, tag.pipe);
    const bool own = letters::checkLetterAuthor(
        f.authorTag, author_ ? std::optional<letters::ByteView>(author_->bytes) : std::nullopt,
        *tag.secret, f.mid, f.text);
    if (own) {
        Json entry{{"c", chat}, {"m", f.mid}, {"t", f.text}, {"own", "1"}};
        if (seal_time > 0) entry["at"] = std::to_string(seal_time);
        if (!f.qt.empty()) {
            entry["qt"] = f.qt;
            entry["qm"] = f.qm;
        }
        if (!f.lp.empty()) entry["lp"] = f.lp;
        fileInInbox(ctx_, f.mid, std::move(entry));
        ++stats_.collected;
        return;
    }
    const std::string text = display_text(f.text);
    writeChatListOverlay(
        ctx_, OverlayLetter{chat, f.mid, text, f.sender, static_cast<double>(seal_time), f.glyph,
                            f.qt, f.qm, f.lp, false, f.authorTag});
    ++stats_.collected;
    if (text.starts_with(kChessPrefix))
        if (const auto chess = decodeChessLetter(text);
            chess && chessIsPastInvite(*chess) && !chessShowsBanner(*chess))
            return;
    banner_ = BoxBanner{chat, f.mid, text, f.sender, f.glyph};
}

void Walk::rendezvous(const Tag& tag, const Bytes& letter) {
    if (letter.size() <= kRendezvousHeadBytes + 4) return;
    const letters::ByteView all(letter);
    // A rendezvous letter's fifth field sits where a conversation letter
    // has its quote.
    const auto f = letters::splitWakeFields(all.subspan(kRendezvousHeadBytes));
    if (f.mid.empty() || f.text.empty()) return;
    const std::string text = display_text(f.text);
    appendInbox(ctx_, f.mid, text, f.sender, f.glyph,
                text::base64_encode(all.first(kRendezvousHeadBytes)), tag.pipe, f.qt);
    ++stats_.collected;
    banner_ = BoxBanner{"", f.mid, text, f.sender, f.glyph};
}

}  // namespace

std::optional<BoxLetter> readBoxLetter(const Json& box_letter) {
    auto c = json::string_member(box_letter, "c");
    const Json* e = json::member(box_letter, "e");
    // Base64 of more than 8 KiB is longer than any wake envelope.
    if (!c || e == nullptr || !e->is_string() ||
        e->get_ref<const std::string&>().size() > (kMaxEnvelopeBytes + 2) / 3 * 4)
        return std::nullopt;
    auto envelope = text::base64_decode(e->get_ref<const std::string&>());
    if (!envelope || envelope->size() > kMaxEnvelopeBytes) return std::nullopt;
    const std::int64_t at =
        std::max<std::int64_t>(json::integer_member(box_letter, "at").value_or(0), 0);
    return BoxLetter{std::move(*c), std::move(*envelope), at};
}

struct WalkKeys::Day {
    letters::SecretBytes secret;
    std::int64_t day = 0;
    letters::SecretBytes day_key;
    std::vector<bool> have = std::vector<bool>(1440, false);
    std::vector<std::array<std::uint8_t, 32>> keys =
        std::vector<std::array<std::uint8_t, 32>>(1440);
    ~Day() { crypto::wipe(keys.data(), keys.size() * sizeof(keys[0])); }
};

WalkKeys::WalkKeys(letters::RatchetMemo& memo, std::size_t max_days)
    : memo_(memo), max_days_(max_days) {}
WalkKeys::~WalkKeys() = default;

const std::array<std::uint8_t, 32>& WalkKeys::key(letters::ByteView secret, std::int64_t minute) {
    const std::int64_t day = floor_div(minute, 1440);
    Day* found = nullptr;
    for (auto& d : days_)
        if (d->day == day &&
            std::equal(d->secret.begin(), d->secret.end(), secret.begin(), secret.end())) {
            found = d.get();
            break;
        }
    if (found == nullptr) {
        if (days_.size() >= max_days_) days_.erase(days_.begin());
        auto d = std::make_unique<Day>();
        d->secret.assign(secret.begin(), secret.end());
        d->day = day;
        d->day_key = memo_.dayKey(secret, day);
        found = d.get();
        days_.push_back(std::move(d));
    }
    const auto slot = static_cast<std::size_t>(minute - day * 1440);
    if (!found->have[slot]) {
        found->keys[slot] = letters::pipeKey(found->day_key, minute).bytes;
        found->have[slot] = true;
    }
    return found->keys[slot];
}

letters::OpenedLetter WalkKeys::open(letters::ByteView envelope, letters::ByteView secret,
                                     std::int64_t reference_seconds) {
    const std::int64_t m = floor_div(reference_seconds, 60);
    // The tag alone tells whether a key fits; only the one that does opens.
    auto attempt = [&](std::int64_t e) -> std::optional<Bytes> {
        const auto& k = key(secret, e);
        if (!crypto::chacha_tag_matches(k, envelope, kBlobAad)) return std::nullopt;
        return letters::openBlob(k, envelope);
    };
    for (const std::int64_t e : {m, m - 1, m + 1})
        if (auto letter = attempt(e)) return {std::move(letter), m - e};
    for (std::int64_t i = 2; i <= letters::kLatestMinutes; ++i)
        if (auto letter = attempt(m - i)) return {std::move(letter), i};
    return {};
}

std::optional<BoxBanner> walkBox(shared::Context& ctx, clock::WallTime deadline,
                                 BoxWalkStats* stats) {
    BoxWalkStats own_stats;
    Walk walk(ctx, deadline, stats != nullptr ? *stats : own_stats);
    return walk.run();
}

}  // namespace zv::nse
