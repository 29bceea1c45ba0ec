// Runs the real ZavronaNSE program on push files and reads its one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZavronaNSE/box/tests/letters_support.h"
#include "platform/settings/settings.h"
#include "platform/text/json.h"
#include "shared/context.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "tests/support/temp_dir.h"

namespace zv::nse::test {
namespace {

struct Run {
    int exit = -1;
    std::vector<std::string> lines;
};

void splitLines(const std::string& out, Run& r) {
    for (std::size_t at = 0; at < out.size();) {
        const auto end = out.find('\n', at);
        r.lines.push_back(out.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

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
    splitLines(out, r);
    return r;
}

constexpr int kNoNamespace = 77;

// The program copied alone into an empty folder and run from there in a
// mount namespace that hides the source and build trees and the install's
// data folder: what it needs at run time must be inside it. Exit kNoNamespace
// when the namespace cannot be made (not root).
Run runAlone(const std::filesystem::path& folder, const std::string& push) {
    Run r;
    std::filesystem::create_directories(folder);
    const auto program = folder / "ZavronaNSE";
    std::filesystem::copy_file(ZV_NSE_PROGRAM, program,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> hidden{ZV_SOURCE_DIR};
    if (std::error_code ec; std::filesystem::is_directory(ZV_INSTALL_DATADIR, ec))
        hidden.emplace_back(ZV_INSTALL_DATADIR);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    const std::string programText = program.string(), pushText = push;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoNamespace);
        for (const auto& h : hidden)
            if (::mount("tmpfs", h.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(kNoNamespace);
        if (::chdir(folder.c_str()) != 0 || ::dup2(out[1], 1) < 0) ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        char* argv[] = {const_cast<char*>(programText.c_str()), const_cast<char*>(pushText.c_str()),
                        nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    splitLines(text, r);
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

TEST_F(Program, FiltersWordsWithNothingButTheProgram) {
    const auto secret = secretBytes("a pipe secret of the conversation");
    ASSERT_TRUE(shared::setSharedItem(*ctx, shared::items::kNsePipeSecrets,
                                      json::Json{{"conv-1", b64(secret)}}.dump()));
    const auto env =
        sealAtMinute(secret, std::time(nullptr) / 60,
                     payloadOf({"mid-alone-1", "what a shitty day", "@Anna", "", "", "", "", ""}));
    const json::Json push{
        {"identifier", "push-alone"},
        {"content",
         {{"title", ""}, {"body", ""}, {"userInfo", {{"env", b64(env)}, {"mid", "mid-alone-1"}}}}}};
    const auto run = runAlone(tmp.path / "empty", pushFile(push.dump()));
    if (run.exit == kNoNamespace) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(run.exit, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const auto line = json::parse(run.lines[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["content"]["title"], "Anna");
    EXPECT_EQ((*line)["content"]["body"], "Hidden by the filter");
}

// The follow-up jobs are held to the footprint cap of the program itself, in
// every build, the sanitizers' included: a banner push that draws its
// sender's picture runs all four.
TEST_F(Program, RunsTheFollowUpJobsWithinTheFootprintCap) {
    const auto secret = secretBytes("a pipe secret of the conversation");
    ASSERT_TRUE(shared::setSharedItem(*ctx, shared::items::kNsePipeSecrets,
                                      json::Json{{"conv-1", b64(secret)}}.dump()));
    const auto env = sealAtMinute(secret, std::time(nullptr) / 60,
                                  payloadOf({"mid-jobs-1", "hello", "@Anna", "", "", "", "", ""}));
    const json::Json push{
        {"identifier", "push-jobs"},
        {"content",
         {{"title", ""}, {"body", ""}, {"userInfo", {{"env", b64(env)}, {"mid", "mid-jobs-1"}}}}}};
    const auto run = runProgram(pushFile(push.dump()));
    EXPECT_EQ(run.exit, 0);
    std::ifstream in(*shared::appGroupFolder(*ctx, "diary") / "nse.log");
    const std::string diary(std::istreambuf_iterator<char>(in), {});
    for (const char* job : {"box", "outgoing", "cargo", "sweep"})
        EXPECT_NE(diary.find(std::string("after: ") + job + " left_s="), std::string::npos)
            << job << "\n"
            << diary;
}

std::string nestedArrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Each of these ended the process on a stack overflow before any hand-back.
TEST_F(Program, DeeplyNestedJsonAnywhereStillGetsOneContent) {
    const auto secret = secretBytes("a pipe secret of the conversation");
    const auto secrets = json::Json{{"conv-1", b64(secret)}}.dump();
    const auto env =
        b64(sealAtMinute(secret, std::time(nullptr) / 60,
                         payloadOf({"mid-deep-1", "hello", "@Anna", "", "", "", "", ""})));
    const std::string sealedPush =
        R"({"identifier":"p","content":{"title":"","body":"","userInfo":{"env":")" + env +
        R"(","mid":"mid-deep-1"}}})";
    struct Case {
        const char* what;
        std::string push;
        std::vector<std::pair<std::string, std::string>> items;
        const char* title;
    };
    const Case cases[] = {
        {"a push whose userInfo nests 70,000 levels",
         R"({"identifier":"p","content":{"title":"","body":"","userInfo":{"x":)" +
             nestedArrays(70'000) + "}}}",
         {},
         "Zavrona"},
        {"pipe secrets nesting 100,000 levels",
         sealedPush,
         {{"nsePipeSecrets", R"({"conv-1":)" + nestedArrays(100'000) + "}"}},
         "Zavrona"},
        {"an inbox nesting 100,000 levels",
         sealedPush,
         {{"nsePipeSecrets", secrets}, {"nseInbox", nestedArrays(100'000)}},
         "Anna"},
    };
    // In this order each case sets all the items it depends on.
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.items)
            ASSERT_TRUE(shared::setSharedItem(*ctx, name, value)) << c.what;
        const auto run = runProgram(pushFile(c.push));
        EXPECT_EQ(run.exit, 0) << c.what;
        EXPECT_EQ(run.lines.size(), 1u) << c.what;
        const auto line = json::parse(run.lines.empty() ? "" : run.lines[0]);
        EXPECT_TRUE(line && (*line)["content"]["title"] == c.title) << c.what;
    }
}

}  // namespace
}  // namespace zv::nse::test
