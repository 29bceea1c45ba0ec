#include "platform/intents/intents.h"

#include <gtest/gtest.h>

namespace zv::intents {
namespace {

SendMessageIntent intent_from(std::string handle) {
    SendMessageIntent i;
    Person p;
    p.handle.value = std::move(handle);
    p.display_name = "Anna";
    p.custom_identifier = "peer:a:1";
    p.image = Bytes{1};
    i.sender = p;
    i.sender_image = Bytes{2};
    i.conversation_identifier = "a:1";
    i.speakable_group_name = "Anna";
    return i;
}

TEST(Intents, UpdatedContentCarriesTheSenderAndKeepsTheRest) {
    notifications::Content c;
    c.title = "t";
    c.body = "b";
    c.user_info = {{"chat", "a:1"}};
    std::vector<std::string> lines;
    LoggingIntentHost host([&](std::string_view l) { lines.emplace_back(l); });
    auto out = host.content_updated(c, intent_from("peer:a:1"));
    ASSERT_TRUE(out && out->communication);
    EXPECT_EQ(out->title, "t");
    EXPECT_EQ(out->user_info, c.user_info);
    EXPECT_EQ(out->communication->sender_handle, "peer:a:1");
    EXPECT_EQ(out->communication->conversation_identifier, "a:1");
    // The picture given for the sender parameter wins over the person's own.
    EXPECT_EQ(out->communication->sender_image, Bytes{2});
    EXPECT_FALSE(host.content_updated(c, SendMessageIntent{}));

    bool kept = false;
    host.donate({intent_from("peer:x"), Direction::incoming, "x"}, [&](bool ok) { kept = ok; });
    EXPECT_TRUE(kept);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "donated: incoming group=x sender=peer:x");
}

TEST(Intents, FakeHostRecordsDonationsAndCanRefuseUpdates) {
    FakeIntentHost host;
    host.donate({intent_from("peer:y"), Direction::incoming, "y"}, nullptr);
    ASSERT_EQ(host.donations().size(), 1u);
    EXPECT_EQ(host.donations()[0].group_identifier, "y");
    host.set_update_fails(true);
    EXPECT_FALSE(host.content_updated({}, intent_from("peer:y")));
}

}  // namespace
}  // namespace zv::intents
