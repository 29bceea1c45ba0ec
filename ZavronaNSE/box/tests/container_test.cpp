#include "ZavronaNSE/box/container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "box_fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"

namespace zv::nse {
namespace {

using test::BoxEnv;
namespace fs = std::filesystem;

void set_mtime(const fs::path& p, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Container, ClaimsAreOncePerIdWithOrWithoutThePrefix) {
    BoxEnv env;
    auto& ctx = env.c();
    EXPECT_TRUE(claimMid(ctx, "mid:abc"));
    EXPECT_FALSE(claimMid(ctx, "abc"));
    EXPECT_FALSE(claimMid(ctx, "mid:abc"));
    const auto mark =
        env.group() / "shown" / text::hex_lower(crypto::sha256(text::as_bytes("abc")));
    struct stat st {};
    ASSERT_EQ(::stat(mark.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    for (const char* empty : {"", "mid:"}) {
        EXPECT_TRUE(claimMid(ctx, empty));
        EXPECT_TRUE(claimMid(ctx, empty));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(env.group() / "shown"), {}), 1);
    EXPECT_FALSE(env.store->read("nseShownMids"));
}

TEST(Container, ConcurrentClaimsOfOneIdLetOneThrough) {
    BoxEnv env;
    std::atomic<int> fresh{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { fresh += claimMid(env.c(), "mid:same") ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(fresh.load(), 1);
}

TEST(Container, WithoutAContainerClaimsUseTheCappedList) {
    BoxEnv env(std::make_shared<store::MemoryItemStore>(), false);
    auto& ctx = env.c();
    EXPECT_TRUE(claimMid(ctx, "mid:m0"));
    EXPECT_FALSE(claimMid(ctx, "m0"));
    for (int i = 1; i <= 300; ++i) EXPECT_TRUE(claimMid(ctx, "m" + std::to_string(i)));
    const auto list = env.item_json("nseShownMids");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 300u);
    EXPECT_EQ((*list)[0], "m1");
    EXPECT_EQ((*list)[299], "m300");
    EXPECT_TRUE(claimMid(ctx, "m0"));  // dropped by the cap, so new again
    env.set("nseShownMids", "not json");
    EXPECT_TRUE(claimMid(ctx, "m5"));
    EXPECT_EQ(env.item_text("nseShownMids"), R"(["m5"])");
    // Nothing is written into a missing container.
    EXPECT_FALSE(fs::exists(env.group()));
}

TEST(Container, SweepRemovesOnlyOldMarkers) {
    BoxEnv env;
    auto& ctx = env.c();
    ASSERT_TRUE(claimMid(ctx, "old"));
    ASSERT_TRUE(claimMid(ctx, "young"));
    const auto shown = env.group() / "shown";
    auto mark = [&](std::string_view id) {
        return shown / text::hex_lower(crypto::sha256(text::as_bytes(id)));
    };
    const std::int64_t now = clock::unix_seconds(env.clock.wall());
    set_mtime(mark("old"), now - 86'401);
    set_mtime(mark("young"), now - 86'399);
    // Only regular files named by a digest are ours to remove.
    const std::string hex_name(64, 'a');
    fs::create_directory(shown / hex_name);
    set_mtime(shown / hex_name, now - 200'000);
    files::write_file_atomic(shown / "notes.txt", text::as_bytes("x"));
    set_mtime(shown / "notes.txt", now - 200'000);
    fs::create_symlink("/etc/hostname", shown / std::string(64, 'b'));
    sweepShownMarks(ctx);
    EXPECT_FALSE(fs::exists(mark("old")));
    EXPECT_TRUE(fs::exists(mark("young")));
    EXPECT_TRUE(fs::is_directory(shown / hex_name));
    EXPECT_TRUE(fs::exists(shown / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(shown / std::string(64, 'b')));
    EXPECT_TRUE(claimMid(ctx, "old"));
    EXPECT_FALSE(claimMid(ctx, "young"));
}

TEST(Container, BlobFileNames) {
    BoxEnv env;
    const std::string lower(64, 'a');
    const std::string upper = "ABCDEF" + std::string(58, '0');
    EXPECT_EQ(blobFileURL(env.c(), lower), env.group() / "blobs" / lower);
    EXPECT_EQ(blobFileURL(env.c(), upper)->filename(), upper);
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
          std::string(62, 'a') + "/x", std::string()})
        EXPECT_FALSE(blobFileURL(env.c(), bad)) << bad;
    BoxEnv none(std::make_shared<store::MemoryItemStore>(), false);
    EXPECT_FALSE(blobFileURL(none.c(), lower));
}

TEST(Container, DiaryRotatesPastItsSizeAndKeepsLinesWhole) {
    BoxEnv env;
    auto& ctx = env.c();
    diary(ctx, "first");
    const auto dir = env.group() / "diary";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "nse.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::resize_file(dir / "nse.log", kDiaryRotateBytes);
    diary(ctx, "not yet");
    EXPECT_EQ(fs::file_size(dir / "nse.log"), kDiaryRotateBytes + 8);
    EXPECT_FALSE(fs::exists(dir / "nse.old.log"));
    diary(ctx, "fresh");
    EXPECT_EQ(fs::file_size(dir / "nse.old.log"), kDiaryRotateBytes + 8);
    EXPECT_EQ(env.diary_events().size(), 1u);
    // A line feed or another control character inside a line cannot forge a
    // line of its own.
    nseLog(ctx, "box: mid=x\nt=00:00:00 forged\r\x1b[2J\xC2\x85\xE2\x80\xA8 \xFF");
    const auto events = env.diary_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1],
              "box: mid=x\xEF\xBF\xBDt=00:00:00 "
              "forged\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD "
              "\xEF\xBF\xBD");
    BoxEnv none(std::make_shared<store::MemoryItemStore>(), false);
    nseLog(none.c(), "dropped");
    EXPECT_FALSE(fs::exists(none.group()));
}

TEST(Container, TheDiaryWritesOnlyARegularFileAndNeverBlocks) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& log)> make;
    } cases[] = {
        {"a FIFO nobody reads",
         [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"a link to a file",
         [](const fs::path& log) {
             files::write_file_atomic(log.parent_path() / "elsewhere", std::vector<std::uint8_t>{});
             fs::create_symlink(log.parent_path() / "elsewhere", log);
         }},
        {"a folder", [](const fs::path& log) { fs::create_directory(log); }},
    };
    for (const auto& c : cases) {
        BoxEnv env;
        const auto dir = env.group() / "diary";
        fs::create_directories(dir);
        const auto log = dir / "nse.log";
        c.make(log);
        std::promise<void> done;
        auto returned = done.get_future();
        std::thread writer([&] {
            diary(env.c(), "t=00:00:00 a line");
            done.set_value();
        });
        const bool in_time =
            returned.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // A writer stuck on the FIFO is let go by a reader, so the test ends.
        const int reader = in_time ? -1 : ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(in_time) << c.name;
        // Nothing was written through the path, and it is still what it was.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log))) << c.name;
        std::error_code ec;
        if (fs::exists(dir / "elsewhere", ec)) {
            EXPECT_EQ(fs::file_size(dir / "elsewhere"), 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace zv::nse
