#include "shared/identity.h"

#include <sys/stat.h>

#include "fixture.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

using test::Env;

TEST(Identity, BaseIdTable) {
    struct Case {
        std::optional<std::string> bundle;
        std::string base;
    } cases[] = {
        {"orvel.zavrona.app.share", "orvel.zavrona.app"},
        {"orvel.zavrona.app.nse", "orvel.zavrona.app"},
        {"orvel.zavrona.app", "orvel.zavrona.app"},
        {"orvel.zavrona", "orvel.zavrona"},
        {"single", "single"},
        {"orvel..zavrona.app.share", "orvel.zavrona.app"},
        {".orvel.zavrona.", "orvel.zavrona"},
        {"a.b.c.d.e", "a.b.c"},
        {"...", ""},
        {std::nullopt, "orvel.zavrona.app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            deriveBaseId(c.bundle ? std::optional<std::string_view>(*c.bundle) : std::nullopt),
            c.base)
            << c.bundle.value_or("(none)");
}

TEST(Identity, GroupsFollowTheBase) {
    Env env;
    Context ctx(env.parts());
    EXPECT_EQ(deriveBaseId(ctx), "orvel.zavrona.app");
    EXPECT_EQ(appGroupId(ctx), "group.orvel.zavrona.app");
    EXPECT_EQ(keychainAccessGroup(ctx),
              std::string(ZV_SIGNING_TEAM_ID_FOR_TESTS) + ".orvel.zavrona.app.shared");

    auto p = env.parts();
    p.bundle_id = "";
    Context no_bundle(p);
    EXPECT_EQ(appGroupId(no_bundle), "group.orvel.zavrona.app");
}

TEST(Identity, HandoffIdTable) {
    Env env;
    Context ctx(env.parts());
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(40, 'a'), true},
        {"0123456789abcdefABCDEF-", true},
        {"-", true},
        {std::string(41, 'a'), false},
        {"", false},
        {"ab/cd", false},
        {"ab.cd", false},
        {"..", false},
        {"ab cd", false},
        {"abcg", false},
    };
    for (const auto& c : cases) {
        auto url = handoffURL(ctx, c.id);
        EXPECT_EQ(url.has_value(), c.ok) << c.id;
        if (url) {
            EXPECT_EQ(*url, env.tmp.path / "groups" / "group.orvel.zavrona.app" / "handoff" / c.id);
        }
    }
}

TEST(Identity, CopyToHandoffAndFolders) {
    Env env;
    Context ctx(env.parts());
    const auto source = env.tmp.path / "picture.jpg";
    test::write_file(source, "jpeg bytes");
    auto id = copyToHandoff(ctx, source);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(*id, text::uppercase(*id));
    auto url = handoffURL(ctx, *id);
    ASSERT_TRUE(url);
    EXPECT_EQ(test::read_text_file(*url), "jpeg bytes");
    struct stat st {};
    ASSERT_EQ(::stat(url->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(url->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(copyToHandoff(ctx, env.tmp.path / "missing"), std::nullopt);

    // A second use of an existing folder leaves it as it is.
    auto blobs = appGroupBlobsFolder(ctx);
    ASSERT_TRUE(blobs);
    ASSERT_EQ(::chmod(blobs->c_str(), 0750), 0);
    test::write_file(*blobs / "keep", "x");
    EXPECT_EQ(appGroupBlobsFolder(ctx), blobs);
    ASSERT_EQ(::stat(blobs->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(std::filesystem::exists(*blobs / "keep"));
}

TEST(Identity, WithoutAContainerEverythingIsAbsent) {
    Env env;
    auto p = env.parts();
    p.containers = container::AppGroupContainers::none();
    Context ctx(p);
    const auto source = env.tmp.path / "f";
    test::write_file(source, "x");
    EXPECT_EQ(appGroupFolder(ctx, "handoff"), std::nullopt);
    EXPECT_EQ(handoffFolder(ctx), std::nullopt);
    EXPECT_EQ(appGroupBlobsFolder(ctx), std::nullopt);
    EXPECT_EQ(handoffURL(ctx, "ABC"), std::nullopt);
    EXPECT_EQ(copyToHandoff(ctx, source), std::nullopt);
}

TEST(Identity, ProcessSettingsPlaceTheStoreAndContainers) {
    Env env;
    settings::MapSettings s({{"ZAVRONA_KEYCHAIN_DIR", (env.tmp.path / "kc").string()},
                             {"ZAVRONA_APP_GROUP_DIR", (env.tmp.path / "ag").string()},
                             {"ZAVRONA_BUNDLE_ID", "orvel.zavrona.app.nse"},
                             {"ZAVRONA_EXTENSION", "nse"}});
    ContextParts p;
    p.settings = &s;
    p.clock = &env.clock;
    Context ctx(p);
    EXPECT_EQ(ctx.kind(), ExtensionKind::nse);
    ASSERT_TRUE(ctx.store().write("diagId", text::as_bytes("d")));
    EXPECT_TRUE(
        std::filesystem::exists(env.tmp.path / "kc" / keychainAccessGroup(ctx) / "646961674964"));
    EXPECT_EQ(appGroupFolder(ctx, "blobs"),
              env.tmp.path / "ag" / "group.orvel.zavrona.app" / "blobs");
}

}  // namespace
}  // namespace zv::shared
