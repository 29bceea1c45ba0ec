#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "service/notice_state.h"
#include "service/nse_context.h"
#include "shared/items.h"
#include "text/json.h"
#include "text/text.h"

namespace zv::nse::test {

using json::Json;

// The box services in memory: openers answer what the test queued, marks
// and lists read the store as the real ones do.
class FakeBox final : public BoxServices {
  public:
    explicit FakeBox(shared::Context& ctx) : ctx_(ctx) {}

    std::optional<RendezvousLetter> rdv;
    std::optional<PipeLetter> pipe;
    std::optional<ShelfLetter> shelf;
    std::optional<BoxLetter> boxLetter;
    std::size_t secrets = 3;
    std::map<std::string, std::string> blobs;    // reference -> text
    std::map<std::string, std::string> aliases;  // pipe -> conversation
    std::map<std::string, std::string> titles;   // conversation -> chat title
    // Runs inside the road's mailbox walk and each follow-up job.
    std::function<void(const char* job)> onJob;

    std::vector<std::string> calls;
    std::vector<OverlayLetter> overlays;
    std::vector<RendezvousLetter> inbox;
    std::vector<std::string> heard, diag;

    std::optional<RendezvousLetter> openRendezvousLetter(std::span<const std::uint8_t>,
                                                         std::int64_t) override {
        return rdv;
    }
    std::optional<PipeLetter> openPipeLetter(std::span<const std::uint8_t>, std::int64_t) override {
        return pipe;
    }
    std::optional<ShelfLetter> openShelfLetter(std::span<const std::uint8_t>,
                                               std::int64_t) override {
        return shelf;
    }
    std::size_t pipeSecretCount() override { return secrets; }
    std::optional<std::string> fetchBlob(std::string_view reference) override {
        auto it = blobs.find(std::string(reference));
        if (it == blobs.end()) return std::nullopt;
        return it->second;
    }
    void appendInbox(const RendezvousLetter& letter) override {
        for (const auto& e : inbox)
            if (e.mid == letter.mid) return;
        inbox.push_back(letter);
    }
    std::int64_t pushSentAt(const Json& ui) override {
        if (auto s = json::integer_member(ui, "sat")) return *s;
        return json::integer_member(ui, "at").value_or(0);
    }
    void diagRecord(std::string_view text) override { diag.emplace_back(text); }
    void postHeard(std::string_view mid) override { heard.emplace_back(mid); }

    std::optional<BoxLetter> walkBox(clock::WallTime) override {
        record("box");
        return std::exchange(boxLetter, std::nullopt);
    }
    void sendOutgoing(clock::WallTime) override { record("outgoing"); }
    void fetchCargo(std::string_view, std::string_view, clock::WallTime, clock::WallTime) override {
        record("cargo");
    }
    void sweepShownMarks() override { record("sweep"); }

    bool claimMid(std::string_view mid) override {
        std::string m(mid.substr(0, 4) == "mid:" ? mid.substr(4) : mid);
        if (m.empty()) return true;
        std::lock_guard lock(mu_);
        return shown_.insert(m).second;
    }
    bool isHeldMid(std::string_view mid) override { return listed("heldMids", mid); }
    bool isMutedChat(std::string_view conv) override {
        return !conv.empty() && (listed("mutedChats", conv) || listed("archivedCold", conv));
    }
    void promoteShareChat(std::string_view conv) override {
        calls.push_back("promote:" + std::string(conv));
    }
    std::string nseResolveAlias(std::string_view conv) override {
        return conv.empty() ? std::string() : "a:" + std::string(conv);
    }

    std::optional<std::string> letterPreview(std::string_view text, bool) override {
        for (std::string_view lead : {kZwsp, kInvisibleSeparator, kInvisiblePlus})
            if (text.substr(0, lead.size()) == lead) return std::nullopt;
        if (text.empty()) return "New message";
        if (auto chess = decodeChessLetter(text)) return "Chess: " + chess->kind;
        return std::string(text);
    }
    // "♟ kind game [end]" stands in for a chess letter.
    std::optional<ChessLetter> decodeChessLetter(std::string_view text) override {
        const std::string_view lead = "\xE2\x99\x9F ";
        if (text.substr(0, lead.size()) != lead) return std::nullopt;
        std::string rest(text.substr(lead.size()));
        ChessLetter c;
        auto sp = rest.find(' ');
        c.kind = rest.substr(0, sp);
        if (sp != std::string::npos) c.game = rest.substr(sp + 1);
        if (c.game.size() > 4 && c.game.substr(c.game.size() - 4) == " end") {
            c.game.resize(c.game.size() - 4);
            c.hasEnd = true;
        }
        return c;
    }
    bool chessShowsBanner(const ChessLetter& c) override { return c.kind == "invite" || c.hasEnd; }
    bool chessIsPastInvite(const ChessLetter& c) override { return c.kind != "invite"; }
    std::string dropLeadingEmoji(std::string_view t) override {
        auto first = text::firstCharacter(t);
        if (!first || !text::isEmojiCharacter(*first)) return std::string(t);
        return text::trim_whitespace(t.substr(first->size()));
    }

    std::string loadPipeAliases(std::string_view pipe) override {
        auto it = aliases.find(std::string(pipe));
        return it == aliases.end() ? std::string(pipe) : it->second;
    }
    void pipeAlias(std::string_view pipe, std::string_view, std::string_view,
                   std::string_view) override {
        calls.push_back("pipeAlias:" + std::string(pipe));
    }
    std::optional<std::string> chatTitle(std::string_view conv) override {
        auto it = titles.find(std::string(conv));
        if (it == titles.end()) return std::nullopt;
        return it->second;
    }
    std::string letterTitle(std::string_view conv, std::string_view sender) override {
        if (auto t = chatTitle(conv)) return *t;
        std::string s(sender.substr(0, 1) == "@" ? sender.substr(1) : sender);
        if (!s.empty()) return dropLeadingEmoji(s);
        return conv.empty() ? "Zavrona" : "Contact";
    }
    Content senderPerson(const Content& c, std::string_view chat, std::string_view,
                         std::optional<std::string_view> id) override {
        Content out = c;
        notifications::Communication com;
        com.conversation_identifier = id ? std::string(*id) : nseResolveAlias(chat);
        com.sender_name = c.title;
        out.communication = com;
        return out;
    }
    void writeChatListOverlay(const OverlayLetter& letter) override { overlays.push_back(letter); }

    std::vector<std::string> jobs() const {
        std::lock_guard lock(mu_);
        return jobs_;
    }

  private:
    void record(const char* job) {
        {
            std::lock_guard lock(mu_);
            jobs_.emplace_back(job);
        }
        if (onJob) onJob(job);
    }
    bool listed(std::string_view item, std::string_view value) {
        auto bytes = shared::sharedItem(ctx_, item);
        if (!bytes) return false;
        auto v = json::parse(*bytes);
        auto list = v ? json::string_array(*v) : std::nullopt;
        if (!list) return false;
        std::string m(value.substr(0, 4) == "mid:" ? value.substr(4) : value);
        for (const auto& e : *list)
            if (e == m) return true;
        return false;
    }

    shared::Context& ctx_;
    mutable std::mutex mu_;
    std::set<std::string> shown_;
    std::vector<std::string> jobs_;
};

// A notification service over fakes: the shared layer's test context, a
// centre and intents in memory, a fake meter, the fake box and a diary kept
// in memory. The quiet face removes itself at once.
struct NseEnv {
    shared::test::Env env;
    std::unique_ptr<shared::Context> sharedCtx;
    std::shared_ptr<notifications::MemoryNotificationCenter> center =
        std::make_shared<notifications::MemoryNotificationCenter>();
    std::shared_ptr<intents::FakeIntentHost> intents = std::make_shared<intents::FakeIntentHost>();
    footprint::FakeMeter meter{{3}};
    host::Outstanding outstanding;
    std::unique_ptr<FakeBox> box;
    std::unique_ptr<NseContext> ctx;
    mutable std::mutex diaryMu;
    std::vector<std::string> lines;

    explicit NseEnv(Timings t = shrunk()) {
        sharedCtx = std::make_unique<shared::Context>(env.parts(shared::ExtensionKind::nse));
        box = std::make_unique<FakeBox>(*sharedCtx);
        NseParts p;
        p.shared = sharedCtx.get();
        p.center = center;
        p.intents = intents;
        p.meter = &meter;
        p.box = box.get();
        p.outstanding = &outstanding;
        p.diarySink = [this](std::string_view line) {
            std::lock_guard lock(diaryMu);
            lines.emplace_back(line);
        };
        p.timings = t;
        ctx = std::make_unique<NseContext>(std::move(p));
    }
    ~NseEnv() {
        outstanding.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }

    static Timings shrunk() {
        Timings t;
        t.quietRemoval = Millis(0);
        return t;
    }

    void set(std::string_view item, std::string_view value) {
        shared::setSharedItem(*sharedCtx, item, value);
    }
    std::string item(std::string_view name) {
        return shared::sharedText(*sharedCtx, name).value_or("<none>");
    }
    // Diary lines without their "t=HH:mm:ss " head.
    std::vector<std::string> events() const {
        std::lock_guard lock(diaryMu);
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.size() > 11 ? l.substr(11) : l);
        return out;
    }
    bool logged(std::string_view event) const {
        for (const auto& e : events())
            if (e == event) return true;
        return false;
    }
    bool loggedPrefix(std::string_view prefix) const {
        for (const auto& e : events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace zv::nse::test
