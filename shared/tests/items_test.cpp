#include "shared/items.h"

#include "fixture.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

using test::Env;

TEST(Items, ReadWriteAndText) {
    Env env;
    Context ctx(env.parts());
    EXPECT_EQ(sharedItem(ctx, items::kWakeBase), std::nullopt);
    EXPECT_TRUE(setSharedItem(ctx, items::kWakeBase, "https://r1.example"));
    EXPECT_EQ(sharedText(ctx, items::kWakeBase), "https://r1.example");
    EXPECT_TRUE(setSharedItem(ctx, items::kWakeBase, std::string_view("\xff\xfe")));
    EXPECT_EQ(sharedText(ctx, items::kWakeBase), std::nullopt);
    EXPECT_TRUE(sharedItem(ctx, items::kWakeBase).has_value());
}

TEST(Items, NoticeAliasTable) {
    Env env;
    Context ctx(env.parts());
    const std::string alias = "n:0123456789abcdef0123456789abcdef";
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> resolved;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {R"({"n:0123456789abcdef0123456789abcdef":"chat-7","n:ffffffffffffffffffffffffffffffff":"c2"})",
         "chat-7"},
        {R"({"n:ffffffffffffffffffffffffffffffff":"c2"})", std::nullopt},
        {R"(["n:0123456789abcdef0123456789abcdef"])", std::nullopt},
        {R"({"n:0123456789abcdef0123456789abcdef":"chat-7","other":5})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(setSharedItem(ctx, items::kNoticeAliases, *c.stored));
        }
        EXPECT_EQ(ctx.alias_queue().sync([&] { return resolveAlias(ctx, alias); }), c.resolved)
            << c.stored.value_or("(none)");
    }
    EXPECT_EQ(ctx.alias_queue().label(), "zavrona.notice.alias");
}

}  // namespace
}  // namespace zv::shared
