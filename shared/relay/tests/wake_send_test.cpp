#include "shared/relay/wake_send.h"

#include <gtest/gtest.h>

#include "relay_fixture.h"
#include "shared/letters/letter_open.h"
#include "shared/letters/wake_payload.h"

namespace {

using namespace zv::relay;
using zv::letters::Bytes;
using zv::relay::test::RelayFixture;
using zv::test::FakeRelay;
using zv::test::Fault;

const std::string kSecret = "the pipe secret";
const Bytes kMyAuthor(32, 0x42);

// A sender with a pipe to "peer-bob-0001" and an author key of its account.
void make_sender(RelayFixture& f, const Bases& bases) {
    f.set_bases(bases);
    f.set_item(
        "nsePipeSecrets",
        R"({"peer-bob-0001":")" + zv::text::base64_encode(zv::text::as_bytes(kSecret)) + R"("})");
    f.set_item("wakeMyAddr", "alice-address");
    f.set_item("wakeMyName", "Alice");
    f.set_item("wakeMyGlyph", "🦊");
    f.set_item("wakeMyAuthor", kMyAuthor);
}

struct Posted {
    std::string conv, from_id, mid;
    Bytes envelope;
};

std::vector<Posted> posted(const FakeRelay& relay) {
    std::vector<Posted> out;
    for (const auto& r : relay.requests("/wake")) {
        const auto body = zv::json::parse(r.body);
        if (!body) continue;
        out.push_back({zv::json::string_member(*body, "conv").value_or(""),
                       zv::json::string_member(*body, "from_id").value_or(""),
                       zv::json::string_member(*body, "mid").value_or(""),
                       zv::text::base64_decode(zv::json::string_member(*body, "env").value_or(""))
                           .value_or(Bytes{})});
    }
    return out;
}

std::int64_t now_seconds(RelayFixture& f) {
    return zv::clock::unix_seconds(f.clock().wall());
}

TEST(WakeSend, RoundTripThroughTheFakeRelay) {
    FakeRelay relay;
    relay.set_woken(2);
    RelayFixture f;
    make_sender(f, {relay.base()});
    const auto ctx = f.context();
    const std::string text = "hello\nthere";
    ASSERT_TRUE(wakeRecipients(ctx, "peer-bob-0001", "mid-12345678-xyz", text));

    const auto day = zv::clock::day_number(f.clock().wall());
    const auto sent = posted(relay);
    ASSERT_EQ(sent.size(), 1u);
    const std::string conv =
        zv::letters::wakeConvTag(f.memo().dayKey(zv::text::as_bytes(kSecret), day), day);
    EXPECT_EQ(sent[0].conv, conv);
    EXPECT_EQ(sent[0].from_id, zv::letters::wakeSubTag(conv, "alice-address"));
    EXPECT_EQ(sent[0].mid, "mid-12345678-xyz");
    EXPECT_EQ(sent[0].envelope.size(), 2076u);
    ASSERT_EQ(relay.letters(conv).size(), 1u);
    EXPECT_EQ(zv::text::base64_decode(relay.letters(conv)[0].e), sent[0].envelope);

    const auto opened =
        zv::letters::openWithinADay(sent[0].envelope, zv::text::as_bytes(kSecret), now_seconds(f));
    ASSERT_TRUE(opened.letter);
    EXPECT_EQ(opened.letter->size(), 2048u);
    EXPECT_EQ(opened.late_minutes, 0);
    const auto fields = zv::letters::splitAtNul(*opened.letter);
    EXPECT_EQ(fields, (std::array<std::string, 8>{"mid-12345678-xyz", text, "Alice", "🦊", "", "",
                                                  "", fields[7]}));
    EXPECT_EQ(fields[7].size(), 24u);
    // Another device of the same account knows the tag; another account does not.
    EXPECT_TRUE(zv::letters::checkLetterAuthor(fields[7], zv::letters::ByteView(kMyAuthor),
                                               zv::text::as_bytes(kSecret), fields[0], fields[1]));
    const Bytes stranger(32, 0x43);
    EXPECT_FALSE(zv::letters::checkLetterAuthor(fields[7], zv::letters::ByteView(stranger),
                                                zv::text::as_bytes(kSecret), fields[0], fields[1]));
    EXPECT_EQ(f.lines(),
              (std::vector<std::string>{
                  "send code=200 woken=2 walked=1/1 ms=0 peer=peer-bob-0 mid=mid-1234"}));

    // Found a day late it still opens; a minute more and it does not.
    const auto sealed_at = now_seconds(f) / 60 * 60;
    const auto late = zv::letters::openWithinADay(sent[0].envelope, zv::text::as_bytes(kSecret),
                                                  sealed_at + 1440 * 60);
    EXPECT_TRUE(late.letter);
    EXPECT_EQ(late.late_minutes, 1440);
    EXPECT_FALSE(zv::letters::openWithinADay(sent[0].envelope, zv::text::as_bytes(kSecret),
                                             sealed_at + 1441 * 60)
                     .letter);
}

TEST(WakeSend, EachAttemptSealsUnderItsOwnMinuteAcrossMidnight) {
    for (const std::int64_t second_of_day : {12 * 3600 + 59, 86399}) {
        FakeRelay a, b;
        a.push_fault("/wake", Fault::with_status(429));
        RelayFixture f;
        make_sender(f, {a.base(), b.base()});
        const std::int64_t day = 20761;
        f.clock().set_wall(zv::clock::from_unix_seconds(day * 86400 + second_of_day) +
                           std::chrono::milliseconds(500));
        const auto ctx = f.context();
        ASSERT_TRUE(wakeRecipients(ctx, "peer-bob-0001", "m1", "over the line"));
        EXPECT_EQ(f.lines().back(),
                  "send code=200 woken=1 walked=2/2 ms=1200 peer=peer-bob-0 mid=m1");

        const auto first = posted(a), second = posted(b);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        // The conversation tag is the day the send began.
        EXPECT_EQ(first[0].conv, second[0].conv);
        EXPECT_EQ(second[0].conv,
                  zv::letters::wakeConvTag(f.memo().dayKey(zv::text::as_bytes(kSecret), day), day));
        const std::int64_t t = now_seconds(f);  // 1.2 s later, in the next minute
        const auto one =
            zv::letters::openWithinADay(first[0].envelope, zv::text::as_bytes(kSecret), t);
        const auto two =
            zv::letters::openWithinADay(second[0].envelope, zv::text::as_bytes(kSecret), t);
        ASSERT_TRUE(one.letter && two.letter) << second_of_day;
        EXPECT_EQ(one.late_minutes, 1);
        EXPECT_EQ(two.late_minutes, 0);
        EXPECT_EQ(*one.letter, *two.letter);
        // Under the first minute's key only the first opens.
        const auto t0 = zv::clock::minute_number(f.clock().wall()) - 1;
        const auto key0 = zv::letters::pipeKey(
            zv::letters::pipeRatchet(zv::text::as_bytes(kSecret), t0 / 1440), t0);
        EXPECT_TRUE(zv::letters::openBlob(key0.span(), first[0].envelope));
        EXPECT_FALSE(zv::letters::openBlob(key0.span(), second[0].envelope));
    }
}

TEST(WakeSend, StatusTable) {
    const Fault refused = Fault::of(Fault::Kind::close);
    struct Case {
        const char* name;
        std::vector<std::optional<Fault>> relays;  // nullopt: a base that is not a URL
        bool sent;
        std::string line;  // without ms, peer and mid
        std::size_t pauses;
    };
    const Case cases[] = {
        {"429 then 200",
         {Fault::with_status(429), Fault{}, Fault{}},
         true,
         "send code=200 woken=1 walked=2/3 ms=1200",
         1},
        {"404 then refused",
         {Fault::with_status(404), refused},
         false,
         "send code=-1 woken=-1 walked=2/2 ms=0",
         0},
        {"refused then 404",
         {refused, Fault::with_status(404)},
         false,
         "send code=404 woken=-1 walked=2/2 ms=0",
         0},
        {"200 not JSON",
         {Fault::of(Fault::Kind::not_json)},
         true,
         "send code=200 woken=-1 walked=1/1 ms=0",
         0},
        {"not HTTP then 429",
         {Fault::of(Fault::Kind::not_http), Fault::with_status(429)},
         false,
         "send code=-1 woken=-1 walked=2/2 ms=1200",
         1},
        {"bad base skipped",
         {std::nullopt, Fault{}},
         true,
         "send code=200 woken=1 walked=2/2 ms=0",
         0},
        {"no relays", {}, false, "send code=-1 woken=-1 walked=0/0 ms=0", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<FakeRelay>> relays;
        Bases bases;
        for (const auto& fault : c.relays) {
            if (!fault) {
                bases.push_back("not a url");
                continue;
            }
            relays.push_back(std::make_unique<FakeRelay>());
            if (fault->kind != Fault::Kind::answer || fault->status != 0)
                relays.back()->push_fault("/wake", *fault);
            bases.push_back(relays.back()->base());
        }
        RelayFixture f;
        make_sender(f, bases);
        if (bases.empty()) f.store().write("wakeBases", {});
        const auto ctx = f.context();
        EXPECT_EQ(wakeRecipients(ctx, "peer-bob-0001", "m", "t"), c.sent) << c.name;
        ASSERT_EQ(f.lines().size(), 1u) << c.name;
        EXPECT_EQ(f.lines()[0], c.line + " peer=peer-bob-0 mid=m") << c.name;
        EXPECT_EQ(f.pauses().size(), c.pauses) << c.name;
        if (c.sent && c.relays.size() == 3) {
            EXPECT_TRUE(relays[2]->requests().empty()) << c.name;
        }
    }
}

TEST(WakeSend, SkipsAndRelayChoice) {
    FakeRelay relay, door;
    RelayFixture f;
    make_sender(f, {relay.base()});
    const auto ctx = f.context();
    EXPECT_FALSE(wakeRecipients(ctx, "stranger-with-a-long-id", "m", "t"));
    EXPECT_EQ(f.lines().back(), "send SKIP no-secret peer=stranger-w doors=1");
    f.set_item("wakeMyAddr", "\xff");
    EXPECT_FALSE(wakeRecipients(ctx, "peer-bob-0001", "m", "t"));
    EXPECT_EQ(f.lines().back(), "send SKIP no-addr");
    f.set_item("wakeMyAddr", "alice-address");
    EXPECT_FALSE(wakeRecipients(ctx, "peer-bob-0001", "m", std::string(2100, 'x')));
    EXPECT_EQ(f.lines().size(), 2u);  // too long: no line
    EXPECT_TRUE(relay.requests().empty());

    // Doors from the probe go before the configured list.
    f.doors().replace({door.base()});
    EXPECT_TRUE(wakeRecipients(ctx, "peer-bob-0001", "m", "t"));
    EXPECT_EQ(posted(door).size(), 1u);
    EXPECT_TRUE(relay.requests().empty());
}

TEST(WakeSend, UntaggedAndNulTexts) {
    FakeRelay relay;
    RelayFixture f;
    make_sender(f, {relay.base()});
    f.set_item("wakeMyAuthor", Bytes(31, 1));
    f.set_item("wakeMyName", "\xff\xfe");
    const auto ctx = f.context();
    const std::string text("one\0two", 7);
    ASSERT_TRUE(wakeRecipients(ctx, "peer-bob-0001", "m", text));
    const auto opened = zv::letters::openWithinADay(posted(relay)[0].envelope,
                                                    zv::text::as_bytes(kSecret), now_seconds(f));
    ASSERT_TRUE(opened.letter);
    const auto fields = zv::letters::splitAtNul(*opened.letter);
    EXPECT_EQ(fields,
              (std::array<std::string, 8>{"m", "one\xEF\xBF\xBDtwo", "", "🦊", "", "", "", ""}));

    // With a key, a text holding U+0000 still carries a tag that verifies.
    f.set_item("wakeMyAuthor", kMyAuthor);
    relay.reset_log();
    ASSERT_TRUE(wakeRecipients(ctx, "peer-bob-0001", std::string("m\0x", 3), text));
    const auto again = zv::letters::openWithinADay(posted(relay)[0].envelope,
                                                   zv::text::as_bytes(kSecret), now_seconds(f));
    const auto tagged = zv::letters::splitAtNul(*again.letter);
    EXPECT_EQ(tagged[0], "m\xEF\xBF\xBDx");
    EXPECT_TRUE(zv::letters::checkLetterAuthor(tagged[7], zv::letters::ByteView(kMyAuthor),
                                               zv::text::as_bytes(kSecret), tagged[0], tagged[1]));
}

TEST(WakeSend, ALetterThatDidNotSealIsNotPosted) {
    FakeRelay a, b;
    RelayFixture f;
    make_sender(f, {a.base(), b.base()});
    auto ctx = f.context();
    int seals = 0;
    bool fail_all = false;
    ctx.seal = [&](std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data) {
        if (fail_all || seals++ == 0) return std::optional<Bytes>();
        return zv::letters::sealWithFreshNonce(key, data);
    };
    EXPECT_TRUE(wakeRecipients(ctx, "peer-bob-0001", "m", "t"));
    EXPECT_TRUE(a.requests().empty());
    EXPECT_EQ(posted(b).size(), 1u);
    EXPECT_EQ(f.lines().back(), "send code=200 woken=1 walked=2/2 ms=0 peer=peer-bob-0 mid=m");

    fail_all = true;
    b.reset_log();
    EXPECT_FALSE(wakeRecipients(ctx, "peer-bob-0001", "m", "t"));
    EXPECT_TRUE(a.requests().empty());
    EXPECT_TRUE(b.requests().empty());
    EXPECT_EQ(f.lines().back(), "send code=-1 woken=-1 walked=2/2 ms=0 peer=peer-bob-0 mid=m");
}

TEST(WakeSend, DeadlineStopsThePostingLoop) {
    FakeRelay relay;
    RelayFixture f;
    const auto ctx = f.context();
    const Bytes payload(2048, 0);
    const auto knock = postWakeLetter(ctx, zv::text::as_bytes(kSecret), "c", "s", "m", payload,
                                      {relay.base()}, f.clock().wall());
    EXPECT_FALSE(knock.boxed);
    EXPECT_EQ(knock.walked, 0u);
    EXPECT_TRUE(relay.requests().empty());
    const auto later = postWakeLetter(ctx, zv::text::as_bytes(kSecret), "c", "s", "m", payload,
                                      {relay.base()}, f.clock().wall() + std::chrono::seconds(1));
    EXPECT_TRUE(later.boxed);
    EXPECT_EQ(later.walked, 1u);
    EXPECT_EQ(later.code, 200);
}

}  // namespace
