// "My wall": shelving, the post in pendingWall, the notice and the copies.
#include "ZavronaShare/send/wall.h"

#include "ZavronaShare/send/letters.h"
#include "platform/notify/notify.h"
#include "share_fixture.h"
#include "shared/identity.h"

namespace {

using namespace zv;
using namespace zv::share;
using namespace zv::share::test;
using providers::ItemProvider;

std::size_t copies(ShareFixture& f) {
    auto folder = shared::handoffFolder(*f.ctx);
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*folder)) n += e.is_regular_file();
    return n;
}

TEST(Wall, TwelvePicturesHandTenAndRemoveTheRest) {
    ShareFixture f;
    std::vector<std::shared_ptr<ItemProvider>> items;
    for (int i = 0; i < 12; ++i)
        items.push_back(
            ItemProvider::for_file(f.file("p" + std::to_string(i) + ".png", png_bytes(4, 4))));
    Presented p(f, items);
    notify::Listener app(f.env.notify_root, kPendingNotice);
    p.sheet->collection->select({0, 0});
    p.sheet->collection->select({0, 0});  // a second tap starts nothing
    p.run(f);
    EXPECT_EQ(f.lines_with("sheet WALL hand items=12").size(), 1u);
    EXPECT_TRUE(f.logged("sheet WALL laid files=10 past=2 chars=0 -- the app's page opens"));
    EXPECT_TRUE(f.logged("sheet WALL notice laid -- one tap opens the page"));
    // The main application is told to look.
    EXPECT_TRUE(app.wait(std::chrono::milliseconds(1000)));
    EXPECT_EQ(copies(f), 10u);
    auto wall = f.item_json(shared::items::kPendingWall);
    ASSERT_TRUE(wall);
    ASSERT_EQ(wall->size(), 1u);
    EXPECT_EQ((*wall)[0]["files"][0]["name"], "p0.png");
    EXPECT_EQ((*wall)[0]["files"][0]["ext"], "png");
    const auto notices = f.notices.delivered();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].identifier, "wall-new");
    EXPECT_EQ(notices[0].content.body, "Tap to finish the post");
    EXPECT_EQ(notices[0].content.user_info, (json::Json{{"wall", 1}}));
    EXPECT_FALSE(notices[0].content.sound);
}

TEST(Wall, ARefusedNoticeLogsTheCentresReason) {
    ShareFixture f;
    // The centre's folder is taken by a file.
    write_bytes(f.base.tmp.path / "taken", {1});
    notifications::FileNotificationCenter blocked(f.base.tmp.path / "taken" / "centre.json");
    struct Case {
        notifications::NotificationCenter* centre;
        const char* line;
    } cases[] = {
        {&blocked, "sheet WALL notice refused: The notification centre could not be opened."},
        {nullptr, "sheet WALL notice refused: The notification centre could not be reached."},
    };
    for (const auto& c : cases) {
        f.env.notices = c.centre;
        postWallNotice(f.env);
        EXPECT_TRUE(f.logged(c.line)) << c.line;
    }
}

TEST(Wall, WordsAreJoinedAndTrimmedAndPostsAppended) {
    ShareFixture f;
    f.set("pendingWall", R"([{"id":"old"}])");
    const std::vector<std::shared_ptr<ItemProvider>> items{
        ItemProvider::for_text("\n\n  Привет  \n"), ItemProvider::for_text("two"),
        ItemProvider::for_file(f.file("a.png", png_bytes(2, 2)))};
    EXPECT_TRUE(handItemsToWall(f.env, items));
    auto wall = *f.item_json(shared::items::kPendingWall);
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_EQ(wall[0]["id"], "old");
    EXPECT_EQ(wall[1]["words"], "Привет\ntwo");
    EXPECT_EQ(wall[1]["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(f.logged("sheet WALL laid files=1 past=0 chars=10 -- the app's page opens"));
}

TEST(Wall, UnreadablePendingWallIsNeverReplaced) {
    ShareFixture f;
    f.set("pendingWall", "garbage");
    EXPECT_FALSE(handItemsToWall(
        f.env,
        {ItemProvider::for_text("x"), ItemProvider::for_file(f.file("a.png", png_bytes(2, 2)))}));
    EXPECT_EQ(shared::sharedText(*f.ctx, "pendingWall"), "garbage");
    EXPECT_TRUE(f.logged("sheet WALL REFUSED pendingWall unreadable files=1"));
    EXPECT_EQ(copies(f), 0u);
    EXPECT_FALSE(handItemsToWall(f.env, {}));
    EXPECT_TRUE(f.logged("sheet WALL nothing to hand"));
    providers::Registration none{"x.other", {}, std::nullopt, {}};
    EXPECT_FALSE(handItemsToWall(f.env, {std::make_shared<ItemProvider>(std::vector{none})}));
    EXPECT_TRUE(f.logged("sheet WALL item unreadable types=x.other"));
}

TEST(Wall, OnlyOurCopyNamesAreRemoved) {
    ShareFixture f;
    auto folder = *shared::handoffFolder(*f.ctx);
    write_bytes(folder / "ABC", {1});
    write_bytes(f.base.tmp.path / "outside", {1});
    removeHandoffCopy(f.env, {{"src", "../outside"}});
    removeHandoffCopy(f.env, {{"src", std::string(41, 'A')}});
    EXPECT_TRUE(fs::exists(f.base.tmp.path / "outside"));
    removeHandoffCopy(f.env, {{"src", "ABC"}});
    EXPECT_FALSE(fs::exists(folder / "ABC"));
}

}  // namespace
