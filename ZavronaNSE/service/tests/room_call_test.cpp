#include "ZavronaNSE/service/room_call.h"

#include "nse_fixture.h"
#include "platform/crypto/crypto.h"

namespace zv::nse::test {
namespace {

const std::string Z2 = std::string(kZwsp) + std::string(kZwsp);

std::string gr(const Json& word) {
    return Z2 + "GR:" + word.dump();
}
std::string mc(const Json& word) {
    return Z2 + "MC:" + word.dump();
}

Json roomWord(const Json& inner, bool withTs = true) {
    Json w{{"t", "room"}, {"g", "g1"}, {"ti", " Hikers "}, {"n", "Bo"}, {"tx", inner.dump()}};
    if (withTs) w["ts"] = Json::array();
    return w;
}

TEST(RoomNotices, TextsOfEachWord) {
    struct Case {
        std::string text;
        bool showSender;
        std::optional<std::string> body;  // nothing: no notice
    } cases[] = {
        {gr({{"t", "say"}, {"g", "g1"}, {"ti", "Hikers"}, {"n", "Bo"}, {"tx", "hi"}}), true,
         "Bo: hi"},
        {gr({{"t", "say"}, {"g", "g1"}, {"ti", "Hikers"}, {"n", "Bo"}, {"tx", "hi"}}), false, "hi"},
        // A channel never names the sender.
        {gr({{"t", "say"}, {"g", "g1"}, {"ti", "News"}, {"k", "c"}, {"n", "Bo"}, {"tx", "hi"}}),
         true, "hi"},
        {gr({{"t", "say"}, {"g", "g1"}, {"ti", "Hikers"}, {"tx", ""}}), true, std::nullopt},
        {gr({{"t", "inv"}, {"g", "g1"}, {"ti", "News"}, {"k", "c"}}), true,
         "You were added to the channel"},
        {gr({{"t", "inv"}, {"g", "g1"}, {"ti", "Hikers"}}), true, "You were added to the group"},
        {gr({{"t", "inv"}, {"g", ""}, {"ti", "Hikers"}}), true, std::nullopt},
        {gr({{"t", "inv"}, {"g", "g1"}, {"ti", "  \n"}}), true, std::nullopt},
        {gr({{"t", "sig"}, {"g", "g1"}, {"ti", "Hikers"}}), true, std::nullopt},
        {Z2 + "GR:not json", true, std::nullopt},
    };
    for (const auto& c : cases) {
        NseEnv e;
        auto n = roomNoticeText(*e.ctx, c.text, c.showSender);
        ASSERT_EQ(n.has_value(), c.body.has_value()) << c.text;
        if (!n) continue;
        EXPECT_EQ(n->body, *c.body) << c.text;
        EXPECT_EQ(n->conversation, "grp:g1");
    }
}

TEST(RoomNotices, InvitationsRingOnceInTwoMinutes) {
    NseEnv e;
    const auto voice = gr(roomWord({{"e", "ask"}}));
    auto first = roomNoticeText(*e.ctx, voice, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Hikers");
    EXPECT_EQ(first->body, "Bo invites you to a voice chat");
    EXPECT_FALSE(roomNoticeText(*e.ctx, voice, true));
    e.env.clock.advance(std::chrono::seconds(121));
    auto again = roomNoticeText(*e.ctx, voice, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "Correspondent invites you to a voice chat");

    NseEnv f;
    EXPECT_EQ(
        roomNoticeText(*f.ctx, gr(roomWord({{"e", "ask"}, {"m", "live"}, {"v", 1}})), true)->body,
        "Bo invites you to a live stream");
    f.env.clock.advance(std::chrono::seconds(200));
    EXPECT_EQ(roomNoticeText(*f.ctx, gr(roomWord({{"e", "ask"}, {"v", 1}})), true)->body,
              "Bo invites you to a video chat");
    EXPECT_FALSE(roomNoticeText(*f.ctx, gr(roomWord({{"e", "ask"}}, false)), true));
    EXPECT_FALSE(roomNoticeText(*f.ctx, gr(roomWord({{"e", "end"}})), true));
}

TEST(RoomNotices, KeysAndSignals) {
    const std::string r32(32, 'r');
    EXPECT_EQ(roomKeyOf(gr(roomWord({{"e", "ask"}, {"r", r32}}))), r32);
    EXPECT_FALSE(roomKeyOf(gr(roomWord({{"e", "ask"}, {"r", r32.substr(1)}}))));
    EXPECT_FALSE(roomKeyOf(gr(roomWord({{"e", "ask"}, {"r", r32 + "r"}}))));
    EXPECT_FALSE(roomKeyOf(gr(roomWord({{"e", "end"}, {"r", r32}}))));

    auto sig = [](std::string tx) { return gr({{"t", "sig"}, {"g", "g1"}, {"tx", tx}}); };
    EXPECT_EQ(groupWordSignal(sig(Z2 + "DL:m42")), "m42");
    EXPECT_FALSE(groupWordSignal(sig(Z2 + "DL:")));
    EXPECT_FALSE(groupWordSignal(sig("m42")));
    EXPECT_EQ(roomConversationOf(sig("x")), "grp:g1");
}

TEST(MissedCalls, FirstBellShowsABannerWithTheBadge) {
    NseEnv e;
    e.set(items::kMissedUnseen, "4");
    e.set(items::kUnreadCounts, R"({"a":2,"b":1})");
    e.center->add({"bell-abcdef123456", {}});
    e.center->add({"bell-other", {}});
    std::vector<Content> handed;
    auto h = [&](const Content& c) { handed.push_back(c); };
    ASSERT_TRUE(missedBell(*e.ctx, mc({{"s", "ab-cd-ef-123456789"}, {"v", true}}), "mid12345678",
                           "conv", "@Anna", h));
    ASSERT_EQ(handed.size(), 1u);
    const auto& c = handed[0];
    EXPECT_EQ(c.title, "Anna");
    EXPECT_EQ(c.body, "\xE2\x98\x8E\xEF\xB8\x8F Missed call");
    EXPECT_EQ(c.badge, 8);
    EXPECT_EQ(c.category, "MISSED_CALL");
    EXPECT_EQ(c.user_info["video"], true);
    EXPECT_EQ(c.user_info["call_token"], c.thread);
    ASSERT_TRUE(c.communication);
    EXPECT_TRUE(c.communication->sender_image);  // the missed-call glyph
    EXPECT_EQ(e.item(items::kMissedUnseen), "5");
    EXPECT_TRUE(e.logged("badge missed=5 total=8 src=nse"));
    EXPECT_TRUE(e.logged("missed banner mid=mid12345 seed=ab-cd-ef"));
    // The ringing notice of that call is gone, others stay.
    ASSERT_EQ(e.center->delivered().size(), 1u);
    EXPECT_EQ(e.center->delivered()[0].identifier, "bell-other");
    EXPECT_EQ(isKnownCall(*e.ctx, "ab-cd-ef-123456789"), "rang");

    // The same call again: quiet, and nothing more counted.
    handed.clear();
    ASSERT_TRUE(missedBell(*e.ctx, mc({{"s", "ab-cd-ef-123456789"}}), "mid2", "conv", "", h));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].thread, "zavrona-quiet");
    EXPECT_EQ(e.item(items::kMissedUnseen), "5");
    EXPECT_TRUE(e.logged("missed letter silent mid=mid2 seed=ab-cd-ef state=rang"));

    EXPECT_FALSE(missedBell(*e.ctx, "hello", "m", "conv", "", h));
}

TEST(MissedCalls, WithoutASeedStillShowsAndStoresNothing) {
    NseEnv e;
    e.set(items::kMissedUnseen, "junk");
    int handed = 0;
    ASSERT_TRUE(
        missedBell(*e.ctx, mc(Json::object()), "m", "conv", "", [&](const Content&) { ++handed; }));
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(e.center->removals().empty());
    EXPECT_EQ(e.item(items::kMissedCallSeeds), "<none>");
    EXPECT_EQ(e.item(items::kMissedUnseen), "1");
}

TEST(MissedCalls, HiddenSenderNamesHideTheCaller) {
    NseEnv e;
    e.set("notifSender", std::string("\0", 1));
    std::vector<Content> handed;
    missedBell(*e.ctx, mc({{"s", "call-9"}}), "m", "conv", "@Anna",
               [&](const Content& c) { handed.push_back(c); });
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].title, "Zavrona");
}

TEST(MissedCalls, TheAvatarItemIsThePicture) {
    NseEnv e;
    // av_ + SHA-256 of "conv"
    e.set("av_" + text::hex_lower(crypto::sha256(text::as_bytes("conv"))), "JPEGBYTES");
    auto c = missedCallNotice(*e.ctx, "conv", "Anna", false);
    ASSERT_TRUE(c.communication && c.communication->sender_image);
    EXPECT_EQ(text::as_text(*c.communication->sender_image), "JPEGBYTES");
    ASSERT_EQ(e.intents->donations().size(), 1u);
    EXPECT_EQ(e.intents->donations()[0].group_identifier, c.thread);
}

TEST(CallSeeds, OldAndMalformedEntriesGo) {
    NseEnv e;
    const double now = unixSecondsNow(*e.ctx);
    Json seeds{{"old", {"rang", shortestNumberText(now - 604800)}},
               {"young", {"rang", shortestNumberText(now - 100.5)}},
               {"bad", {"rang", "abc"}},
               {"short", {"rang"}}};
    e.set(items::kMissedCallSeeds, seeds.dump());
    auto loaded = loadMissedCallSeeds(*e.ctx);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded["bad"].at, 0);
    setCallSeedState(*e.ctx, "new", "rang");
    auto kept = loadMissedCallSeeds(*e.ctx);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept.count("young") && kept.count("new"));
    EXPECT_EQ(kept["young"].at, now - 100.5);
    EXPECT_EQ(shortestNumberText(1769847302.345), "1769847302.345");
}

TEST(CallTokens, NewestFirstAndAtMost256) {
    NseEnv e;
    const auto first = callToken(*e.ctx, "c1");
    const auto second = callToken(*e.ctx, "c1");
    EXPECT_NE(first, second);
    EXPECT_TRUE(text::is_lower_hex(first) && first.size() == 32);
    auto list = *json::parse(e.item(items::kCallNoticeTokens));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], Json::array({second, "c1"}));
    for (int i = 0; i < 300; ++i) callToken(*e.ctx, "c" + std::to_string(i));
    list = *json::parse(e.item(items::kCallNoticeTokens));
    EXPECT_EQ(list.size(), 256u);
    EXPECT_EQ(list[0][1], "c299");
}

TEST(MissedCalls, BellIdKeepsTwelveLettersAndDigits) {
    EXPECT_EQ(bellNoticeId("ab-cd-ef-123456789"), "bell-abcdef123456");
    EXPECT_EQ(bellNoticeId("--"), "bell-");
}

}  // namespace
}  // namespace zv::nse::test
