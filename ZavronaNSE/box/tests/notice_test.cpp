#include "ZavronaNSE/box/notice.h"

#include <gtest/gtest.h>

#include "box_fixture.h"

namespace zv::nse {
namespace {

using test::BoxEnv;

TEST(Notice, MutedAndHeld) {
    BoxEnv env;
    auto& ctx = env.c();
    EXPECT_FALSE(isMutedChat(ctx, "c1"));
    env.set("archivedCold", R"(["c1"])");
    env.set("mutedChats", R"(["c2"])");
    EXPECT_TRUE(isMutedChat(ctx, "c1"));
    EXPECT_TRUE(isMutedChat(ctx, "c2"));
    EXPECT_FALSE(isMutedChat(ctx, ""));
    env.set("heldMids", R"(["m1"])");
    EXPECT_TRUE(isHeldMid(ctx, "m1"));
    EXPECT_TRUE(isHeldMid(ctx, "mid:m1"));
    EXPECT_FALSE(isHeldMid(ctx, "mid:"));
    EXPECT_FALSE(isHeldMid(ctx, "m2"));
    EXPECT_FALSE(textDigestListed("anything at all here"));
    EXPECT_FALSE(textDigestListed(std::string(70'000, 'a')));
}

TEST(Notice, DropLeadingEmoji) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"🦊 Fox", "Fox"},
        {"Fox 🦊", "Fox 🦊"},
        {"🦊", ""},
        {"🇩🇪  Berlin\t", "Berlin"},
        {"👩‍👩‍👧 Family", "Family"},
        {"1 Fox", "1 Fox"},
        {"© Fox", "© Fox"},
        {"🦊\nFox\n", "\nFox\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dropLeadingEmoji(c.in), c.out) << c.in;
}

TEST(Notice, PromoteShareChatMovesAheadOfItsRank) {
    struct Case {
        const char* name;
        std::string chats;
        std::string promote;
        std::optional<std::string> written;  // absent: nothing written
    } cases[] = {
        {"second of its rank",
         R"([{"name":"a","rank":"1"},{"name":"b","rank":"2"},{"name":"c","rank":"2","x":"keep"},{"name":"d","rank":"3"}])",
         "c",
         R"([{"name":"a","rank":"1"},{"name":"c","rank":"2","x":"keep"},{"name":"b","rank":"2"},{"name":"d","rank":"3"}])"},
        {"already first",
         R"([{"name":"a","rank":"1"},{"name":"b","rank":"2"},{"name":"c","rank":"2"}])", "b",
         std::nullopt},
        {"no rank counts as 2", R"([{"name":"a","rank":"2"},{"name":"b"}])", "b",
         R"([{"name":"b"},{"name":"a","rank":"2"}])"},
        {"ranks compare as text", R"([{"name":"a","rank":"2"},{"name":"b","rank":"10"}])", "b",
         R"([{"name":"b","rank":"10"},{"name":"a","rank":"2"}])"},
        {"not listed", R"([{"name":"a"}])", "z", std::nullopt},
        {"not texts", R"([{"name":"a"},{"name":"b","rank":2}])", "b", std::nullopt},
    };
    for (const auto& c : cases) {
        BoxEnv env;
        env.set("shareChats", c.chats);
        promoteShareChat(env.c(), c.promote);
        if (c.written)
            EXPECT_EQ(*env.item_json("shareChats"), json::Json::parse(*c.written)) << c.name;
        else
            EXPECT_EQ(env.item_text("shareChats"), c.chats) << c.name;
    }
}

TEST(Notice, AliasesAreMadeOncePerConversation) {
    BoxEnv env;
    auto& ctx = env.c();
    const auto a = noticeAliasFor(ctx, "chat-1");
    EXPECT_EQ(a.size(), 34u);
    EXPECT_TRUE(a.starts_with("n:"));
    EXPECT_TRUE(text::is_lower_hex(a.substr(2)));
    EXPECT_EQ(noticeAliasFor(ctx, "chat-1"), a);
    EXPECT_NE(noticeAliasFor(ctx, "chat-2"), a);
    EXPECT_EQ(noticeAliasFor(ctx, ""), "");
    EXPECT_EQ(*shared::resolveAlias(ctx, a), "chat-1");
    env.set("noticeAliases", R"({"n:0123":"chat-3"})");
    EXPECT_EQ(noticeAliasFor(ctx, "chat-3"), "n:0123");
}

TEST(Notice, FilterWordList) {
    const auto& words = filterWords();
    EXPECT_EQ(words.size(), 73u);
    std::size_t latin = 0, cyrillic = 0;
    for (const auto& w : words) {
        const auto scalars = text::scalars(w);
        EXPECT_GE(scalars.size(), 3u) << w;
        EXPECT_LE(scalars.size(), 12u) << w;
        bool all_latin = true, all_cyrillic = true;
        for (char32_t c : scalars) {
            all_latin = all_latin && c >= U'a' && c <= U'z';
            all_cyrillic = all_cyrillic && ((c >= 0x430 && c <= 0x44F) || c == 0x451);
        }
        latin += all_latin;
        cyrillic += all_cyrillic;
        EXPECT_TRUE(all_latin || all_cyrillic) << w;
    }
    EXPECT_EQ(latin, 28u);
    EXPECT_EQ(cyrillic, 45u);
}

}  // namespace
}  // namespace zv::nse
