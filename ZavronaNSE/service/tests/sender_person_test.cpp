#include "ZavronaNSE/service/sender_person.h"

#include <sys/stat.h>

#include "nse_fixture.h"
#include "platform/crypto/crypto.h"

namespace zv::nse::test {
namespace {

bool isJpeg(const std::optional<std::vector<std::uint8_t>>& b) {
    return b && b->size() > 3 && (*b)[0] == 0xff && (*b)[1] == 0xd8;
}

Content titled(std::string title) {
    Content c;
    c.title = std::move(title);
    c.body = "hello";
    return c;
}

TEST(SenderPerson, DonatesAMessageFromThePerson) {
    NseEnv e;
    auto out = senderPerson(*e.ctx, titled("Anna"), "conv", "", std::nullopt);
    ASSERT_TRUE(out.communication);
    const std::string alias = e.alias("conv");
    EXPECT_EQ(out.communication->sender_handle, "peer:" + alias);
    EXPECT_EQ(out.communication->conversation_identifier, alias);
    EXPECT_EQ(out.communication->group_name, "Anna");
    EXPECT_TRUE(isJpeg(out.communication->sender_image));  // drawn initials
    ASSERT_EQ(e.intents->donations().size(), 1u);
    EXPECT_EQ(e.intents->donations()[0].group_identifier, alias);
    EXPECT_TRUE(e.logged("ut=Anna want=Anna"));

    // An empty identifier: the handle says "0", the custom identifier stays bare.
    auto bare = senderPerson(*e.ctx, titled("Anna"), "", "", std::string_view());
    ASSERT_TRUE(bare.communication);
    EXPECT_EQ(bare.communication->sender_handle, "peer:0");
    EXPECT_EQ(bare.communication->sender_custom_identifier, "peer:");
}

TEST(SenderPerson, LeavesTheContentAloneWithoutARealName) {
    struct Case {
        const char* title;
        const char* chat;
        bool senderHidden;
        const char* language = "en";
    } cases[] = {
        {"conv", "conv", false},  // the title is the conversation id
        {"", "", false},          // nothing but "Contact"
        // The placeholder is no name in a language that translates it either.
        {"", "", false, "ru"},
        {"", "", false, "zh-Hans"},
        {"Anna", "conv", true},  // sender names hidden and no identifier given
    };
    for (const auto& c : cases) {
        NseEnv e;
        e.set("AppLanguage", c.language);
        if (c.senderHidden) e.set("notifSender", std::string("\0", 1));
        const Content in = titled(c.title);
        EXPECT_EQ(senderPerson(*e.ctx, in, c.chat, "", std::nullopt), in)
            << c.title << " " << c.language;
        EXPECT_TRUE(e.intents->donations().empty()) << c.title << " " << c.language;
    }
}

TEST(SenderPerson, WithoutTheIntentTheAvatarIsAPrivateAttachment) {
    NseEnv e;
    e.intents->set_update_fails(true);
    auto out = senderPerson(*e.ctx, titled("Anna"), "conv", "", std::nullopt);
    EXPECT_FALSE(out.communication);
    ASSERT_EQ(out.attachments.size(), 1u);
    EXPECT_EQ(out.attachments[0].identifier, "avatar");
    EXPECT_EQ(out.attachments[0].type, "public.jpeg");
    struct stat st {};
    ASSERT_EQ(::stat(out.attachments[0].file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(out.attachments[0].file);
}

TEST(AvatarImage, SourcesInTheirOrder) {
    NseEnv e;
    const std::string png = "\x89PNG\r\n\x1a\n";
    e.set(shared::items::kShareChats,
          Json::array({{{"name", "conv"}, {"thumb", text::base64_encode(text::as_bytes(png))}},
                       {{"name", "bad"}, {"thumb", "not base64!"}, {"initial", "B"}},
                       {{"name", "pipe-1"}, {"thumb", text::base64_encode(text::as_bytes(png))}}})
              .dump());
    auto thumb = avatarImageData(*e.ctx, "conv", "", "x");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(text::as_text(*thumb), png);
    // An avatar item wins over the thumb.
    e.set("av_" + text::hex_lower(crypto::sha256(text::as_bytes("conv"))), "AVATAR");
    EXPECT_EQ(text::as_text(*avatarImageData(*e.ctx, "conv", "", "x")), "AVATAR");
    // A thumb that is not base64 is skipped for the drawn initial.
    EXPECT_TRUE(isJpeg(avatarImageData(*e.ctx, "bad", "", "x")));
    // The current pipe's entry serves a conversation without one, never a group.
    e.ctx->setCurrentPipeName("pipe-1");
    EXPECT_EQ(text::as_text(*avatarImageData(*e.ctx, "conv-2", "", "x")), png);
    EXPECT_TRUE(isJpeg(avatarImageData(*e.ctx, "grp:g1", "", "x")));
}

}  // namespace
}  // namespace zv::nse::test
