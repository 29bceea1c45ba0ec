#include "platform/notify/notify.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Notify, EveryListenerOfTheNameWakesAndStaleSocketsGo) {
    zv::test::TempDir tmp;
    zv::notify::Listener a(tmp.path, "orvel.zavrona.share.pending");
    zv::notify::Listener b(tmp.path, "orvel.zavrona.share.pending");
    zv::notify::Listener other(tmp.path, "other");
    ASSERT_TRUE(a.ok() && b.ok() && other.ok());
    EXPECT_EQ(zv::notify::post(tmp.path, "orvel.zavrona.share.pending"), 2u);
    EXPECT_TRUE(a.wait(1000ms));
    EXPECT_TRUE(b.wait(1000ms));
    EXPECT_FALSE(other.wait(0ms));
    // Two posts before a read are one wake-up.
    zv::notify::post(tmp.path, "other");
    zv::notify::post(tmp.path, "other");
    EXPECT_TRUE(other.wait(1000ms));
    EXPECT_FALSE(other.wait(0ms));

    fs::path stale;
    {
        zv::notify::Listener gone(tmp.path, "x/../y");
        stale = gone.socket_path();
        EXPECT_EQ(stale.parent_path(), zv::notify::name_folder(tmp.path, "x/../y"));
    }
    EXPECT_EQ(zv::notify::post(tmp.path, "x/../y"), 0u);
    EXPECT_EQ(zv::notify::post(tmp.path, "nobody"), 0u);
}

}  // namespace
