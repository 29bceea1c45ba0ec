#include <future>
#include <thread>

#include "ZavronaNSE/service/content_filter.h"
#include "ZavronaNSE/service/notification_service.h"
#include "ZavronaNSE/service/room_call.h"
#include "nse_fixture.h"
#include "platform/store/item_store.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace zv::nse::test {
namespace {

using notifications::InterruptionLevel;

const std::string Z2 = std::string(kZwsp) + std::string(kZwsp);
const std::string kEnv = text::base64_encode(text::as_bytes("sealed envelope"));

// Pushes through one service instance each, in one process.
struct Pushes : NseEnv {
    Pushes() = default;
    explicit Pushes(std::shared_ptr<store::ItemStore> store) : NseEnv(shrunk(), std::move(store)) {}
    explicit Pushes(std::shared_ptr<http::Client> http)
        : NseEnv(shrunk(), nullptr, std::move(http)) {}
    int n = 0;
    std::vector<Content> handed;

    Content push(Json userInfo = Json::object(), Content base = {}) {
        NotificationService svc(*ctx);
        return pushWith(svc, std::move(userInfo), std::move(base));
    }
    Content pushWith(NotificationService& svc, Json userInfo, Content base = {}) {
        handed.clear();
        base.user_info = std::move(userInfo);
        svc.didReceiveNotificationRequest({"req-" + std::to_string(++n), base},
                                          [&](const Content& c) { handed.push_back(c); });
        EXPECT_EQ(handed.size(), 1u);
        return handed.empty() ? Content{} : handed[0];
    }
    void letter(std::string text, std::string mid = "mid-0001-aaaa", std::string pipe = "conv",
                std::string name = "@Anna") {
        PipeLetter p;
        p.pipe = std::move(pipe);
        p.fields = {mid, std::move(text), std::move(name), "", "", "", "", "tag"};
        box->pipe = p;
    }
    bool quiet(const Content& c) const { return c.thread == kQuietThread; }
    // The entry `nseInbox` holds for the mid.
    Json filed(std::string_view mid) {
        if (auto inbox = json::parse(item(shared::items::kNseInbox)); inbox && inbox->is_array())
            for (const auto& e : *inbox)
                if (e.value("m", "") == mid) return e;
        return nullptr;
    }
};

Json withEnv() {
    return {{"env", kEnv}, {"at", 1769847000}, {"mid", "mid-0001-aaaa"}};
}

TEST(PushRoad, WithoutAnEnvelopeTheMailboxDecides) {
    struct Case {
        Json ui;
        std::string reason;
    } cases[] = {
        {Json::object(), "no envelope in the push"},
        {{{"env", "not*base64"}}, "envelope failed base64 len=10"},
        {{{"env", kEnv}}, "no pipe secret matched: secrets=3 envelope=15B"},
        {{{"env", text::base64_encode(std::vector<std::uint8_t>(9000, 1))}},
         "envelope too long to try: envelope=9000B"},
    };
    for (const auto& c : cases) {
        Pushes p;
        p.letter("never opened");  // an opener that would answer must not be asked
        if (c.reason.rfind("no pipe", 0) == 0) p.box->pipe.reset();
        auto out = p.push(c.ui);
        EXPECT_TRUE(p.logged("LETTER NOT STORED: " + c.reason)) << c.reason;
        EXPECT_EQ(out.title, "Zavrona");
        EXPECT_EQ(out.body, "New message");
        EXPECT_EQ(out.category, "MESSAGE");
        EXPECT_EQ(p.box->jobs(), (std::vector<std::string>{"box", "outgoing", "sweep"}))
            << "the road's walk, then outgoing and sweep";
    }
    Pushes p;
    p.push({{"from", "conv-x"}});
    EXPECT_EQ(p.events().front(), "wake: env=0 at=0");
    // Kept as the messenger has it: a push without a letter counts for its sender.
    EXPECT_EQ(p.item(items::kUnreadCounts), R"({"conv-x":1})");

    // The wake line goes to the live report, the push's mid to the receipts.
    auto http = std::make_shared<http::FakeClient>([](const http::Request&) {
        return http::Result{http::Error::none, 200, {}};
    });
    Pushes r(http);
    r.set(shared::items::kDiagId, "dg-1");
    r.set(shared::items::kWakeBases, R"(["https://relay.test"])");
    r.set(shared::items::kWakeOwnToken, "tok");
    r.push({{"mid", "mid-heard"}});
    ASSERT_TRUE(zv::test::eventually([&] { return http->requests().size() >= 2; }));
    std::map<std::string, Json> bodies;
    for (const auto& q : http->requests())
        bodies[q.url] = *json::parse(std::string(q.body.begin(), q.body.end()));
    EXPECT_TRUE(bodies["https://relay.test/diag-put"]["lines"][0].get<std::string>().ends_with(
        " wake: env=0 at=0"));
    EXPECT_EQ(bodies["https://relay.test/heard"]["mids"], Json::array({"mid-heard"}));
}

TEST(PushRoad, MessageBannerCountsOnceAndRepeatsQuietly) {
    Pushes p;
    p.letter("hello there");
    auto first = p.push(withEnv());
    EXPECT_EQ(first.title, "Anna");
    EXPECT_EQ(first.body, "hello there");
    EXPECT_EQ(first.badge, 1);
    EXPECT_EQ(first.sound, "default");
    EXPECT_EQ(first.thread, p.alias("conv"));
    EXPECT_EQ(first.user_info["chat"], p.alias("conv"));
    EXPECT_EQ(first.user_info["mid"], "mid-0001-aaaa");
    EXPECT_FALSE(first.user_info.contains("from"));
    EXPECT_TRUE(first.communication);
    EXPECT_EQ(p.item(items::kUnreadCounts), R"({"conv":1})");
    EXPECT_TRUE(p.logged("banner shown mid=mid-0001 quiet=false"));
    EXPECT_EQ(p.box->jobs(), (std::vector<std::string>{"box", "outgoing", "cargo", "sweep"}));
    EXPECT_EQ(p.filed("mid-0001-aaaa").value("au", ""), "tag");

    auto second = p.push(withEnv());
    EXPECT_TRUE(
        p.logged("repeat mid=mid-0001 shown=true held=false \xE2\x80\x94 quiet, same face"));
    EXPECT_EQ(second.interruption_level, InterruptionLevel::passive);
    EXPECT_FALSE(second.sound);
    EXPECT_FALSE(second.badge);
    EXPECT_EQ(p.item(items::kUnreadCounts), R"({"conv":1})");
}

TEST(PushRoad, HeldMutedAndBlocked) {
    {
        Pushes p;
        p.set("heldMids", R"(["mid-0001-aaaa"])");
        p.letter("held text");
        auto out = p.push(withEnv());
        EXPECT_EQ(out.interruption_level, InterruptionLevel::passive);
        EXPECT_TRUE(
            p.logged("repeat mid=mid-0001 shown=false held=true \xE2\x80\x94 quiet, same face"));
    }
    {
        Pushes p;
        p.set("mutedChats", R"(["conv"])");
        p.letter("muted text");
        auto out = p.push(withEnv());
        EXPECT_EQ(out.interruption_level, InterruptionLevel::passive);
        EXPECT_FALSE(out.sound);
        EXPECT_FALSE(out.badge);
        EXPECT_EQ(p.item(items::kUnreadCounts), "<none>");
        EXPECT_TRUE(
            p.logged("quiet conv=conv \xE2\x80\x94 passive, no banner, no sound, no badge"));
    }
    // Blocked by the conversation's own id, or by the one its pipe is an alias of.
    for (std::string blocked : {"pipe-1", "conv-9"}) {
        Pushes p;
        if (blocked == "conv-9") p.set(shared::items::kNsePipeAlias, R"({"pipe-1":"conv-9"})");
        p.set("blockedChats", Json::array({blocked}).dump());
        p.letter("blocked text", "mid-0001-aaaa", "pipe-1");
        auto out = p.push(withEnv());
        EXPECT_TRUE(p.quiet(out));
        EXPECT_TRUE(p.logged("blocked conv=" + blocked + " \xE2\x80\x94 refused at the envelope"));
        EXPECT_TRUE(p.box->jobs().empty());
    }
    // From the mailbox: no banner, but the jobs still run.
    Pushes p;
    p.set("barredPeers", R"(["conv-b"])");
    p.box->boxLetter = BoxBanner{"conv-b", "mid-box-1", "hi", "Bo", ""};
    auto out = p.push();
    EXPECT_TRUE(p.quiet(out));
    EXPECT_TRUE(p.logged("blocked conv=conv-b \xE2\x80\x94 no banner"));
    EXPECT_EQ(p.box->jobs(), (std::vector<std::string>{"box", "outgoing", "cargo", "sweep"}));
}

TEST(PushRoad, AccountRestoreCalls) {
    Pushes p;
    p.set(shared::items::kShareChats, R"([{"name":"peer7","title":"Vera"}])");
    p.letter("{\"loud\":1,\"x\":2}", "mid-keep-0001", "keep:peer7#part2");
    auto loud = p.push(withEnv());
    EXPECT_EQ(loud.title, "Vera");
    EXPECT_EQ(
        loud.body,
        "Is restoring their account: open Zavrona to give back the part of their copy you keep");
    EXPECT_EQ(loud.thread, p.alias("peer7"));
    EXPECT_EQ(loud.user_info["chat"], p.alias("peer7"));
    EXPECT_TRUE(p.logged("keep call banner mid=mid-keep"));
    EXPECT_TRUE(p.box->jobs().empty());

    p.letter("{\"loud\":0}", "mid-keep-0002", "keep:peer7");
    EXPECT_TRUE(p.quiet(p.push(withEnv())));
    EXPECT_TRUE(p.logged("keep call quiet mid=mid-keep"));
}

TEST(PushRoad, RingLetters) {
    struct Case {
        std::string word;
        const char* bodyStart;  // nullptr: stashed silently
    } cases[] = {
        {R"({"b":1,"s":"seed-1","v":true})", "\xF0\x9F\x93\xB9 Incoming video call"},
        {R"({"b":1,"s":"seed-1"})", "\xF0\x9F\x93\x9E Incoming call"},
        {R"({"b":2,"s":"seed-1"})", nullptr},
        {R"({"b":1,"s":""})", nullptr},
        {"not json", nullptr},
        {R"({"b":1,"s":"known"})", nullptr},
    };
    for (const auto& c : cases) {
        Pushes p;
        setCallSeedState(*p.ctx, "known", "rang");
        p.letter(Z2 + "RG:" + c.word);
        auto out = p.push(withEnv());
        if (!c.bodyStart) {
            EXPECT_TRUE(p.quiet(out)) << c.word;
            EXPECT_TRUE(p.logged("ring letter stashed silently mid=mid-0001")) << c.word;
            continue;
        }
        EXPECT_EQ(out.body.rfind(c.bodyStart, 0), 0u) << out.body;
        EXPECT_EQ(out.title, "Anna");
        EXPECT_EQ(out.user_info["call_token"], out.thread);
        EXPECT_FALSE(out.user_info.contains("chat"));
        EXPECT_TRUE(p.logged("bell banner mid=mid-0001 seed=seed-1"));
    }
    // Sender names hidden: the bell does not name the caller either.
    Pushes p;
    p.set(items::kNotifSender, std::string("\0", 1));
    p.letter(Z2 + "RG:" + R"({"b":1,"s":"s2"})");
    EXPECT_EQ(p.push(withEnv()).title, "Zavrona");
}

TEST(PushRoad, RendezvousLettersShowEveryTimeAndAreStoredOnce) {
    Pushes p;
    p.box->rdv = RendezvousLetter{
        "rdv-mid-0001", "hi from afar", "@\xF0\x9F\x98\x80 Lia", "", "head", "peer", "cf"};
    p.letter("a conversation letter that must not be reached");
    for (int i = 0; i < 2; ++i) {
        auto out = p.push(withEnv());
        EXPECT_EQ(out.title, "Lia");
        EXPECT_EQ(out.body, "hi from afar");
        EXPECT_TRUE(p.logged("rdv-letter: stored and shown mid=rdv-mid-"));
    }
    EXPECT_EQ(json::parse(p.item(shared::items::kNseInbox))->size(), 1u);
    EXPECT_TRUE(p.box->jobs().empty());

    p.set(items::kNotifSender, std::string("\0", 1));
    p.set(items::kNotifPreview, std::string("\0", 1));
    auto hidden = p.push(withEnv());
    EXPECT_EQ(hidden.title, "Zavrona");
    EXPECT_EQ(hidden.body, "New message");
}

TEST(PushRoad, ShelfLettersAndTheirPreferences) {
    Pushes p;
    p.box->shelf = ShelfLetter{"seat9", "Book club", "shelf-mid-1", "page 3", "@Max"};
    p.set("blockedChats", R"(["seat9"])");  // never consulted for a shelf
    Content base;
    base.badge = 4;
    auto out = p.push(withEnv(), base);
    EXPECT_EQ(out.title, "Max");
    EXPECT_EQ(out.subtitle, "Book club");
    EXPECT_EQ(out.thread, "seat:seat9");
    EXPECT_EQ(out.user_info["seat"], "seat9");
    EXPECT_FALSE(out.badge);
    EXPECT_TRUE(p.logged("shelf banner seat=seat9 mid=shelf-mi"));

    p.set(items::kNotifPreview, std::string("\0", 1));
    EXPECT_EQ(p.push(withEnv()).body, "New message");
    p.box->shelf->text = std::string(kZwsp) + "word";
    EXPECT_TRUE(p.quiet(p.push(withEnv())));
}

TEST(PushRoad, LongTextsAreJudgedByWhatTheySay) {
    const std::string ref = std::string(kInvisibleSeparator) + R"(LB:{"r":"b1","k":"a2V5"})";
    {
        Pushes p;
        p.box->blobs[ref] = "a long plain text";
        p.letter(ref);
        auto out = p.push(withEnv());
        EXPECT_EQ(out.body, "a long plain text");
        EXPECT_EQ(out.badge, 1);
        EXPECT_EQ(p.filed("mid-0001-aaaa").value("t", ""), "a long plain text");
    }
    // Not fetched: the reference stays the text, and it counts as silent.
    Pushes p;
    p.letter(ref);
    auto out = p.push(withEnv());
    EXPECT_FALSE(out.badge);
    EXPECT_TRUE(p.logged("banner shown mid=mid-0001 quiet=true"));
}

TEST(PushRoad, ServiceWords) {
    {  // a deletion takes off that conversation's notice and goes out quiet
        Pushes p;
        Content old;
        old.user_info = {{"mid", "m-old"}, {"chat", p.alias("conv")}};
        p.center->add({"old-notice", old});
        p.letter(Z2 + "DL:mid:m-old");
        EXPECT_TRUE(p.quiet(p.push(withEnv())));
        EXPECT_TRUE(p.center->delivered().empty() ||
                    p.center->delivered()[0].identifier != "old-notice");
    }
    {  // a group signal deletes in the group's conversation
        Pushes p;
        Content old;
        old.user_info = {{"mid", "m-g"}, {"chat", p.alias("grp:g1")}};
        p.center->add({"group-notice", old});
        p.letter(Z2 + "GR:" + Json{{"t", "sig"}, {"g", "g1"}, {"tx", Z2 + "DL:m-g"}}.dump());
        EXPECT_TRUE(p.quiet(p.push(withEnv())));
        EXPECT_TRUE(p.logged("group word stashed silently mid=mid-0001"));
        EXPECT_TRUE(p.logged("deletion took notices off n=1 mid=m-g"));
    }
    {  // a room word shows under the room's title and conversation
        Pushes p;
        p.letter(
            Z2 + "GR:" +
            Json{{"t", "say"}, {"g", "g1"}, {"ti", "Hikers"}, {"n", "Bo"}, {"tx", "up!"}}.dump());
        auto out = p.push(withEnv());
        EXPECT_EQ(out.title, "Hikers");
        EXPECT_EQ(out.body, "Bo: up!");
        EXPECT_EQ(out.user_info["chat"], p.alias("grp:g1"));
        EXPECT_EQ(p.item(items::kUnreadCounts), R"({"grp:g1":1})");
    }
    {  // chess: a move is stashed, an invitation shows with its game
        Pushes p;
        p.letter(chessText(ZVChessLetter::Kind::move));
        EXPECT_TRUE(p.quiet(p.push(withEnv())));
        EXPECT_TRUE(p.logged("chess step stashed silently mid=mid-0001"));
        p.letter(chessText(ZVChessLetter::Kind::invite), "mid-0002");
        auto out = p.push(withEnv());
        EXPECT_EQ(out.user_info["game"], kGame);
        EXPECT_FALSE(out.user_info.contains("game_end"));
        // The end of a game shows, but as a word past the invite it counts
        // nothing, again and again.
        for (const char* mid : {"mid-0003", "mid-0004"}) {
            p.letter(chessText(ZVChessLetter::Kind::resign, true), mid);
            auto end = p.push(withEnv());
            EXPECT_EQ(end.user_info["game_end"], 1);
            EXPECT_NE(end.thread, kQuietThread);
            EXPECT_FALSE(end.badge);
        }
        EXPECT_EQ(p.item(items::kUnreadCounts), R"({"conv":1})");
    }
    {  // a missed call
        Pushes p;
        p.letter(Z2 + "MC:" + R"({"s":"call-1"})");
        auto out = p.push(withEnv());
        EXPECT_EQ(out.category, "MISSED_CALL");
        EXPECT_EQ(out.badge, 1);
        EXPECT_TRUE(p.box->jobs().empty());
    }
    {  // another device of the same owner
        Pushes p;
        p.letter("sent elsewhere");
        p.box->pipe->own = true;
        EXPECT_TRUE(p.quiet(p.push(withEnv())));
        EXPECT_EQ(p.filed("mid-0001-aaaa").value("own", ""), "1");
        EXPECT_FALSE(p.filed("mid-0001-aaaa").contains("au"));
    }
}

TEST(PushRoad, BrokenUserInfoStillGivesOneContent) {
    Pushes p;
    Content base;
    base.title = "raw";
    base.body = "push";
    NotificationService svc(*p.ctx);
    host::PushRequest r{"req", base};
    r.content.user_info = Json::array({1, 2});
    svc.didReceiveNotificationRequest(r, [&](const Content& c) { p.handed.push_back(c); });
    ASSERT_EQ(p.handed.size(), 1u);
    EXPECT_EQ(p.handed[0].title, "raw");
    EXPECT_TRUE(p.logged("LETTER NOT STORED: no envelope in the push"));
}

// Two notification processes, each with its own view of the store, count
// letters of one conversation at the same time: no count is lost.
TEST(PushRoad, TwoProcessesCountEveryLetter) {
    zv::test::TempDir dir;
    std::vector<std::unique_ptr<Pushes>> processes;
    for (int i = 0; i < 2; ++i)
        processes.push_back(
            std::make_unique<Pushes>(std::make_shared<store::FileItemStore>(dir.path, "group")));
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            auto& p = *processes[i];
            for (int k = 0; k < kEach; ++k) {
                p.letter("letter", "mid-" + std::to_string(i) + "-" + std::to_string(k));
                p.push(withEnv());
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(processes[0]->item(items::kUnreadCounts),
              "{\"conv\":" + std::to_string(2 * kEach) + "}");
}

// The platform's expiry comes while the road waits for the relays: the best
// content so far goes out at once, and the road's own hand-over is refused.
TEST(PushRoad, ExpiryDuringABlockingRelayCall) {
    Pushes p;
    NotificationService svc(*p.ctx);
    std::promise<void> inWalk, expired;
    auto expiredDone = expired.get_future().share();
    p.box->onJob = [&](const char* job) {
        if (std::string(job) != "box") return;
        inWalk.set_value();
        expiredDone.wait();
        p.box->onJob = nullptr;
    };
    Content base;
    base.body = "original";
    std::thread road([&] { p.pushWith(svc, Json::object(), base); });
    inWalk.get_future().wait();
    svc.serviceExtensionTimeWillExpire();
    expired.set_value();
    road.join();
    EXPECT_TRUE(p.logged("expired: ready=0"));
    EXPECT_TRUE(p.logged("hand-over refused: already delivered"));
    ASSERT_EQ(p.handed.size(), 1u);
    EXPECT_EQ(p.handed[0].title, "Zavrona");
    EXPECT_EQ(p.handed[0].body, "original");
    EXPECT_EQ(p.handed[0].category, "MESSAGE");
}

// The in-process host: its timer calls the expiry while the road's walk
// blocks; the one content goes out then, and the push still ends cleanly.
TEST(PushRoad, TheHostsTimerExpiresABlockedPush) {
    Pushes p;
    std::promise<void> release;
    auto released = release.get_future().share();
    p.box->onJob = [&](const char* job) {
        if (std::string(job) == "box") released.wait();
    };
    NotificationService svc(*p.ctx);
    Content base;
    base.body = "raw push";
    std::thread releaser([&] {
        while (!p.logged("expired: ready=0"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.set_value();
    });
    int lines = 0;
    auto report = host::run_push(
        svc, {"host-1", base},
        {std::chrono::milliseconds(20), std::chrono::milliseconds(0), std::chrono::seconds(20)},
        p.outstanding, [&](const Content&) { ++lines; });
    releaser.join();
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(report.expired);
    EXPECT_TRUE(report.returned);
    EXPECT_EQ(host::exit_code(report), host::kExitHandedBack);
    EXPECT_EQ(report.content->body, "raw push");
    EXPECT_TRUE(p.logged("hand-over refused: already delivered"));
}

// Whatever moment the expiry picks, one content goes out, and for a muted
// conversation it is never the loud banner.
TEST(PushRoad, ExpiryRacingTheTailNeverHandsOverALoudBanner) {
    for (int round = 0; round < 30; ++round) {
        Pushes p;
        p.set("mutedChats", R"(["conv"])");
        p.letter("quiet please");
        NotificationService svc(*p.ctx);
        std::vector<Content> handed;
        std::mutex mu;
        auto sink = [&](const Content& c) {
            std::lock_guard lock(mu);
            handed.push_back(c);
        };
        Content base;
        base.user_info = withEnv();
        std::thread road([&] { svc.didReceiveNotificationRequest({"r", base}, sink); });
        std::thread expiry([&] {
            for (int i = 0; i < round * 5; ++i) std::this_thread::yield();
            svc.expire();
        });
        road.join();
        expiry.join();
        ASSERT_EQ(handed.size(), 1u);
        if (handed[0].body == "quiet please") {
            EXPECT_FALSE(handed[0].sound) << round;
        }
    }
}

}  // namespace
}  // namespace zv::nse::test
