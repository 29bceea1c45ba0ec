// Runs the real ZavronaNSE program on push files and reads its one line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "letters_support.h"
#include "settings/settings.h"
#include "shared/context.h"
#include "shared/items.h"
#include "temp_dir.h"
#include "text/json.h"

namespace zv::nse::test {
namespace {

struct Run {
    int exit = -1;
    std::vector<std::string> lines;
};

// A program that hangs is killed after 20 s and reads as exit -1.
Run runProgram(const std::string& args) {
    Run r;
    FILE* p = ::popen(
        ("timeout -s KILL 20 " + std::string(ZV_NSE_PROGRAM) + " " + args + " 2>/dev/null").c_str(),
        "r");
    if (!p) return r;
    char buf[65536];
    std::string out;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t at = 0; at < out.size();) {
        const auto end = out.find('\n', at);
        r.lines.push_back(out.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return r;
}

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("ZAVRONA_APP_GROUP_DIR", (tmp.path / "groups").c_str(), 1);
        ::setenv("ZAVRONA_KEYCHAIN_DIR", (tmp.path / "store").c_str(), 1);
        ::setenv("ZAVRONA_NSE_GRACE_MS", "0", 1);
        settings.set("ZAVRONA_APP_GROUP_DIR", (tmp.path / "groups").string());
        settings.set("ZAVRONA_KEYCHAIN_DIR", (tmp.path / "store").string());
        shared::ContextParts parts;
        parts.settings = &settings;
        parts.user_defaults = &settings;
        parts.kind = shared::ExtensionKind::nse;
        parts.bundle_id = "orvel.zavrona.app.NotificationService";
        ctx = std::make_unique<shared::Context>(parts);
    }
    std::string pushFile(const std::string& text) {
        const auto file = tmp.path / ("push" + std::to_string(++n) + ".json");
        std::ofstream(file) << text;
        return file.string();
    }

    zv::test::TempDir tmp;
    settings::MapSettings settings;
    std::unique_ptr<shared::Context> ctx;
    int n = 0;
};

TEST_F(Program, OpensTheEnvelopeAndHandsBackOneBanner) {
    const auto secret = secretBytes("a pipe secret of the conversation");
    ASSERT_TRUE(shared::setSharedItem(*ctx, shared::items::kNsePipeSecrets,
                                      json::Json{{"conv-1", b64(secret)}}.dump()));
    const std::int64_t minute = std::time(nullptr) / 60;
    const auto env = sealAtMinute(
        secret, minute,
        payloadOf({"mid-prog-1", "hello from the program", "@Anna", "", "", "", "", ""}));
    const json::Json push{
        {"identifier", "push-1"},
        {"content",
         {{"title", ""}, {"body", ""}, {"userInfo", {{"env", b64(env)}, {"mid", "mid-prog-1"}}}}}};
    auto run = runProgram(pushFile(push.dump()));
    EXPECT_EQ(run.exit, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    auto line = json::parse(run.lines[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["identifier"], "push-1");
    const auto& c = (*line)["content"];
    EXPECT_EQ(c["title"], "Anna");
    EXPECT_EQ(c["body"], "hello from the program");
    EXPECT_EQ(c["badge"], 1);
    EXPECT_EQ(c["category"], "MESSAGE");
    EXPECT_EQ(c["userInfo"]["mid"], "mid-prog-1");
    EXPECT_EQ(shared::sharedText(*ctx, "unreadCounts"), R"({"conv-1":1})");

    // The same push again: one quiet content, nothing counted.
    run = runProgram(pushFile(push.dump()));
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(json::parse(run.lines[0]).value()["content"]["interruption"], "passive");
    EXPECT_EQ(shared::sharedText(*ctx, "unreadCounts"), R"({"conv-1":1})");
}

TEST_F(Program, BadInputStillGetsOneContentAndBadArgumentsDoNot) {
    for (const char* text : {"", "{\"identifier\":", "[1]", R"({"content":{"userInfo":5}})"}) {
        auto run = runProgram(pushFile(text));
        EXPECT_EQ(run.exit, 0) << text;
        ASSERT_EQ(run.lines.size(), 1u) << text;
        auto line = json::parse(run.lines[0]);
        ASSERT_TRUE(line) << text;
        EXPECT_EQ((*line)["content"]["title"], "Zavrona") << text;
    }
    EXPECT_EQ(runProgram("--no-such-option").exit, 2);
    EXPECT_EQ(runProgram((tmp.path / "missing.json").string()).exit, 2);
    auto help = runProgram("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_FALSE(help.lines.empty());
}

// A FIFO nobody reads in the diary's place neither holds the road nor the
// expiry: the push ends with its content.
TEST_F(Program, ADiaryNobodyReadsHoldsNothingUp) {
    const auto diary = tmp.path / "groups" / "group.orvel.zavrona.app" / "diary";
    std::filesystem::create_directories(diary);
    ASSERT_EQ(::mkfifo((diary / "nse.log").c_str(), 0600), 0);
    const json::Json push{{"identifier", "push-fifo"}, {"content", {{"body", "raw"}}}};
    auto run = runProgram("--expiry-ms 300 --hard-stop-ms 3000 " + pushFile(push.dump()));
    EXPECT_EQ(run.exit, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(json::parse(run.lines[0]).value()["content"]["body"], "raw");
}

}  // namespace
}  // namespace zv::nse::test
