#include "ZavronaNSE/box/box_walk.h"

#include <gtest/gtest.h>

#include "ZavronaNSE/box/services.h"
#include "box_fixture.h"
#include "letters_support.h"

namespace zv::nse {
namespace {

using json::Json;
using test::b64;
using test::BoxEnv;
using test::payloadOf;
using test::sealAtMinute;
using test::secretBytes;
using zv::test::FakeRelay;
using zv::test::Fault;
using zv::test::StoredLetter;

using namespace std::chrono_literals;

const std::string kMe = "my-address";
const std::string kMat = "\xE2\x99\x9F ";

struct Walker {
    FakeRelay relay;
    BoxEnv env;
    letters::RatchetMemo memo;
    std::map<std::string, letters::Bytes> secrets;

    explicit Walker(
        std::shared_ptr<store::ItemStore> s = std::make_shared<store::MemoryItemStore>())
        : env(std::move(s)) {
        env.set("wakeBase", relay.base());
        env.set("wakeMyAddr", kMe);
    }
    void pipes(std::map<std::string, letters::Bytes> s) {
        secrets = std::move(s);
        Json j = Json::object();
        for (const auto& [k, v] : secrets) j[k] = b64(v);
        env.set("nsePipeSecrets", j.dump());
    }
    std::int64_t now() { return clock::unix_seconds(env.clock.wall()); }
    std::int64_t today() { return clock::day_number(env.clock.wall()); }
    std::string conv(const std::string& pipe, std::int64_t day) {
        return letters::wakeConvTag(memo.dayKey(secrets.at(pipe), day), day);
    }
    // A letter sealed `late` minutes before the relay stored it at `at`.
    void post(const std::string& pipe, std::initializer_list<std::string_view> fields,
              std::int64_t late = 0, std::optional<std::int64_t> at = std::nullopt) {
        const std::int64_t stored = at.value_or(now());
        const std::int64_t minute = stored / 60 - late;
        const auto env_bytes = sealAtMinute(secrets.at(pipe), minute, payloadOf(fields));
        relay.add_letter(StoredLetter{conv(pipe, minute / 1440), b64(env_bytes), stored, "", ""});
    }
    std::optional<BoxBanner> walk(clock::WallTime deadline, BoxWalkStats* stats = nullptr) {
        return walkBox(env.c(), deadline, stats);
    }
    std::optional<BoxBanner> walk() { return walk(env.clock.wall() + 6s); }
    std::vector<Json> fetches() {
        std::vector<Json> out;
        for (const auto& r : relay.requests("/fetch")) out.push_back(Json::parse(r.body));
        return out;
    }
};

TEST(BoxWalk, AsksTheFourDaysOfEveryPipeInMatchingOrder) {
    Walker w;
    const auto rdv_id = letters::Bytes{0xfb, 0xff, 0xfe};  // base64url "-__-"
    w.pipes(
        {{"alice", secretBytes("a")}, {"bob", secretBytes("b")}, {"rdv:-__-", secretBytes("r")}});
    w.walk();
    const auto f = w.fetches();
    ASSERT_EQ(f.size(), 1u);
    const auto sids = f[0]["sids"].get<std::vector<std::string>>();
    const auto subs = f[0]["subs"].get<std::vector<std::string>>();
    ASSERT_EQ(sids.size(), 12u);
    ASSERT_EQ(subs.size(), 12u);
    std::vector<std::string> want;
    for (const char* p : {"alice", "bob"})
        for (std::int64_t d = w.today() - 2; d <= w.today() + 1; ++d) want.push_back(w.conv(p, d));
    for (std::int64_t d = w.today() - 2; d <= w.today() + 1; ++d)
        want.push_back(letters::rendezvousWakeTag(rdv_id, d));
    EXPECT_EQ(sids, want);
    for (std::size_t i = 0; i < sids.size(); ++i)
        EXPECT_EQ(subs[i], letters::wakeSubTag(sids[i], kMe));
}

TEST(BoxWalk, PagesOf128AndOneRepeatOfAFullPage) {
    Walker w;
    std::map<std::string, letters::Bytes> many;
    for (int i = 0; i < 33; ++i)
        many["p" + std::to_string(100 + i)] = secretBytes("s" + std::to_string(i));
    w.pipes(many);
    w.walk();
    auto f = w.fetches();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0]["sids"].size(), 128u);
    EXPECT_EQ(f[1]["sids"].size(), 4u);

    // A page answered with 128 letters is asked once more, never a third time.
    w.relay.reset_log();
    for (int i = 0; i < 128; ++i) w.post("p100", {"m" + std::to_string(i), "hi"});
    BoxWalkStats stats;
    w.walk(w.env.clock.wall() + 60s, &stats);
    f = w.fetches();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(f[2]["sids"].size(), 4u);
    EXPECT_EQ(stats.handled, 256u);
    // The repeat's letters are filed once.
    EXPECT_EQ(w.env.item_json("nseInbox")->size(), 128u);
    EXPECT_TRUE(w.env.diary_has("box: collected 256"));
}

TEST(BoxWalk, BlockedPipesByNameOrByTheirConversationAreNeverWalked) {
    Walker w;
    w.pipes({{"alice", secretBytes("a")},
             {"bob", secretBytes("b")},
             {"carol", secretBytes("c")},
             {"rdv:QUJD", secretBytes("r")}});
    w.env.set("nsePipeAlias", R"({"bob":"chat-bob"})");
    w.env.set("blockedChats", R"(["alice","rdv:QUJD"])");
    w.env.set("barredPeers", R"(["chat-bob"])");
    w.post("bob", {"m1", "from a blocked conversation"});
    EXPECT_FALSE(w.walk());
    const auto f = w.fetches();
    ASSERT_EQ(f.size(), 1u);
    // carol and the rendezvous pipe only.
    EXPECT_EQ(f[0]["sids"].size(), 8u);
    EXPECT_EQ(f[0]["sids"][0], w.conv("carol", w.today() - 2));
    EXPECT_FALSE(w.env.item_json("nseInbox"));
}

TEST(BoxWalk, FilesLettersAndReturnsTheLastThatDeservesABanner) {
    Walker w;
    w.pipes({{"alice", secretBytes("a")}, {"bob", secretBytes("b")}});
    w.env.set("nsePipeAlias", R"({"alice":"chat-alice"})");
    const std::string move_text = kMat + "move\nzavrona://chess/1/" +
                                  text::base64url_encode(text::as_bytes(Json{
                                      {"game", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                      {"id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                                      {"parent", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                      {"kind", "move"},
                                      {"at", 1}}.dump()));
    // The relay answers alice's letters first; bob's, sealed earliest, last.
    w.post("bob", {"m-bob", "oldest", "Bob", "B"}, 3);
    w.post("alice", {"m-alice", "newest", "Alice", "A"});
    w.post("alice", {"m-chess", move_text, "Alice", "A"});
    BoxWalkStats stats;
    const auto banner = w.walk(w.env.clock.wall() + 6s, &stats);
    ASSERT_TRUE(banner);
    // The chess move stays quiet; of the others the one handled last wins,
    // not the newest.
    EXPECT_EQ(*banner, (BoxBanner{"bob", "m-bob", "oldest", "Bob", "B"}));
    EXPECT_EQ(stats.collected, 3u);
    EXPECT_TRUE(w.env.diary_has("box: late seal 3 min"));
    EXPECT_TRUE(w.env.diary_has("box: collected 3"));
    const auto inbox = w.env.item_json("nseInbox");
    ASSERT_EQ(inbox->size(), 3u);
    for (const auto& e : *inbox)
        if (e["m"] == "m-bob") {
            EXPECT_EQ(e["at"], std::to_string(w.now() - 180));
        }

    // A chess text that does not decode is an ordinary letter.
    w.post("bob", {"m-pawn", kMat + "not a record", "Bob", "B"});
    EXPECT_EQ(w.walk()->mid, "m-pawn");
}

TEST(BoxWalk, ALongTextIsFetchedForTheBannerAndTheInbox) {
    Walker w;
    w.pipes({{"alice", secretBytes("a")}});
    const letters::Bytes key(32, 9);
    using namespace std::string_literals;
    const auto sealed =
        letters::sealWithFreshNonce(std::span<const std::uint8_t, 32>(key.data(), 32),
                                    text::as_bytes("\0the whole long text"s));
    const std::string bid = letters::sha256Hex(crypto::sha256(*sealed));
    w.relay.put_blob(bid, *sealed);
    const std::string ref = "\xE2\x81\xA3LB:" + Json{{"r", bid}, {"k", b64(key)}}.dump();
    w.post("alice", {"m-long", ref, "Alice", "A"});
    w.post("alice", {"m-missing", "\xE2\x81\xA3LB:" + Json{{"r", "00"}, {"k", b64(key)}}.dump(),
                     "Alice", "A"});
    BoxWalkStats stats;
    w.walk(w.env.clock.wall() + 6s, &stats);
    const auto inbox = *w.env.item_json("nseInbox");
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["t"], "the whole long text");
    // A reference that cannot be fetched is filed as it came.
    EXPECT_TRUE(inbox[1]["t"].get<std::string>().starts_with("\xE2\x81\xA3LB:"));
}

TEST(BoxWalk, OwnLettersAreFiledButNeverShown) {
    Walker w;
    const letters::Bytes author(32, 0x42);
    w.pipes({{"alice", secretBytes("a")}});
    w.env.set_bytes("wakeMyAuthor", author);
    auto own_letter = [&](const std::string& mid) {
        const auto body = letters::letterAuthorTag(
            letters::wakeBody({mid, "from my phone", "", "", "quoted", "qm-1", "lp-1"}),
            letters::ByteView(author), w.secrets.at("alice"), mid, "from my phone", w.today());
        const auto env_bytes =
            sealAtMinute(w.secrets.at("alice"), w.now() / 60, *letters::padTo2048(body));
        w.relay.add_letter(
            StoredLetter{w.conv("alice", w.today()), b64(env_bytes), w.now(), "", ""});
    };
    own_letter("m-own");
    EXPECT_FALSE(w.walk());
    auto inbox = w.env.item_json("nseInbox");
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ((*inbox)[0], (Json{{"c", "alice"},
                                 {"m", "m-own"},
                                 {"t", "from my phone"},
                                 {"own", "1"},
                                 {"at", std::to_string(w.now())},
                                 {"qt", "quoted"},
                                 {"qm", "qm-1"},
                                 {"lp", "lp-1"}}));
    EXPECT_FALSE(w.env.item_json("chatListOverlay"));
    // Met again: nothing changes, but it counts as collected.
    EXPECT_FALSE(w.walk());
    EXPECT_EQ(w.env.item_json("nseInbox")->size(), 1u);
    EXPECT_EQ(w.env.diary_events().back(), "box: collected 1");
}

TEST(BoxWalk, RendezvousLettersGoToTheInboxWithTheirHead) {
    Walker w;
    const letters::Bytes id{'A', 'B', 'C'};
    w.pipes({{"rdv:QUJD", secretBytes("r")}});
    using namespace std::string_literals;
    letters::Bytes letter(kRendezvousHeadBytes, 0x11);
    const std::string fields = "m-r\0hello\0Ann\0G\0cf\0"s;
    letter.insert(letter.end(), fields.begin(), fields.end());
    const auto env_bytes = sealAtMinute(w.secrets.at("rdv:QUJD"), w.now() / 60, letter);
    w.relay.add_letter(
        StoredLetter{letters::rendezvousWakeTag(id, w.today()), b64(env_bytes), w.now(), "", ""});
    const auto banner = w.walk();
    ASSERT_TRUE(banner);
    EXPECT_EQ(*banner, (BoxBanner{"", "m-r", "hello", "Ann", "G"}));
    const auto inbox = w.env.item_json("nseInbox");
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ((*inbox)[0]["i"], "QUJD");
    EXPECT_EQ((*inbox)[0]["cf"], "cf");
    EXPECT_EQ((*inbox)[0]["k"], b64(letters::Bytes(kRendezvousHeadBytes, 0x11)));
}

// A store whose clock moves a second every time a letter is filed.
class TickingStore final : public store::ItemStore {
  public:
    clock::FakeClock* clock = nullptr;
    std::optional<Bytes> read(std::string_view n) const override { return inner_.read(n); }
    std::optional<SecretBytes> read_secret(std::string_view n) const override {
        return inner_.read_secret(n);
    }
    bool write(std::string_view n, std::span<const std::uint8_t> v) override {
        return inner_.write(n, v);
    }
    bool update(std::string_view n, const store::ItemChange& change,
                std::chrono::milliseconds wait) override {
        const bool ok = inner_.update(n, change, wait);
        if (n == "nseInbox" && clock != nullptr) clock->advance(1s);
        return ok;
    }

  private:
    store::MemoryItemStore inner_;
};

TEST(BoxWalk, TheDeadlineStopsTheWalkBetweenLettersAndKeepsWhatWasFiled) {
    auto store = std::make_shared<TickingStore>();
    Walker w(store);
    store->clock = &w.env.clock;
    w.pipes({{"alice", secretBytes("a")}});
    for (int i = 0; i < 5; ++i) w.post("alice", {"m" + std::to_string(i), "hi"});
    BoxWalkStats stats;
    const auto banner = w.walk(w.env.clock.wall() + 2500ms, &stats);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->mid, "m2");
    EXPECT_TRUE(stats.deadline_reached);
    EXPECT_EQ(w.env.item_json("nseInbox")->size(), 3u);
    const auto events = w.env.diary_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "box: deadline \xE2\x80\x94 walk stopped");
    EXPECT_EQ(events.back(), "box: collected 3");

    // A deadline already past asks nothing and collects nothing.
    w.relay.reset_log();
    EXPECT_FALSE(w.walk(w.env.clock.wall() - 1s));
    EXPECT_TRUE(w.fetches().empty());
    EXPECT_EQ(w.env.diary_events().back(), "box: deadline \xE2\x80\x94 walk stopped");
}

TEST(BoxWalk, RefusedPagesAndBadLettersAreSkippedSafely) {
    // A page is waited for the time left, but at least 0.5 s and at most 3 s.
    struct Case {
        const char* name;
        Fault fault;
        std::chrono::milliseconds left = 6s;
        bool refused = true;
    } faults[] = {
        {"status", Fault::with_status(500)},
        {"closed", Fault::of(Fault::Kind::close)},
        {"not json", Fault::of(Fault::Kind::not_json)},
        {"over the cap", Fault::of(Fault::Kind::oversize)},
        {"slow, within 3 s", Fault::delayed(2s), 6s, false},
        {"slower than 3 s with more left", Fault::delayed(4s)},
        {"late, within the half second", Fault::delayed(250ms), 50ms, false},
        {"later than the half second", Fault::delayed(1500ms), 50ms},
    };
    for (const auto& c : faults) {
        Walker w;
        w.pipes({{"alice", secretBytes("a")}});
        w.post("alice", {"m1", "hi"});
        w.relay.set_fault("/fetch", c.fault);
        const auto banner = w.walk(w.env.clock.wall() + c.left);
        EXPECT_EQ(banner.has_value(), !c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(w.env.diary_events(),
                      std::vector<std::string>{"box: page refused \xE2\x80\x94 walk stopped"})
                << c.name;
        }
    }

    Walker w;
    w.pipes({{"alice", secretBytes("a")}});
    const std::string tag = w.conv("alice", w.today());
    const auto good =
        sealAtMinute(w.secrets.at("alice"), w.now() / 60, payloadOf({"m-ok", "fine"}));
    const auto foreign = sealAtMinute(secretBytes("other"), w.now() / 60, payloadOf({"m-x", "x"}));
    const auto no_text = sealAtMinute(w.secrets.at("alice"), w.now() / 60, payloadOf({"m-y", ""}));
    const letters::Bytes huge(kMaxEnvelopeBytes + 1, 1);
    for (const StoredLetter& l :
         {StoredLetter{tag, "%%%", w.now(), "", ""},
          StoredLetter{"f00d", b64(good), w.now(), "", ""},
          StoredLetter{tag, b64(foreign), w.now(), "", ""},
          StoredLetter{tag, b64(no_text), w.now(), "", ""},
          StoredLetter{tag, b64(huge), w.now(), "", ""}, StoredLetter{tag, b64(good), -5, "", ""}})
        w.relay.add_letter(l);
    BoxWalkStats stats;
    // The letter stored with a negative time is searched from 1970 and does
    // not open; only the well-formed one with its real time is filed.
    w.relay.add_letter(StoredLetter{tag, b64(good), w.now(), "", ""});
    const auto banner = w.walk(w.env.clock.wall() + 6s, &stats);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->mid, "m-ok");
    EXPECT_EQ(stats.handled, 6u);  // the foreign tag is not asked for
    EXPECT_EQ(stats.unopened, 2u);
    EXPECT_EQ(stats.collected, 1u);
}

TEST(BoxWalk, AMissingTimeSearchesFromMinuteZeroWithTheDaysBeforeIt) {
    Walker w;
    w.pipes({{"alice", secretBytes("a")}});
    // Day -1 is before the key cut-over, so its day key is the secret itself.
    EXPECT_EQ(w.memo.dayKey(w.secrets.at("alice"), -1), letters::SecretBytes({'a'}));
    const auto key = letters::pipeKey(w.secrets.at("alice"), -1);
    const auto env_bytes =
        *letters::sealWithFreshNonce(key.span(), payloadOf({"m-old", "from 1969"}));
    // Stored under today's tag, but the relay gave no time.
    w.relay.add_letter(StoredLetter{w.conv("alice", w.today()), b64(env_bytes), 0, "", ""});
    const auto banner = w.walk();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->mid, "m-old");
    // Sealed one minute before its reference time of 0: filed without a time.
    EXPECT_FALSE((*w.env.item_json("nseInbox"))[0].contains("at"));
}

TEST(BoxWalk, WalkKeysOpenLikeTheOneLetterSearch) {
    letters::RatchetMemo memo;
    WalkKeys keys(memo, 2);
    const auto secret = secretBytes("s");
    const std::int64_t t = 20760LL * 86400 + 2 * 60;  // 00:02
    for (const std::int64_t late : {-1, 0, 1, 2, 3, 1440}) {
        const auto env_bytes = sealAtMinute(secret, t / 60 - late, payloadOf({"m", "t"}));
        const auto a = keys.open(env_bytes, secret, t);
        const auto b = letters::openWithinADay(memo, env_bytes, secret, t);
        ASSERT_TRUE(a.letter) << late;
        EXPECT_EQ(a.letter, b.letter);
        EXPECT_EQ(a.late_minutes, late);
    }
    EXPECT_FALSE(
        keys.open(sealAtMinute(secret, t / 60 - 1441, payloadOf({"m", "t"})), secret, t).letter);
}

}  // namespace
}  // namespace zv::nse
