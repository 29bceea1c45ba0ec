#include "ZavronaNSE/box/handover.h"

#include <gtest/gtest.h>

#include "ZavronaNSE/box/services.h"
#include "box_fixture.h"
#include "letters_support.h"
#include "platform/crypto/aead.h"
#include "platform/files/files.h"
#include "shared/letters/letter_open.h"

namespace zv::nse {
namespace {

using json::Json;
using test::b64;
using test::BoxEnv;
using test::secretBytes;
using zv::test::FakeRelay;
using zv::test::Fault;
using namespace std::chrono_literals;

const letters::Bytes kOutboxKey(32, 0x31);
const std::string ZW = "\xE2\x80\x8B";

Json item(const std::string& mid, double since, const std::string& text = "hello") {
    return Json{{"to", "bob"},  {"chat", "chat-bob"}, {"mid", mid},
                {"text", text}, {"silent", false},    {"since", since},
                {"tries", 0},   {"lastTry", 0.0},     {"kind", "letter"}};
}

letters::Bytes seal_outbox(std::string_view plain, std::string_view aad = kOutboxAad) {
    const std::array<std::uint8_t, 12> nonce{1, 2, 3};
    return *crypto::chacha_seal_combined(std::span<const std::uint8_t, 32>(kOutboxKey.data(), 32),
                                         nonce, text::as_bytes(plain), text::as_bytes(aad));
}

struct Sender {
    BoxEnv env;  // outlives the relays and the tasks
    FakeRelay a, b, c;
    OutgoingStats stats;
    const letters::Bytes secret = secretBytes("pipe with bob");

    Sender() {
        env.set("wakeMyAddr", "me");
        env.set("wakeMyName", "Me");
        env.set_bytes("zv.outbox.key", kOutboxKey);
        env.set("nsePipeSecrets", Json{{"bob", b64(secret)}}.dump());
        env.set("wakeBases", Json::array({a.base()}).dump());
    }
    ~Sender() {
        for (auto& box : stats.boxes) box.wait_for(10s);
    }
    void outbox(const Json& items) { write_outbox(seal_outbox(items.dump())); }
    void write_outbox(const letters::Bytes& bytes) {
        const auto dir = env.group() / "delivery";
        files::make_private_directories(dir);
        ASSERT_TRUE(files::write_file_atomic(dir / "pending.sealed", bytes));
    }
    void send(clock::WallTime deadline) {
        stats = OutgoingStats{};
        sendOutgoing(env.c(), deadline, &stats);
    }
    void send() { send(env.clock.wall() + 6s); }
    std::vector<std::string> posted_mids(const FakeRelay& r) const {
        std::vector<std::string> out;
        for (const auto& q : r.requests("/wake")) out.push_back(Json::parse(q.body)["mid"]);
        return out;
    }
    // The fields of the last letter the relay took.
    std::array<std::string, 8> last_fields(const FakeRelay& r) const {
        const auto q = r.requests("/wake").back();
        const auto envelope = *text::base64_decode(Json::parse(q.body)["env"].get<std::string>());
        const auto opened =
            letters::openWithinADay(envelope, secret, clock::unix_seconds(env.clock.wall()));
        return letters::splitAtNul(*opened.letter);
    }
};

TEST(Outgoing, SixOldestFirstAndTheSeventhAtTheNextWake) {
    Sender s;
    Json items = Json::array();
    const double since[] = {5, 3, 7, 3, 1, 9, 2};
    for (int i = 0; i < 7; ++i) items.push_back(item("mid-" + std::to_string(i), since[i]));
    s.outbox(items);
    s.send();
    EXPECT_EQ(s.posted_mids(s.a),
              (std::vector<std::string>{"mid-4", "mid-6", "mid-1", "mid-3", "mid-0", "mid-2"}));
    auto events = s.env.diary_events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0], "out: mid=mid-4 code=200 woken=1 walked=1");
    EXPECT_TRUE(
        events.back().starts_with("outgoing: queued=7 loud=7 tried=6 boxed=6 skipped=0 ms="))
        << events.back();
    const auto knocked = s.env.item_json("nseKnocked");
    ASSERT_TRUE(knocked);
    EXPECT_EQ(knocked->size(), 6u);

    // The letters a relay took are not sent again; the seventh goes now.
    s.a.reset_log();
    s.send();
    EXPECT_EQ(s.posted_mids(s.a), (std::vector<std::string>{"mid-5"}));
    EXPECT_TRUE(
        s.env.diary_events().back().starts_with("outgoing: queued=7 loud=1 tried=1 boxed=1"));
    s.a.reset_log();
    s.send();
    EXPECT_TRUE(s.posted_mids(s.a).empty());
}

// A list that does not read as message ids and times holds nothing back, as
// `markKnocked` would overwrite it; otherwise its names could stall the queue.
TEST(Outgoing, AMalformedKnockedListHoldsNothingBack) {
    Sender s;
    s.env.set("nseKnocked", R"({"mid-0": "sent", "mid-1": 2})");
    s.outbox(Json::array({item("mid-0", 1), item("mid-1", 2)}));
    s.send();
    EXPECT_EQ(s.posted_mids(s.a), (std::vector<std::string>{"mid-0", "mid-1"}));
    const auto knocked = s.env.item_json("nseKnocked");
    ASSERT_TRUE(knocked);
    EXPECT_EQ(knocked->size(), 2u);
    EXPECT_TRUE((*knocked)["mid-0"].is_number());
}

TEST(Outgoing, SelectionTable) {
    Sender s;
    s.env.set("blockedChats", R"(["chat-blocked"])");
    const std::string record_move = Json{
        {"game", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"parent", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"kind", "move"},
        {"at", 1}}.dump();
    const std::string record_invite = Json{
        {"game", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"parent", ""},
        {"kind", "invite"},
        {"at", 1},
        {"seconds", 0}}.dump();
    auto chess = [](const std::string& rec) {
        return "\xE2\x99\x9F x\nzavrona://chess/1/" + text::base64url_encode(text::as_bytes(rec));
    };
    struct Case {
        std::string mid;
        Json item;
        bool sent;
    };
    auto with = [](Json j, const Json& patch) {
        j.merge_patch(patch);
        return j;
    };
    const std::vector<Case> cases = {
        {"plain", item("plain", 1), true},
        {"picture", with(item("picture", 1), {{"kind", "picture"}}), false},
        {"silent", with(item("silent", 1), {{"silent", true}}), false},
        {"blocked", with(item("blocked", 1), {{"chat", "chat-blocked"}}), false},
        {"ring", item("ring", 1, ZW + ZW + "RG:x"), false},
        {"missed", item("missed", 1, ZW + ZW + "MC:"), false},
        {"group", item("group", 1, ZW + ZW + "GR:x"), false},
        {"zwsp", item("zwsp", 1, ZW + "x"), false},
        {"plus", item("plus", 1, "\xE2\x81\xA4x"), false},
        {"media", item("media", 1, ZW + ZW + "MD:{}"), true},
        {"voice", item("voice", 1, ZW + ZW + "VC:"), true},
        {"move", item("move", 1, chess(record_move)), false},
        {"invite", item("invite", 1, chess(record_invite)), true},
        {"pawn", item("pawn", 1, "\xE2\x99\x9F not a record"), true},
    };
    Json items = Json::array();
    std::vector<std::string> want;
    for (const auto& c : cases) {
        items.push_back(c.item);
        if (c.sent) want.push_back(c.mid);
    }
    s.outbox(items);
    s.send();
    EXPECT_EQ(s.posted_mids(s.a), want);
    EXPECT_EQ(s.stats.loud, want.size());
    EXPECT_EQ(s.stats.queued, cases.size());
}

TEST(Outgoing, LetterFieldsQuotesWireAndAliases) {
    Sender s;
    s.env.set("nsePipeAlias", R"({"bob":"bob-device-2"})");
    std::string long_quote;
    for (int i = 0; i < 300; ++i) long_quote += "é";
    Json items = Json::array({
        [&] {
            Json j = item("q", 1, "text");
            j["qt"] = long_quote;
            j["qm"] = "quoted-mid";
            j["wire"] = "the wire text";
            return j;
        }(),
        [&] {
            Json j = item("big", 2, std::string(1990, 'x'));
            j["qt"] = std::string(50, 'q');
            return j;
        }(),
        [&] {
            Json j = item("alias", 3);
            j["to"] = "bob-device-2";
            return j;
        }(),
        [&] {
            Json j = item("nosecret", 4);
            j["to"] = "stranger";
            return j;
        }(),
    });
    s.outbox(items);
    s.send();
    EXPECT_EQ(s.posted_mids(s.a), (std::vector<std::string>{"q", "big", "alias"}));
    EXPECT_EQ(s.stats.skipped, 1u);
    // The letter opens for bob; only the first 200 characters of the quote.
    const auto reqs = s.a.requests("/wake");
    auto fields_of = [&](std::size_t i) {
        const auto envelope =
            *text::base64_decode(Json::parse(reqs[i].body)["env"].get<std::string>());
        return letters::splitAtNul(
            *letters::openWithinADay(envelope, s.secret, clock::unix_seconds(s.env.clock.wall()))
                 .letter);
    };
    const auto q = fields_of(0);
    EXPECT_EQ(q[1], "the wire text");
    EXPECT_EQ(q[2], "Me");
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += "é";
    EXPECT_EQ(q[4], first200);
    EXPECT_EQ(q[5], "quoted-mid");
    EXPECT_EQ(fields_of(1)[4], "");  // the quote did not fit
}

TEST(Outgoing, RelaysDeadlinesAndLateTasks) {
    {
        Sender s;
        s.env.set("wakeBases", Json::array({s.a.base(), s.b.base(), s.c.base()}).dump());
        s.env.set("wakeElected", s.c.base());
        s.a.set_fault("/wake", Fault::with_status(404));
        s.c.set_fault("/wake", Fault::with_status(404));
        s.outbox(Json::array({item("m1", 1)}));
        s.send();
        // The elected relay first, then one more; the third is never asked.
        EXPECT_EQ(s.c.requests("/wake").size(), 1u);
        EXPECT_EQ(s.a.requests("/wake").size(), 1u);
        EXPECT_EQ(s.b.requests("/wake").size(), 0u);
        EXPECT_EQ(s.env.diary_events()[0], "out: mid=m1 code=404 woken=-1 walked=2");
        EXPECT_FALSE(s.env.item_json("nseKnocked"));
    }
    {
        Sender s;
        s.outbox(Json::array({item("m1", 1)}));
        s.send(s.env.clock.wall() - 1s);
        EXPECT_TRUE(s.a.requests("/wake").empty());
        EXPECT_TRUE(s.env.diary_events().back().starts_with("outgoing: queued=1 loud=1 tried=0"));
    }
    // A late task is waited for until the deadline, but at least 0.5 s.
    const struct {
        std::chrono::milliseconds delay;
        const char* line;
    } late[] = {
        {250ms, "out: mid=m1 code=200 woken=1 walked=1"},
        {1500ms, "out: mid=m1 code=-2 woken=-1 walked=0"},
    };
    for (const auto& c : late) {
        Sender s;
        s.a.set_fault("/wake", Fault::delayed(c.delay));
        s.outbox(Json::array({item("m1", 1)}));
        s.send(s.env.clock.wall() + 50ms);
        EXPECT_EQ(s.env.diary_events()[0], c.line);
        ASSERT_EQ(s.stats.boxes.size(), 1u);
        EXPECT_TRUE(s.stats.boxes[0].wait_for(10s));
        EXPECT_EQ(s.env.item_json("nseKnocked").has_value(), c.delay < 500ms);
    }
}

TEST(Outbox, ReadingsTable) {
    struct Case {
        const char* name;
        std::function<void(test::BoxEnv&, const std::filesystem::path&)> setup;
        std::string want;  // "items:N", "unreadable:N", "absent"
    };
    const Json good = Json::array({item("m", 1)});
    auto write = [](const std::filesystem::path& p, const letters::Bytes& b) {
        files::write_file_atomic(p, b);
    };
    const std::vector<Case> cases = {
        {"no file", [](auto&, auto&) {}, "absent"},
        {"good", [&](auto&, auto& p) { write(p, seal_outbox(good.dump())); }, "items:1"},
        {"27 bytes", [&](auto&, auto& p) { write(p, letters::Bytes(27, 0)); }, "unreadable:27"},
        {"empty plaintext", [&](auto&, auto& p) { write(p, seal_outbox("")); }, "unreadable:28"},
        {"other aad", [&](auto&, auto& p) { write(p, seal_outbox(good.dump(), "")); },
         "unreadable:" + std::to_string(good.dump().size() + 28)},
        {"short key",
         [&](auto& env, auto& p) {
             env.set_bytes("zv.outbox.key", letters::Bytes(31, 0x31));
             write(p, seal_outbox("[]"));
         },
         "unreadable:30"},
        {"unknown kind",
         [&](auto&, auto& p) {
             write(p, seal_outbox(Json::array({[] {
                                      auto j = item("m", 1);
                                      j["kind"] = "video";
                                      return j;
                                  }()})
                                      .dump()));
         },
         "unreadable"},
        {"missing lastTry",
         [&](auto&, auto& p) {
             write(p, seal_outbox(Json::array({[] {
                                      auto j = item("m", 1);
                                      j.erase("lastTry");
                                      return j;
                                  }()})
                                      .dump()));
         },
         "unreadable"},
        {"null optional",
         [&](auto&, auto& p) {
             write(p, seal_outbox(Json::array({[] {
                                      auto j = item("m", 1);
                                      j["headless"] = nullptr;
                                      return j;
                                  }()})
                                      .dump()));
         },
         "items:1"},
        {"integral since as integer, tries as float",
         [&](auto&, auto& p) {
             write(p, seal_outbox(Json::array({[] {
                                      auto j = item("m", 1);
                                      j["tries"] = 2.0;
                                      return j;
                                  }()})
                                      .dump()));
         },
         "items:1"},
        {"too large", [&](auto&, auto& p) { write(p, letters::Bytes(kMaxOutboxBytes + 1, 0)); },
         "unreadable:" + std::to_string(kMaxOutboxBytes + 1)},
    };
    for (const auto& c : cases) {
        BoxEnv env;
        env.set_bytes("zv.outbox.key", kOutboxKey);
        const auto url = pendingSealedURL(env.c());
        ASSERT_TRUE(url);
        EXPECT_TRUE(std::filesystem::is_directory(env.group() / "delivery"));
        c.setup(env, *url);
        const auto r = readOutbox(env.c());
        std::string got;
        if (const auto* items = std::get_if<std::vector<ZVOutbox::Item>>(&r))
            got = "items:" + std::to_string(items->size());
        else if (const auto* u = std::get_if<ZVOutbox::Unreadable>(&r))
            got = "unreadable:" + std::to_string(u->bytes);
        else
            got = "absent";
        if (c.want == "unreadable")
            EXPECT_TRUE(got.starts_with("unreadable:")) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
    BoxEnv env;
    env.set_bytes("zv.outbox.key", kOutboxKey);
    Json j = item("m", 1);
    j["headless"] = nullptr;
    const auto items = decodeOutboxItems(text::as_bytes(Json::array({j}).dump()));
    ASSERT_TRUE(items);
    EXPECT_FALSE((*items)[0].headless);
    EXPECT_FALSE((*items)[0].tag);
}

// ---- cargo ----

struct Cargo {
    BoxEnv env;
    FakeRelay a, b;
    CargoStats stats;
    Cargo() { env.set("wakeBases", Json::array({a.base(), b.base()}).dump()); }
    static std::string bid_of(const letters::Bytes& piece) {
        return text::hex_lower(crypto::sha256(piece));
    }
    static std::string letter(const std::vector<std::string>& bids) {
        Json chunks = Json::array();
        for (const auto& b : bids) chunks.push_back(Json{{"bid", b}, {"n", 1}});
        return ZW + ZW + "MD:" + Json{{"k", "img"}, {"chunks", chunks}}.dump();
    }
    void shelve(const std::string& bid) {
        files::make_private_directories(env.group() / "blobs");
        files::write_file_atomic(env.group() / "blobs" / bid, text::as_bytes("x"));
    }
    void fetch(const std::string& text, std::chrono::milliseconds span = 8s) {
        stats = CargoStats{};
        fetchCargo(env.c(), "mid-1234567890", text, env.clock.wall(), env.clock.wall() + span,
                   &stats);
    }
    std::string last() { return env.diary_events().empty() ? "" : env.diary_events().back(); }
    bool shelved(const std::string& bid) {
        return std::filesystem::exists(env.group() / "blobs" / bid);
    }
};

TEST(Cargo, PiecesShelvesAndRelays) {
    const letters::Bytes p1(100, 1), p2(200, 2), p3(300, 3);
    const auto b1 = Cargo::bid_of(p1), b2 = Cargo::bid_of(p2), b3 = Cargo::bid_of(p3);
    {
        Cargo c;
        std::vector<std::string> nine(9, b1);
        c.fetch(Cargo::letter(nine));
        EXPECT_EQ(c.last(), "cargo: mid=mid-1234 pieces=9 \xE2\x80\x94 the app's road");
        EXPECT_EQ(c.stats.requests, 0u);
    }
    {
        Cargo c;
        c.shelve(b1);
        c.shelve(b2);
        c.a.put_blob(b3, p3);
        c.fetch(Cargo::letter({b1, b2, b3}));
        EXPECT_EQ(c.stats.requests, 1u);
        EXPECT_TRUE(c.last().starts_with("cargo: mid=mid-1234 laid=1/1 of 3 bytes=300 ms="))
            << c.last();
        EXPECT_EQ(*files::read_regular_file(c.env.group() / "blobs" / b3, 1000), p3);
        c.shelve(b3);
        c.fetch(Cargo::letter({b1, b2, b3}));
        EXPECT_EQ(c.last(), "cargo: mid=mid-1234 pieces=3 on the shelf already");
    }
    {
        Cargo c;
        Json bad = Json{{"chunks", Json::array({Json{{"bid", b1}}, Json{{"n", 2}}})}};
        c.fetch(ZW + ZW + "MD:" + bad.dump());
        c.fetch(ZW + ZW + "MD:" + Json{{"chunks", Json::array()}}.dump());
        c.fetch(ZW + ZW + "MD:" + Json{{"chunks", Json::array({"x"})}}.dump());
        c.fetch("plain text");
        EXPECT_TRUE(c.env.diary_events().empty());
        EXPECT_EQ(c.stats.requests, 0u);
    }
    {
        // 404 from the first relay, the piece from the second; a bid that is
        // no blob id is asked for but never written.
        Cargo c;
        c.b.put_blob(b1, p1);
        const std::string short_bid = b2.substr(1);
        c.b.put_blob(short_bid, p2);
        c.fetch(Cargo::letter({b1, short_bid}));
        EXPECT_TRUE(c.shelved(b1));
        EXPECT_FALSE(c.shelved(short_bid));
        EXPECT_TRUE(c.last().starts_with("cargo: mid=mid-1234 laid=1/2 of 2 bytes=100"))
            << c.last();
    }
}

TEST(Cargo, AWrongPieceFromARelayIsNeverShelved) {
    const letters::Bytes right(64, 7), wrong(64, 8);
    const auto bid = Cargo::bid_of(right);
    struct Case {
        const char* name;
        std::function<void(Cargo&)> setup;
        bool laid;
    } cases[] = {
        {"corrupted on the first, right on the second",
         [&](Cargo& c) {
             c.a.put_blob(bid, wrong);
             c.b.put_blob(bid, right);
         },
         true},
        {"corrupted on both",
         [&](Cargo& c) {
             c.a.put_blob(bid, wrong);
             c.b.put_blob(bid, wrong);
         },
         false},
        {"not json",
         [&](Cargo& c) { c.a.set_fault("/blob-get", Fault::of(Fault::Kind::not_json)); }, false},
        {"oversize answer",
         [&](Cargo& c) { c.a.set_fault("/blob-get", Fault::of(Fault::Kind::oversize)); }, false},
    };
    for (auto& k : cases) {
        Cargo c;
        k.setup(c);
        c.fetch(Cargo::letter({bid}));
        EXPECT_EQ(c.shelved(bid), k.laid) << k.name;
        if (c.shelved(bid)) {
            EXPECT_EQ(*files::read_regular_file(c.env.group() / "blobs" / bid, 1000), right)
                << k.name;
        }
    }
    Cargo c;
    const letters::Bytes big((1u << 20) + 1, 9);
    const auto big_bid = Cargo::bid_of(big);
    c.a.put_blob(big_bid, big);
    c.fetch(Cargo::letter({big_bid}));
    EXPECT_FALSE(c.shelved(big_bid));
}

TEST(Cargo, LittleTimeLeftSendsNothing) {
    Cargo c;
    const letters::Bytes p(10, 1);
    c.a.put_blob(Cargo::bid_of(p), p);
    c.fetch(Cargo::letter({Cargo::bid_of(p)}), 300ms);
    EXPECT_EQ(c.stats.requests, 0u);
    EXPECT_TRUE(c.last().starts_with("cargo: mid=mid-1234 laid=0/1 of 1 bytes=0")) << c.last();
}

}  // namespace
}  // namespace zv::nse
