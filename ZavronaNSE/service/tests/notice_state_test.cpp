#include "ZavronaNSE/service/notice_state.h"

#include "ZavronaNSE/service/room_call.h"
#include "nse_fixture.h"

namespace zv::nse::test {
namespace {

const std::string Z2 = std::string(kZwsp) + std::string(kZwsp);

notifications::Request notice(std::string id, std::string mid, std::string chat) {
    Content c;
    c.user_info = {{"mid", mid}, {"chat", chat}};
    return {std::move(id), c};
}

TEST(QuietFace, IsPassiveAndListsItsIdOnce) {
    NseEnv e;
    e.ctx->setCurrentRequestId("REQ-123456789");
    auto face = quietFace(*e.ctx);
    EXPECT_EQ(face.title, "Zavrona");
    EXPECT_EQ(face.body, "New message");
    EXPECT_FALSE(face.sound);
    EXPECT_FALSE(face.badge);
    EXPECT_EQ(face.interruption_level, notifications::InterruptionLevel::passive);
    EXPECT_EQ(face.thread, "zavrona-quiet");
    EXPECT_TRUE(e.logged("quiet face id=REQ-1234 \xE2\x80\x94 no blank plate"));
    quietFace(*e.ctx);
    EXPECT_EQ(e.item(items::kNseQuietIds), R"(["REQ-123456789"])");
    // The delayed removal takes the face's own notice away.
    e.center->add(notice("REQ-123456789", "", ""));
    quietFace(*e.ctx);
    e.outstanding.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(e.center->delivered().empty());
}

TEST(QuietFace, KeepsTheNewest64Ids) {
    NseEnv e;
    std::vector<std::string> ids;
    for (int i = 0; i < 64; ++i) ids.push_back("id" + std::to_string(i));
    e.set(items::kNseQuietIds, *json::dump(Json(ids)));
    e.ctx->setCurrentRequestId("new");
    quietFace(*e.ctx);
    auto list = json::string_array(*json::parse(e.item(items::kNseQuietIds)));
    ASSERT_EQ(list->size(), 64u);
    EXPECT_EQ(list->front(), "id1");
    EXPECT_EQ(list->back(), "new");
}

TEST(QuietNotices, CleanUpSparesTheCurrentPushAndEmptiesTheList) {
    NseEnv e;
    for (auto id : {"a", "b", "cur"}) e.center->add(notice(id, "", ""));
    e.set(items::kNseQuietIds, R"(["a","cur","b"])");
    e.ctx->setCurrentRequestId("cur");
    clearQuietNotices(*e.ctx);
    ASSERT_EQ(e.center->delivered().size(), 1u);
    EXPECT_EQ(e.center->delivered()[0].identifier, "cur");
    EXPECT_EQ(e.item(items::kNseQuietIds), "");

    // A broken list is left for the next write and removes nothing.
    e.set(items::kNseQuietIds, "{broken");
    clearQuietNotices(*e.ctx);
    EXPECT_EQ(e.center->removals().size(), 2u);
}

TEST(NoticeState, BlockedByEitherList) {
    NseEnv e;
    e.set("blockedChats", R"(["x"])");
    e.set("barredPeers", R"(["y"])");
    EXPECT_TRUE(isBlockedChat(*e.sharedCtx, "x"));
    EXPECT_TRUE(isBlockedChat(*e.sharedCtx, "y"));
    EXPECT_FALSE(isBlockedChat(*e.sharedCtx, "z"));
    e.set("blockedChats", "not json");
    EXPECT_TRUE(isBlockedChat(*e.sharedCtx, "y"));
}

TEST(NoticeState, SilentWords) {
    NseEnv e;
    struct Case {
        std::string text;
        bool silent;
    } cases[] = {
        {Z2 + "MC:{\"s\":\"x\"}", false},
        {Z2 + "VC:{}", false},
        {Z2 + "RG:{}", false},
        {Z2 + "MD:{}", false},
        {Z2 + "XY:{}", true},
        {Z2 + "DL:mid", true},
        {std::string(kInvisiblePlus) + "x", true},
        {std::string(kInvisibleSeparator) + "LB:{}", true},
        {std::string(kZwsp) + "x", true},
        {"plain text", false},
        {chessText(ZVChessLetter::Kind::invite), false},
        {chessText(ZVChessLetter::Kind::move), true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSilentWord(*e.ctx, c.text), c.silent) << c.text;
}

notifications::Request noticeWith(std::string id, Json info) {
    Content c;
    c.user_info = std::move(info);
    return {std::move(id), c};
}

TEST(Deletion, TakesOffOnlyThatMessageOfThatConversation) {
    NseEnv e;
    e.center->add(notice("n1", "m1", e.alias("conv")));
    e.center->add(notice("n2", "mid:m1", e.alias("conv")));
    e.center->add(notice("n3", "m2", e.alias("conv")));
    // The same message id in another conversation is not this deletion's.
    e.center->add(notice("n4", "m1", e.alias("other")));
    // Bell banners name their conversation by the call token, rendezvous
    // banners by the push's sender.
    e.center->add(noticeWith("n5", {{"mid", "m1"}, {"call_token", callToken(*e.ctx, "conv")}}));
    e.center->add(noticeWith("n6", {{"mid", "m1"}, {"call_token", callToken(*e.ctx, "other")}}));
    e.center->add(noticeWith("n7", {{"mid", "m1"}, {"call_token", "unknown"}}));
    e.center->add(noticeWith("n8", {{"mid", "m1"}, {"from", "conv"}}));
    e.center->add(noticeWith("n9", {{"mid", "m1"}, {"from", "other"}}));
    e.ctx->setCurrentRequestId("req");
    std::vector<Content> handed;
    keepDeletion(*e.ctx, "mid:m1", "conv", [&](const Content& c) { handed.push_back(c); });
    std::vector<std::string> left;
    for (const auto& d : e.center->delivered()) left.push_back(d.identifier);
    EXPECT_EQ(left, (std::vector<std::string>{"n3", "n4", "n6", "n7", "n9"}));
    EXPECT_TRUE(e.logged("deletion took notices off n=4 mid=m1"));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].thread, "zavrona-quiet");
}

TEST(Deletion, LooksTheAliasUpWithoutMakingOne) {
    NseEnv e;
    e.set("noticeAliases", R"({"n:0123":"conv"})");
    e.center->add(notice("n1", "m1", "n:0123"));
    keepDeletion(*e.ctx, "m1", "conv", [](const Content&) {});
    EXPECT_TRUE(e.center->delivered().empty());
    keepDeletion(*e.ctx, "m1", "never-seen", [](const Content&) {});
    EXPECT_EQ(e.item("noticeAliases"), R"({"n:0123":"conv"})");
}

TEST(NoticeState, TheFaceOfABanner) {
    struct Case {
        bool blocked, claimed, held, muted, silent;
        Face face;
    } cases[] = {
        {true, false, true, true, false, Face::blocked},  // blocked before all else
        {false, false, false, false, false, Face::repeat},
        {false, true, true, false, false, Face::repeat},   // held, even the first time
        {false, false, false, true, false, Face::repeat},  // a repeat before a mute
        {false, true, false, true, false, Face::muted},
        {false, true, false, true, true, Face::muted},
        {false, true, false, false, false, Face::counted},
        {false, true, false, false, true, Face::shown},  // silent words count nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideFace(c.blocked, c.claimed, c.held, c.muted, c.silent), c.face)
            << c.blocked << c.claimed << c.held << c.muted << c.silent;
}

TEST(NoticeState, UnreadBumpCountsPerConversationAndSumsAll) {
    NseEnv e;
    EXPECT_FALSE(bumpUnread(*e.ctx, ""));
    EXPECT_EQ(e.item(items::kUnreadCounts), "<none>");
    e.set(items::kUnreadCounts, R"({"a":2,"b":"x","c":1})");
    EXPECT_EQ(bumpUnread(*e.ctx, "a"), 4);
    EXPECT_EQ(bumpUnread(*e.ctx, "d"), 5);
    EXPECT_EQ(e.item(items::kUnreadCounts), R"({"a":3,"c":1,"d":1})");
    e.set(items::kUnreadCounts, "broken");
    EXPECT_EQ(bumpUnread(*e.ctx, "a"), 1);
}

TEST(Deletion, KeptWhenEmptyOrWhenTheUserKeepsDeletedMessages) {
    struct Case {
        std::optional<std::string> keeps;
        std::string mid;
        bool kept;
    } cases[] = {
        {std::nullopt, "mid:", true},
        {std::string("\x01"), "m1", true},
        {std::string("\x01\x01"), "m1", false},
        {std::string("\x00", 1), "m1", false},
    };
    for (const auto& c : cases) {
        NseEnv e;
        if (c.keeps) e.set(items::kKeepsDeleted, *c.keeps);
        e.center->add(notice("n1", "m1", e.alias("conv")));
        int handed = 0;
        keepDeletion(*e.ctx, c.mid, "conv", [&](const Content&) { ++handed; });
        EXPECT_EQ(handed, 1);
        EXPECT_EQ(e.center->delivered().size(), c.kept ? 1u : 0u) << c.mid;
        EXPECT_EQ(e.loggedPrefix("deletion kept here mid="), c.kept) << c.mid;
    }
}

}  // namespace
}  // namespace zv::nse::test
