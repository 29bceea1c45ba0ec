// Whole pushes whose envelopes are sealed with the real derivations for a
// chosen minute and opened by the box library's openers.
#include <mutex>
#include <thread>

#include "ZavronaNSE/box/tests/letters_support.h"
#include "ZavronaNSE/service/notification_service.h"
#include "nse_fixture.h"
#include "platform/http/http.h"
#include "shared/letters/letter_keys.h"
#include "tests/support/fake_relay.h"

namespace zv::nse::test {
namespace {

using notifications::InterruptionLevel;

struct Sealed {
    explicit Sealed(std::shared_ptr<http::Client> http = nullptr)
        : e(NseEnv::shrunk(), nullptr, http) {
        e.box->realOpeners = true;
    }
    NseEnv e;
    Json secrets = Json::object();
    std::vector<Content> handed;
    int n = 0;

    std::int64_t now() const { return clock::unix_seconds(e.env.clock.wall()); }
    std::int64_t minute() const { return now() / 60; }
    void pipe(const std::string& name, std::string_view secret) {
        secrets[name] = b64(secretBytes(secret));
        e.set(shared::items::kNsePipeSecrets, secrets.dump());
    }
    std::string seal(std::string_view secret, std::int64_t minute, letters::ByteView payload) {
        return b64(sealAtMinute(secretBytes(secret), minute, payload));
    }
    std::string letter(std::string_view secret, std::int64_t minute,
                       std::initializer_list<std::string_view> fields) {
        return seal(secret, minute, payloadOf(fields));
    }
    Content push(const std::string& env, std::int64_t at = 0) {
        NotificationService svc(*e.ctx);
        Content base;
        base.user_info = {{"env", env}, {"mid", "m"}};
        if (at) base.user_info["at"] = at;
        handed.clear();
        svc.didReceiveNotificationRequest({"sealed-" + std::to_string(++n), base},
                                          [&](const Content& c) { handed.push_back(c); });
        EXPECT_EQ(handed.size(), 1u);
        return handed.empty() ? Content{} : handed[0];
    }
};

TEST(SealedPush, ConversationLettersOpenWithinTheCandidateMinutes) {
    struct Case {
        const char* name;
        std::int64_t sealedLate;  // minutes before the reference minute
        bool withSendTime;        // the push names its send time
        bool opens;
    } cases[] = {
        {"this minute", 0, false, true},
        {"a minute ago, no send time", 1, false, true},
        {"two minutes ago, no send time", 2, false, false},
        {"five minutes before the send time", 5, true, true},
        {"six minutes before the send time", 6, true, false},
    };
    for (const auto& c : cases) {
        Sealed s;
        s.pipe("conv-a", "secret a");
        s.pipe("conv-b", "secret b");
        // The send time lies an hour back, far from now, so only its own
        // minutes can open what was sealed around it.
        const std::int64_t at = c.withSendTime ? s.now() - 3600 : 0;
        const std::int64_t reference = c.withSendTime ? at / 60 : s.minute();
        const auto env = s.letter("secret b", reference - c.sealedLate,
                                  {"mid-sealed-1", "hello sealed", "@Anna", "", "", "", "", ""});
        auto out = s.push(env, at);
        if (c.opens) {
            EXPECT_EQ(out.title, "Anna") << c.name;
            EXPECT_EQ(out.body, "hello sealed") << c.name;
            EXPECT_EQ(out.badge, 1) << c.name;
        } else {
            EXPECT_TRUE(
                s.e.logged("LETTER NOT STORED: no pipe secret matched: secrets=2 envelope=2076B"))
                << c.name;
        }
    }
}

TEST(SealedPush, TheOwnersOtherDeviceAndAccountRestore) {
    Sealed s;
    s.pipe("conv-a", "secret a");
    s.pipe("keep:peer7#part2", "restore secret");
    const letters::Bytes author(32, 0x5a);
    s.e.set(shared::items::kWakeMyAuthor, std::string(author.begin(), author.end()));
    const auto body = letters::wakeBody({"mid-own-1", "sent from my laptop", "Me", "", "", "", ""});
    const auto tagged = letters::letterAuthorTag(body, author, secretBytes("secret a"), "mid-own-1",
                                                 "sent from my laptop", s.minute() / 1440);
    auto own = s.push(s.seal("secret a", s.minute(), *letters::padTo2048(tagged)));
    EXPECT_EQ(own.thread, kQuietThread);
    EXPECT_TRUE(s.e.logged("own letter of another device of these words mid=mid-own- -- quiet"));

    auto loud = s.push(s.letter("restore secret", s.minute(),
                                {"mid-keep-1", "{\"loud\":1}", "", "", "", "", "", ""}));
    EXPECT_EQ(loud.body,
              "Is restoring their account: open Zavrona to give back the part of their copy you "
              "keep");
    EXPECT_EQ(loud.user_info["chat"], s.e.alias("peer7"));
    auto quiet = s.push(s.letter("restore secret", s.minute(),
                                 {"mid-keep-2", "{\"loud\":0}", "", "", "", "", "", ""}));
    EXPECT_EQ(quiet.thread, kQuietThread);
}

TEST(SealedPush, RendezvousLettersTwiceAndShelfLetters) {
    Sealed s;
    s.pipe("rdv:-__-", "rendezvous secret");
    letters::Bytes plain(1088, 0x11);  // the head
    for (std::string_view f : {"mid-rdv-1", "from afar", "@Lia", "", "cf"}) {
        plain.insert(plain.end(), f.begin(), f.end());
        plain.push_back(0);
    }
    const auto env = s.seal("rendezvous secret", s.minute(), plain);
    for (int i = 0; i < 2; ++i) {
        auto out = s.push(env);
        EXPECT_EQ(out.title, "Lia");
        EXPECT_EQ(out.body, "from afar");
    }
    EXPECT_EQ(json::parse(s.e.item(shared::items::kNseInbox))->size(), 1u);

    s.e.set("nseShelf", Json::array({{{"seat", "seat9"},
                                      {"name", "Book club"},
                                      {"keys", {{"k1", b64(secretBytes("shelf key"))}}}}})
                            .dump());
    auto shelf = s.push(s.letter("shelf key", s.minute(), {"mid-shelf-1", "page 3", "@Max"}));
    EXPECT_EQ(shelf.title, "Max");
    EXPECT_EQ(shelf.subtitle, "Book club");
    EXPECT_EQ(shelf.thread, "seat:seat9");
}

TEST(SealedPush, TheSameLetterTwiceIsQuietTheSecondTime) {
    Sealed s;
    s.pipe("conv-a", "secret a");
    const auto env =
        s.letter("secret a", s.minute(), {"mid-twice-1", "once only", "@Anna", "", "", "", "", ""});
    EXPECT_EQ(s.push(env).badge, 1);
    auto again = s.push(env);
    EXPECT_EQ(again.interruption_level, InterruptionLevel::passive);
    EXPECT_FALSE(again.badge);
    EXPECT_EQ(s.e.item("unreadCounts"), R"({"conv-a":1})");
}

}  // namespace
}  // namespace zv::nse::test

namespace zv::nse::test {
namespace {

// The platform's expiry while the road's own walk waits for a slow relay:
// the push's content goes out at once, the walk's later hand-over is refused.
TEST(SealedPush, ExpiryWhileTheWalkWaitsForTheRelay) {
    zv::test::FakeRelay relay;
    relay.set_fault("/fetch", zv::test::Fault::delayed(std::chrono::milliseconds(700)));
    http::CurlOptions loopback;
    loopback.allow_loopback_http = true;
    std::shared_ptr<http::Client> client = http::make_curl_client(loopback);
    Sealed s(client);
    s.e.box->realWalk = true;
    s.pipe("conv-a", "secret a");
    s.e.set(shared::items::kWakeBase, relay.base());
    s.e.set(shared::items::kWakeMyAddr, "me");
    NotificationService svc(*s.e.ctx);
    Content base;
    base.title = "Raw";
    base.body = "";
    std::vector<Content> handed;
    std::mutex mu;
    std::thread road([&] {
        svc.didReceiveNotificationRequest({"slow-1", base}, [&](const Content& c) {
            std::lock_guard lock(mu);
            handed.push_back(c);
        });
    });
    while (relay.requests("/fetch").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svc.serviceExtensionTimeWillExpire();
    road.join();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].title, "Raw");
    EXPECT_EQ(handed[0].body, "New message");
    EXPECT_TRUE(s.e.logged("expired: ready=0"));
    EXPECT_TRUE(s.e.logged("hand-over refused: already delivered"));
}

}  // namespace
}  // namespace zv::nse::test
