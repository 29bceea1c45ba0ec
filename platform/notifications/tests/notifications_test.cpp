#include "platform/notifications/notifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zv::notifications {
namespace {

namespace fs = std::filesystem;
using zv::test::TempDir;

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

Content sample() {
    Content c;
    c.title = "Anna";
    c.subtitle = "Shelf";
    c.body = "hi \xF0\x9F\x91\x8B";
    c.badge = 3;
    c.sound = std::string(kDefaultSound);
    c.category = "MESSAGE";
    c.thread = "a:1";
    c.interruption_level = InterruptionLevel::passive;
    c.relevance = 0.5;
    c.user_info = {{"chat", "a:1"}, {"game_end", 1}};
    c.communication = Communication{"peer:a:1", "Anna", "peer:a:1", "a:1", "Anna", Bytes{1, 2, 3}};
    return c;
}

TEST(NotificationContent, JsonRoundTripKeepsEveryField) {
    TempDir tmp;
    write(tmp.path / "a.png", std::string("\x89PNG\r\n\x1a\n....", 12));
    Content c = sample();
    c.attachments.push_back(*make_attachment("avatar", tmp.path / "a.png"));
    auto back = content_from_json(to_json(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);

    Content plain;  // no badge and no sound stay absent, not zero or ""
    auto plain_back = content_from_json(to_json(plain));
    ASSERT_TRUE(plain_back);
    EXPECT_FALSE(plain_back->badge);
    EXPECT_FALSE(plain_back->sound);
}

TEST(NotificationContent, WrongTypesFallBackToDefaults) {
    auto c = content_from_json(json::Json{{"title", 5},
                                          {"badge", "7"},
                                          {"interruption", "loud"},
                                          {"userInfo", "x"},
                                          {"relevance", 9.0},
                                          {"attachments", {1, {{"file", 2}}}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "");
    EXPECT_FALSE(c->badge);
    EXPECT_EQ(c->interruption_level, InterruptionLevel::active);
    EXPECT_TRUE(c->user_info.is_object());
    EXPECT_EQ(c->relevance, 1.0);
    EXPECT_TRUE(c->attachments.empty());
    EXPECT_FALSE(content_from_json(json::Json::array()));
}

TEST(NotificationAttachment, TypeComesFromTheBytes) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;  // nullptr: refused
    } cases[] = {
        {"a.png", std::string("\x89PNG\r\n\x1a\nxxxx", 12), "public.png"},
        {"b.bin", "\xff\xd8\xff\xe0rest", "public.jpeg"},
        {"c.gif", "GIF89a...", "public.gif"},
        {"d.mp4",
         std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         "public.mpeg-4"},
        {"e.png", "not a picture", nullptr},
        {"f.png", "", nullptr},
    };
    for (const auto& c : cases) {
        write(tmp.path / c.name, c.bytes);
        auto a = make_attachment("x", tmp.path / c.name);
        if (c.type) {
            ASSERT_TRUE(a) << c.name;
            EXPECT_EQ(a->type, c.type) << c.name;
        } else {
            EXPECT_FALSE(a) << c.name;
        }
    }
    fs::create_symlink(tmp.path / "a.png", tmp.path / "link.png");
    EXPECT_FALSE(make_attachment("x", tmp.path / "link.png"));
    EXPECT_FALSE(make_attachment("x", tmp.path / "missing.png"));
}

TEST(FileNotificationCenter, AddsReplacesAndRemovesById) {
    TempDir tmp;
    FileNotificationCenter center(center_file(tmp.path), [] { return std::int64_t{42}; });
    EXPECT_TRUE(center.delivered().empty());
    Content c = sample();
    ASSERT_TRUE(center.add({"one", c}));
    c.body = "second";
    ASSERT_TRUE(center.add({"two", c}));
    c.body = "replaced";
    ASSERT_TRUE(center.add({"one", c}));
    EXPECT_FALSE(center.add({"", c}));

    // A second process sees the same list.
    FileNotificationCenter other(center.file());
    auto list = other.delivered();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].identifier, "two");
    EXPECT_EQ(list[1].identifier, "one");
    EXPECT_EQ(list[1].content.body, "replaced");
    EXPECT_EQ(list[1].date_ms, 42);

    other.remove_delivered({"one", "unknown"});
    list = center.delivered();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].identifier, "two");
}

TEST(FileNotificationCenter, BrokenFileCountsAsEmptyAndIsRewritten) {
    TempDir tmp;
    const auto file = center_file(tmp.path);
    fs::create_directories(file.parent_path());
    write(file, "{not json");
    FileNotificationCenter center(file);
    EXPECT_TRUE(center.delivered().empty());
    ASSERT_TRUE(center.add({"a", Content{}}));
    EXPECT_EQ(center.delivered().size(), 1u);
}

TEST(FileNotificationCenter, KeepsTheNewestDelivered) {
    TempDir tmp;
    FileNotificationCenter center(center_file(tmp.path));
    for (std::size_t i = 0; i < kMaxDelivered + 3; ++i)
        ASSERT_TRUE(center.add({"n" + std::to_string(i), Content{}}));
    auto list = center.delivered();
    ASSERT_EQ(list.size(), kMaxDelivered);
    EXPECT_EQ(list.front().identifier, "n3");
}

// Each writer opens the file on its own, as another process would; none of
// the changes may be lost.
TEST(FileNotificationCenter, ConcurrentWritersLoseNothing) {
    TempDir tmp;
    const auto file = center_file(tmp.path);
    constexpr int kWriters = 4, kEach = 12;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            FileNotificationCenter mine(file);
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(mine.add({std::to_string(w) + "-" + std::to_string(i), Content{}}));
            mine.remove_delivered({std::to_string(w) + "-0"});
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(FileNotificationCenter(file).delivered().size(),
              static_cast<std::size_t>(kWriters * (kEach - 1)));
}

TEST(MemoryNotificationCenter, RecordsRemovals) {
    MemoryNotificationCenter center;
    center.add({"a", Content{}});
    center.add({"b", Content{}});
    center.remove_delivered({"a", "zz"});
    ASSERT_EQ(center.delivered().size(), 1u);
    EXPECT_EQ(center.removals(), (std::vector<std::string>{"a", "zz"}));
}

}  // namespace
}  // namespace zv::notifications
