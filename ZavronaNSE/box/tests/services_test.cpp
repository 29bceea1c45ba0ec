#include "ZavronaNSE/box/services.h"

#include <gtest/gtest.h>
#include <zavrona/e2e.h>

#include "ZavronaNSE/box/container.h"
#include "box_fixture.h"
#include "letters_support.h"
#include "shared/letters/letter_open.h"

namespace zv::nse {
namespace {

using json::Json;
using test::BoxEnv;
using test::payloadOf;
using test::sealAtMinute;
using test::secretBytes;
using zv::test::FakeRelay;
using zv::test::Fault;

std::int64_t nowSeconds(BoxEnv& env) {
    return clock::unix_seconds(env.clock.wall());
}

TEST(Services, PipeItemsDecodeOrCountAsEmpty) {
    BoxEnv env;
    auto& ctx = env.c();
    EXPECT_TRUE(loadPipeSecrets(ctx).empty());
    env.set("nsePipeSecrets", R"({"a":"c2VjcmV0","rdv:QUJD":"eHl6","RDV:x":"eHl6"})");
    const auto secrets = loadPipeSecrets(ctx);
    ASSERT_EQ(secrets.size(), 3u);
    EXPECT_EQ(secrets.at("a"), letters::SecretBytes({'s', 'e', 'c', 'r', 'e', 't'}));
    const auto rdv = rendezvousPipes(secrets);
    ASSERT_EQ(rdv.size(), 1u);
    EXPECT_TRUE(rdv.count("rdv:QUJD"));
    env.set("nsePipeSecrets", R"({"a":"not base64!"})");
    EXPECT_TRUE(loadPipeSecrets(ctx).empty());

    EXPECT_EQ(loadPipeAliases(ctx, "pipe-1"), "pipe-1");
    env.set("nsePipeAlias", R"({"pipe-1":"chat-9"})");
    EXPECT_EQ(loadPipeAliases(ctx, "pipe-1"), "chat-9");
    EXPECT_EQ(loadPipeAliases(ctx, "pipe-2"), "pipe-2");
    env.set("nsePipeAlias", R"({"pipe-1":7})");
    EXPECT_EQ(loadPipeAliases(ctx, "pipe-1"), "pipe-1");

    EXPECT_FALSE(isBlockedChat(ctx, "x"));
    env.set("blockedChats", R"(["x"])");
    env.set("barredPeers", R"(["y"])");
    EXPECT_TRUE(isBlockedChat(ctx, "x"));
    EXPECT_TRUE(isBlockedChat(ctx, "y"));
    EXPECT_FALSE(isBlockedChat(ctx, "X"));
    env.set("blockedChats", R"(["x", 1])");
    EXPECT_FALSE(isBlockedChat(ctx, "x"));
}

TEST(Services, PushSentAtAndCandidateMinutes) {
    EXPECT_EQ(pushSentAt(Json{{"sat", 10}, {"at", 20}}), 10);
    EXPECT_EQ(pushSentAt(Json{{"sat", "10"}, {"at", 20}}), 20);
    EXPECT_EQ(pushSentAt(Json{{"sat", 1.5}}), 0);
    EXPECT_EQ(pushSentAt(Json::object()), 0);

    const std::int64_t now = 1000 * 60 + 30;
    EXPECT_EQ(candidateMinutes(now, 0), (std::vector<std::int64_t>{999, 1000, 1001}));
    EXPECT_EQ(candidateMinutes(now, now),
              (std::vector<std::int64_t>{999, 1000, 1001, 998, 997, 996, 995}));
    EXPECT_EQ(candidateMinutes(now, 500 * 60).size(), 10u);
}

TEST(Services, OpenersFindTheirLetters) {
    BoxEnv env;
    auto& ctx = env.c();
    const auto pipe = secretBytes("pipe secret");
    const auto rdv = secretBytes("rendezvous secret");
    env.set("nsePipeSecrets", Json{{"peer", test::b64(pipe)}, {"rdv:QUJD", test::b64(rdv)}}.dump());
    const std::int64_t minute = nowSeconds(env) / 60;

    // A conversation letter sealed six minutes before the claimed send time
    // does not open; one sealed within the window does.
    const auto payload = payloadOf({"mid-1", "hello", "Bob", "B", "", "", "", ""});
    EXPECT_FALSE(
        openPipeLetter(ctx, sealAtMinute(pipe, minute - 100 - 6, payload), (minute - 100) * 60));
    const auto opened =
        openPipeLetter(ctx, sealAtMinute(pipe, minute - 100 - 5, payload), (minute - 100) * 60);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pipe, "peer");
    EXPECT_EQ(opened->fields.mid, "mid-1");
    EXPECT_EQ(opened->fields.text, "hello");
    EXPECT_FALSE(opened->own);
    // Without its text, or with only seven fields, the letter is not one.
    using namespace std::string_literals;
    const struct {
        std::string plain;
        bool opens;
    } letters_of_fields[] = {
        {"mid-1\0\0\0\0\0\0\0"s, false},
        {"mid-1\0hello\0Bob\0B\0qt\0qm\0lp"s, false},
        {"mid-1\0hello\0Bob\0B\0qt\0qm\0lp\0"s, true},
    };
    for (const auto& c : letters_of_fields)
        EXPECT_EQ(
            openPipeLetter(ctx, sealAtMinute(pipe, minute, text::as_bytes(c.plain)), 0).has_value(),
            c.opens)
            << c.plain.size();

    // Rendezvous: a head of 1,088 bytes, then five fields; the fifth without a
    // closing zero is read as empty.
    letters::Bytes head(kRendezvousHeadBytes, 0x5A);
    auto with_fields = [&](std::string_view tail) {
        letters::Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const auto r1 =
        openRendezvousLetter(ctx, sealAtMinute(rdv, minute, with_fields("m\0t\0n\0g\0quote"s)), 0);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->mid, "m");
    EXPECT_EQ(r1->rendezvous, "QUJD");
    EXPECT_EQ(r1->fifth, "");
    EXPECT_EQ(r1->head, test::b64(head));
    // 1,092 bytes are not a rendezvous letter; 1,093 can be.
    EXPECT_FALSE(openRendezvousLetter(ctx, sealAtMinute(rdv, minute, with_fields("m\0t\0"s)), 0));
    EXPECT_TRUE(openRendezvousLetter(ctx, sealAtMinute(rdv, minute, with_fields("m\0tt\0"s)), 0));

    // A shelf seat's rendezvous key drops the head.
    env.set(
        "nseShelf",
        Json::array({Json{{"seat", "s1"}, {"name", "Seat"}, {"keys", {{"rdv:k", test::b64(rdv)}}}}})
            .dump());
    const auto shelf =
        openShelfLetter(ctx, sealAtMinute(rdv, minute, with_fields("m2\0txt\0Ann\0"s)), 0);
    ASSERT_TRUE(shelf);
    EXPECT_EQ(shelf->seat, "s1");
    EXPECT_EQ(shelf->mid, "m2");
    EXPECT_EQ(shelf->senderName, "Ann");
}

TEST(Services, OwnLettersAreRecognisedByTheirAuthorTag) {
    BoxEnv env;
    auto& ctx = env.c();
    const auto pipe = secretBytes("pipe secret");
    const letters::Bytes author(32, 0x42);
    env.set("nsePipeSecrets", Json{{"peer", test::b64(pipe)}}.dump());
    env.set_bytes("wakeMyAuthor", author);
    const std::int64_t day = clock::day_number(env.clock.wall());
    const auto body =
        letters::letterAuthorTag(letters::wakeBody({"mid-7", "from me", "", ""}),
                                 letters::ByteView(author), pipe, "mid-7", "from me", day);
    const auto opened =
        openPipeLetter(ctx, sealAtMinute(pipe, nowSeconds(env) / 60, *letters::padTo2048(body)), 0);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->own);
}

// A long text kept as a blob: the text after the first zero byte.
struct BlobFixture {
    FakeRelay relay;
    letters::Bytes key = letters::Bytes(32, 7);
    std::string put(letters::ByteView plain) {
        const auto sealed =
            letters::sealWithFreshNonce(std::span<const std::uint8_t, 32>(key.data(), 32), plain);
        const std::string bid = letters::sha256Hex(crypto::sha256(*sealed));
        relay.put_blob(bid, *sealed);
        return "\xE2\x81\xA3LB:" + Json{{"r", bid}, {"k", test::b64(key)}}.dump();
    }
};

TEST(Services, FetchBlob) {
    BoxEnv env;
    auto& ctx = env.c();
    BlobFixture f;
    using namespace std::string_literals;
    const std::string ref = f.put(text::as_bytes("header\0the long text"s));
    EXPECT_FALSE(fetchBlob(ctx, ref));  // no relay base
    env.set("wakeBase", f.relay.base());
    EXPECT_EQ(fetchBlob(ctx, ref), "the long text");
    EXPECT_FALSE(fetchBlob(ctx, f.put(text::as_bytes("no zero byte"))));
    EXPECT_FALSE(fetchBlob(ctx, f.put(text::as_bytes("only\0"s))));
    EXPECT_FALSE(fetchBlob(ctx, "\xE2\x81\xA3LB:{\"r\":\"x\"}"));
    EXPECT_FALSE(fetchBlob(ctx, "\xE2\x81\xA3LB:not json"));
    f.relay.set_fault("/blob-get", Fault::of(Fault::Kind::not_json));
    EXPECT_FALSE(fetchBlob(ctx, ref));
    f.relay.set_fault("/blob-get", Fault::delayed(std::chrono::milliseconds(800)));
    EXPECT_FALSE(fetchBlob(ctx, ref, std::chrono::milliseconds(200)));
}

TEST(Services, AppendInboxFilesOncePerMidAndKeepsTheNewest200) {
    BoxEnv env;
    auto& ctx = env.c();
    appendInbox(ctx, "m1", "t", "", "G", "HEAD", "QUJD", "q");
    appendInbox(ctx, "m1", "other", "", "", "", "", "");
    appendInbox(ctx, "", "t", "", "", "", "", "");
    auto inbox = env.item_json("nseInbox");
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ((*inbox)[0], (Json{{"c", "rdv"},
                                 {"m", "m1"},
                                 {"t", "t"},
                                 {"k", "HEAD"},
                                 {"i", "QUJD"},
                                 {"cf", "q"},
                                 {"g", "G"}}));
    for (int i = 2; i <= 201; ++i)
        appendInbox(ctx, "m" + std::to_string(i), "t", "", "", "", "", "");
    inbox = env.item_json("nseInbox");
    ASSERT_EQ(inbox->size(), 200u);
    EXPECT_EQ((*inbox)[0]["m"], "m2");
    EXPECT_EQ((*inbox)[199]["m"], "m201");
}

TEST(Services, ChatListOverlay) {
    BoxEnv env;
    auto& ctx = env.c();
    env.set("shareChats", R"([{"name":"c1","title":"@🦊 Fox"}])");
    OverlayLetter l{"c1", "m1", "hello", "Bob", 1700000000.7, "B", "", "qm-only", "", false, "TAG"};
    writeChatListOverlay(ctx, l);
    auto inbox = env.item_json("nseInbox");
    ASSERT_TRUE(inbox && inbox->size() == 1);
    // A quoted mid without a quoted text is not filed.
    EXPECT_EQ((*inbox)[0], (Json{{"c", "c1"},
                                 {"m", "m1"},
                                 {"t", "hello"},
                                 {"at", "1700000000"},
                                 {"n", "Bob"},
                                 {"g", "B"},
                                 {"au", "TAG"}}));
    auto overlay = env.item_json("chatListOverlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ((*overlay)["c1"]["p"], "hello");
    EXPECT_EQ((*overlay)["c1"]["n"], "Fox");
    EXPECT_EQ((*overlay)["c1"]["u"], "1");
    EXPECT_EQ((*overlay)["c1"]["at"], std::to_string(nowSeconds(env)));

    // The same mid again changes nothing, not even the count.
    writeChatListOverlay(ctx, l);
    EXPECT_EQ(env.item_json("chatListOverlay"), overlay);
    l.mid = "m2";
    writeChatListOverlay(ctx, l);
    l.mid = "m3";
    l.sendTime = 0;
    writeChatListOverlay(ctx, l);
    overlay = env.item_json("chatListOverlay");
    EXPECT_EQ((*overlay)["c1"]["u"], "3");
    EXPECT_FALSE(env.item_json("nseInbox")->back().contains("at"));

    // Own letters and silent service words reach the inbox only.
    l.mid = "m4";
    l.own = true;
    writeChatListOverlay(ctx, l);
    EXPECT_EQ(env.item_json("nseInbox")->back()["own"], "1");
    EXPECT_FALSE(env.item_json("nseInbox")->back().contains("au"));
    l.mid = "m5";
    l.own = false;
    l.text = "\xE2\x80\x8B\xE2\x80\x8BRG:";
    writeChatListOverlay(ctx, l);
    EXPECT_EQ(env.item_json("nseInbox")->size(), 5u);
    EXPECT_EQ((*env.item_json("chatListOverlay"))["c1"]["u"], "3");

    // A count that is not a number restarts at 1.
    env.set("chatListOverlay", R"({"c1":{"u":"x3","n":"Old"},"c2":{"p":"kept"}})");
    l.mid = "m6";
    l.text = "again";
    l.chat = "c1";
    writeChatListOverlay(ctx, l);
    overlay = env.item_json("chatListOverlay");
    EXPECT_EQ((*overlay)["c1"]["u"], "1");
    EXPECT_EQ((*overlay)["c2"]["p"], "kept");
}

// A store that refuses every change of one item, as a full disk would.
class RefusingStore final : public store::ItemStore {
  public:
    std::optional<store::Bytes> read(std::string_view n) const override { return inner.read(n); }
    std::optional<store::SecretBytes> read_secret(std::string_view n) const override {
        return inner.read_secret(n);
    }
    bool write(std::string_view n, std::span<const std::uint8_t> v) override {
        return n != refused && inner.write(n, v);
    }
    bool update(std::string_view n, const store::ItemChange& change,
                std::chrono::milliseconds wait) override {
        return n != refused && inner.update(n, change, wait);
    }
    store::MemoryItemStore inner;
    std::string refused;
};

TEST(Services, NoLetterLeavesTheInboxSilently) {
    // Letters of 700 KB: five fit the store's 4 MiB, the sixth makes room.
    BoxEnv env;
    auto& ctx = env.c();
    const std::string big(700'000, 'x');
    for (int i = 0; i < 8; ++i) {
        const std::string mid = "m" + std::to_string(i);
        writeChatListOverlay(ctx, OverlayLetter{"c1", mid, big, "", 0, "", "", "", "", false, ""});
        const auto inbox = env.item_json("nseInbox");
        ASSERT_TRUE(inbox);
        EXPECT_EQ(inbox->back()["m"], mid);
        EXPECT_LE(env.store->read("nseInbox")->size(), store::kMaxValueBytes);
    }
    EXPECT_EQ(env.item_json("nseInbox")->front()["m"], "m3");
    EXPECT_TRUE(env.diary_has("inbox: full \xE2\x80\x94 dropped the oldest 1 to file mid=m5"));
    // Every filed letter counted, and only those.
    EXPECT_EQ((*env.item_json("chatListOverlay"))["c1"]["u"], "8");

    // A letter too large for the store on its own is not filed, and the
    // inbox and the overlay stay as they were.
    writeChatListOverlay(ctx, OverlayLetter{"c1", "huge", std::string(store::kMaxValueBytes, 'y'),
                                            "", 0, "", "", "", "", false, ""});
    EXPECT_EQ(env.item_json("nseInbox")->back()["m"], "m7");
    EXPECT_TRUE(env.diary_has("inbox: letter too large to file mid=huge"));
    EXPECT_EQ((*env.item_json("chatListOverlay"))["c1"]["u"], "8");

    // A store that refuses the write: nothing is counted, and the diary says so.
    auto refusing = std::make_shared<RefusingStore>();
    refusing->refused = "nseInbox";
    BoxEnv full(refusing);
    writeChatListOverlay(full.c(),
                         OverlayLetter{"c1", "m1", "hello", "", 0, "", "", "", "", false, ""});
    EXPECT_FALSE(full.item_json("chatListOverlay"));
    EXPECT_TRUE(full.diary_has("inbox: letter not filed \xE2\x80\x94 the store refused it mid=m1"));
}

TEST(Services, InboxEntriesTheServiceDoesNotKnowSurvive) {
    BoxEnv env;
    auto& ctx = env.c();
    env.set("nseInbox", R"([{"m":"a","x":1},{"m":"b","t":"y"}])");
    appendInbox(ctx, "c", "t", "", "", "", "", "");
    const auto inbox = env.item_json("nseInbox");
    ASSERT_EQ(inbox->size(), 3u);
    EXPECT_EQ((*inbox)[0]["x"], 1);
}

TEST(Services, Titles) {
    BoxEnv env;
    auto& ctx = env.c();
    env.set("shareChats",
            Json::array({Json{{"name", "addr"}, {"title", "zv" + std::string(30, 'a')}},
                         Json{{"name", "spaced"}, {"title", "zv" + std::string(30, 'a') + " x"}},
                         Json{{"name", "emoji"}, {"title", "🦊 Fox "}},
                         Json{{"name", "corr"}, {"title", "Correspondent"}},
                         Json{{"name", "pipe-9"}, {"title", "By Pipe"}}})
                .dump());
    EXPECT_FALSE(chatTitle(ctx, "addr"));
    EXPECT_FALSE(shareChatTitle(ctx, "addr"));
    EXPECT_EQ(chatTitle(ctx, "spaced"), "zv" + std::string(30, 'a') + " x");
    EXPECT_EQ(chatTitle(ctx, "emoji"), "Fox");
    EXPECT_EQ(shareChatTitle(ctx, "emoji"), "🦊 Fox ");
    EXPECT_FALSE(chatTitle(ctx, "corr"));
    EXPECT_FALSE(chatTitle(ctx, "unknown"));
    EXPECT_EQ(chatTitle(ctx, "unknown", "pipe-9"), "By Pipe");
    EXPECT_EQ(letterTitle(ctx, "", ""), "Zavrona");
    EXPECT_EQ(letterTitle(ctx, "unknown", ""), "Contact");
    EXPECT_EQ(letterTitle(ctx, "unknown", "@🦊 Ann"), "Ann");
    EXPECT_EQ(letterTitle(ctx, "emoji", "Ann"), "Fox");

    env.set("nsePipeAlias", R"({"p":"emoji"})");
    pipeAlias(ctx, "p", "emoji", "", "");
    EXPECT_EQ(env.diary_events().back(),
              "op=p ui=emoji alias=1 title=1:🦊 Fox  by=- thumb=0 user=0 av=0 nm=- g=-");
    pipeAlias(ctx, "pipe-0123456789abcdef", "conv-0123456789abcdef", "Ann", "");
    EXPECT_EQ(env.diary_events().back(),
              "op=pipe-01234 ui=conv-01234 alias=1 title=0:- by=- thumb=0 user=0 av=0 nm=Ann g=-");
}

TEST(Services, PostWakeKnocks) {
    BoxEnv env;
    auto& ctx = env.c();
    FakeRelay a, b;
    b.set_woken(3);
    const auto secret = secretBytes("pipe secret");
    const auto payload = payloadOf({"mid-1", "hi"});
    using K = ZVNodeWire::Knock;
    auto knock = [&](const std::vector<std::string>& relays,
                     std::optional<clock::WallTime> deadline = {}) {
        return postWake(ctx, secret, "me", "mid-1", payload, relays, deadline);
    };
    auto same = [](const K& k, bool boxed, std::int64_t woken, int code, std::size_t walked) {
        return k.boxed == boxed && k.woken == woken && k.code == code && k.walked == walked;
    };
    EXPECT_TRUE(same(knock({}), false, -1, -1, 0));
    EXPECT_TRUE(same(knock({a.base()}, env.clock.wall()), false, -1, -1, 0));
    a.set_fault("/wake", Fault::with_status(404));
    EXPECT_TRUE(same(knock({a.base(), b.base()}), true, 3, 200, 2));
    EXPECT_TRUE(same(knock({a.base()}), false, -1, 404, 1));
    EXPECT_TRUE(same(knock({a.base(), "not a url"}), false, -1, -1, 2));
    // The posted envelope opens under the key of the minute it was sent in.
    const auto stored =
        b.letters(b.requests("/wake").empty()
                      ? ""
                      : Json::parse(b.requests("/wake")[0].body)["conv"].get<std::string>());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(
        letters::openWithinADay(*text::base64_decode(stored[0].e), secret, nowSeconds(env)).letter);
}

TEST(Services, FetchPageDoneAndBlobGetReply) {
    auto result = [](long status, std::string body, http::Error e = http::Error::none) {
        http::Result r;
        r.error = e;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        return r;
    };
    struct Case {
        http::Result r;
        std::optional<std::size_t> letters;
    } cases[] = {
        {result(200, R"({"letters":[]})"), 0},
        {result(200, R"({"letters":[{"c":"x"},{}]})"), 2},
        {result(200, R"({"letters":[{"c":"x"},"y"]})"), std::nullopt},
        {result(200, R"({"letters":null})"), std::nullopt},
        {result(200, R"({})"), std::nullopt},
        {result(200, R"([{"letters":[]}])"), std::nullopt},
        {result(200, ""), std::nullopt},
        {result(500, R"({"letters":[]})"), std::nullopt},
        {result(0, "", http::Error::transport), std::nullopt},
        {result(0, "", http::Error::too_large), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = fetchPageDone(c.r);
        EXPECT_EQ(got ? std::optional<std::size_t>(got->size()) : std::nullopt, c.letters)
            << std::string(c.r.body.begin(), c.r.body.end());
    }
    EXPECT_EQ(blobGetReply(result(200, R"({"data":"AQI="})")), (Bytes{1, 2}));
    EXPECT_FALSE(blobGetReply(result(200, R"({"data":"AQI"})")));
    EXPECT_FALSE(blobGetReply(result(200, R"({"data":5})")));
    EXPECT_FALSE(blobGetReply(result(404, R"({"data":"AQI="})")));
}

TEST(Services, OutboxOrderAndSlices) {
    std::vector<ZVOutbox::Item> items(4);
    const double since[] = {3, 1, 3, 2};
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].since = since[i];
        items[i].mid = std::to_string(i);
    }
    sortOutboxItems(items);
    std::string order;
    for (const auto& i : items) order += i.mid;
    EXPECT_EQ(order, "1302");
    EXPECT_EQ(arraySliceCopy({"a", "b", "c"}, 0, 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(arraySliceCopy({"a"}, 0, 2), (std::vector<std::string>{"a"}));
}

TEST(Services, DiagnosticsRecordOnlyWithAnId) {
    BoxEnv env;
    auto& ctx = env.c();
    FakeRelay relay;
    env.set("wakeBases", Json::array({relay.base()}).dump());
    diagRecord(ctx, "wake line");
    env.set("diagId", "dg-1");
    diagRecord(ctx, "wake line");
    for (int i = 0; i < 300 && relay.requests("/diag-put").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto puts = relay.requests("/diag-put");
    ASSERT_EQ(puts.size(), 1u);
    const auto record = Json::parse(puts[0].body);
    EXPECT_EQ(record["dg"], "dg-1");
    EXPECT_EQ(record["file"], "trace");
    EXPECT_EQ(record["dev"]["skew_ms"], 0);
    ASSERT_EQ(record["lines"].size(), 1u);
    const std::string line = record["lines"][0];
    EXPECT_NE(line.find("|0|nse_live|-|t="), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" wake line")) << line;
}

TEST(Services, HeardGoesOncePerRelay) {
    BoxEnv env;
    auto& ctx = env.c();
    FakeRelay relay;
    env.set("wakeBases", Json::array({relay.base(), relay.base()}).dump());
    postHeard(ctx, "m1");  // no token
    env.set("wakeOwnToken", "tok");
    postHeard(ctx, "");
    postHeard(ctx, "m1");
    for (int i = 0; i < 200 && relay.requests("/heard").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto heard = relay.requests("/heard");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(Json::parse(heard[0].body), (Json{{"token", "tok"}, {"mids", {"m1"}}}));
}

}  // namespace
}  // namespace zv::nse
