// The ZavronaShare program against the loopback relay: what the relay
// received, and what the main application finds in the store afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "ZavronaShare/send/letters.h"
#include "platform/notify/notify.h"
#include "platform/text/json.h"
#include "platform/ui/ui.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "shared/tests/fixture.h"
#include "tests/support/fake_relay.h"
#include "tests/support/media_gen.h"

extern char** environ;

namespace {

using namespace zv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Program {
    zv::test::TempDir tmp;
    zv::test::FakeRelay relay;
    settings::MapSettings settings;
    std::unique_ptr<shared::Context> ctx;

    Program() {
        settings.set("ZAVRONA_KEYCHAIN_DIR", (tmp.path / "kc").string());
        settings.set("ZAVRONA_APP_GROUP_DIR", (tmp.path / "groups").string());
        settings.set("ZAVRONA_DOCUMENTS_DIR", (tmp.path / "docs").string());
        shared::ContextParts parts;
        parts.settings = &settings;
        parts.kind = shared::ExtensionKind::share;
        ctx = std::make_unique<shared::Context>(parts);
        // What the main application keeps for the extension.
        set("shareChats", R"([{"name":"peer-a","title":"Anna"},{"name":"peer-b","title":"Bob"}])");
        set("wakeBases", "[\"" + relay.base() + "\"]");
        set("wakeMyAddr", "me");
        set("nsePipeSecrets", R"({"peer-a":"c2VjcmV0LWE=","peer-b":"c2VjcmV0LWI="})");
    }
    void set(std::string_view k, std::string_view v) { shared::setSharedItem(*ctx, k, v); }

    pid_t spawn(std::vector<std::string> args) {
        std::vector<std::string> env_text = {
            "ZAVRONA_KEYCHAIN_DIR=" + (tmp.path / "kc").string(),
            "ZAVRONA_APP_GROUP_DIR=" + (tmp.path / "groups").string(),
            "ZAVRONA_DOCUMENTS_DIR=" + (tmp.path / "docs").string(),
            "ZAVRONA_HTTP_LOOPBACK=1",
            "TMPDIR=" + tmp.path.string(),
            "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), ZV_SHARE_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn(&pid, ZV_SHARE_PROGRAM, nullptr, nullptr, argv.data(), envp.data());
        return pid;
    }
    int run(std::vector<std::string> args) { return wait_for(spawn(std::move(args))); }
    static int wait_for(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path file(const std::string& name, std::size_t n) {
        const fs::path p = tmp.path / name;
        std::ofstream out(p, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) out.put(char(i * 31 % 251));
        return p;
    }
    json::Json item(std::string_view name) {
        auto bytes = shared::sharedItem(*ctx, name);
        if (!bytes) return json::Json();
        return json::parse(*bytes).value_or(json::Json());
    }
};

TEST(Program, SendsToTheRelayAndHandsTheLettersOver) {
    Program p;
    ui::Image img;
    img.width = img.height = 16;
    img.pixels.assign(256, 0xFF20A040u);
    const fs::path pic = p.tmp.path / "pic.png";
    {
        auto png = *img.encode_png();
        std::ofstream(pic, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    const fs::path clip = p.file("clip.mp4", 600'000);  // two chunks, sent unchanged
    notify::Listener listener(*shared::appGroupFolder(*p.ctx, "notify"), share::kPendingNotice);
    const int rc = p.run({"--text", "hello", pic.string(), clip.string(), "--select", "peer-a",
                          "--select", "peer-b", "--caption", "look", "--send", "--quiet",
                          "--snapshots", (p.tmp.path / "shots").string()});
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(listener.wait(2000ms));

    const auto letters = p.item("pendingShare");
    ASSERT_EQ(letters.size(), 2u) << letters.dump();
    std::size_t chunks = 0;
    for (const auto& l : letters) {
        EXPECT_EQ(l["owner"], "app");
        ASSERT_EQ(l["items"].size(), 3u);
        for (const auto& it : l["items"]) EXPECT_EQ(it["sent"], true) << it.dump();
        const auto& video = l["items"][2];
        EXPECT_EQ(video["kind"], "vid");
        EXPECT_EQ(video["manifest"]["sz"], 600'000);
        chunks = l["items"][1]["manifest"]["chunks"].size() + video["manifest"]["chunks"].size();
        for (const auto* m : {&l["items"][1]["manifest"], &video["manifest"]})
            for (const auto& c : (*m)["chunks"]) EXPECT_TRUE(p.relay.blob(c["bid"])) << c.dump();
        // The hand-off copy is there for the main application.
        EXPECT_TRUE(fs::exists(*shared::handoffFolder(*p.ctx) / video["src"].get<std::string>()));
    }
    EXPECT_EQ(chunks, 3u);
    EXPECT_EQ(p.relay.requests("/blob-put").size(), 3u);
    EXPECT_EQ(p.relay.requests("/wake").size(), 6u);
    const auto diary = p.item("shareDiag");
    bool done = false;
    for (const auto& line : diary)
        done |= line.get<std::string>().find("sheet DONE lettered=3 failed=0") != std::string::npos;
    EXPECT_TRUE(done) << diary.dump();
    for (const char* shot : {"01-sheet.png", "02-chosen.png"})
        EXPECT_TRUE(fs::exists(p.tmp.path / "shots" / shot)) << shot;
    std::size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(p.tmp.path / "shots"))
        pngs += e.path().extension() == ".png";
    EXPECT_GE(pngs, 4u);
}

TEST(Program, ExitStatusSaysWhatWasSent) {
    Program p;
    p.relay.set_fault("/blob-put", zv::test::Fault::with_status(500));
    const fs::path doc = p.file("report.pdf", 1000);
    EXPECT_EQ(p.run({doc.string(), "--select", "peer-a", "--send", "--quiet"}), 1);
    EXPECT_EQ(p.item("pendingShare")[0]["items"][0]["uploaded"], false);
    // Uploaded, but no wake went out: left to the main application.
    p.relay.clear_faults();
    p.relay.set_fault("/wake", zv::test::Fault::with_status(503));
    EXPECT_EQ(p.run({doc.string(), "--select", "peer-a", "--send", "--quiet"}), 1);
    p.relay.clear_faults();
    // A file that cannot be taken in is lost, whatever else went out.
    const fs::path bad = p.file("broken.jpg", 50);
    EXPECT_EQ(p.run({bad.string(), "--text", "hi", "--select", "peer-a", "--send", "--quiet"}), 6);
    EXPECT_EQ(p.run({"--text", "hi", "--select", "peer-a", "--send", "--quiet"}), 0);
    EXPECT_EQ(p.run({"--send"}), 2);
    EXPECT_EQ(p.run({"--bogus"}), 2);
    EXPECT_EQ(p.run({"/nonexistent/file"}), 2);
    EXPECT_EQ(p.run({"--cancel", "--quiet"}), 3);
    EXPECT_EQ(p.run({"--help"}), 0);
}

TEST(Program, LeavesTheMainApplicationsHandOffCopiesAlone) {
    Program p;
    const fs::path folder = *shared::handoffFolder(*p.ctx);
    // One the app has taken already, one a week-old post still names.
    const std::string taken = "0A1B2C3D-0000-4000-8000-000000000001";
    const std::string named = "0A1B2C3D-0000-4000-8000-000000000002";
    for (const auto& n : {taken, named}) std::ofstream(folder / n) << "copy";
    fs::last_write_time(folder / taken, fs::file_time_type::clock::now() - 1h);
    fs::last_write_time(folder / named, fs::file_time_type::clock::now() - 24h * 8);
    p.set("pendingWall", R"([{"id":"x","words":"","files":[{"src":")" + named + R"("}]}])");
    EXPECT_EQ(p.run({"--cancel", "--quiet"}), 3);
    EXPECT_TRUE(fs::exists(folder / taken));
    EXPECT_TRUE(fs::exists(folder / named));
}

TEST(Program, SigtermPostsTheHostNoticesAndLeavesTheLettersLaid) {
    Program p;
    // Uploads hang until the program is ended.
    p.relay.set_fault("/blob-put", zv::test::Fault::delayed(20s));
    const fs::path doc = p.file("report.pdf", 1000);
    const pid_t pid = p.spawn({doc.string(), "--select", "peer-a", "--send", "--quiet"});
    for (int i = 0; i < 2000 && p.relay.requests("/blob-put").empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(p.relay.requests("/blob-put").empty());
    kill(pid, SIGTERM);
    EXPECT_EQ(Program::wait_for(pid), 5);
    const auto diary = p.item("shareDiag").dump();
    EXPECT_NE(diary.find("sheet HOST resigned stage=upload"), std::string::npos) << diary;
    EXPECT_NE(diary.find("sheet HOST background stage=upload"), std::string::npos) << diary;
    EXPECT_EQ(p.item("pendingShare")[0]["owner"], "sheet");
}

// Ended during a compression, the program leaves neither the plaintext copy
// of the shared video nor the partial output in the temporary folder.
TEST(Program, SigtermDuringACompressionRemovesItsTemporaryFiles) {
    Program p;
    const fs::path clip = p.tmp.path / "holiday.mov";
    zv::test::ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.fps = 30;
    spec.seconds = 20;
    spec.container = "mov";
    spec.pattern = zv::test::Pattern::texture;
    ASSERT_TRUE(zv::test::make_clip(clip, spec));
    const auto made = [&](std::string_view prefix) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(p.tmp.path))
            if (e.path().filename().string().starts_with(prefix))
                found.push_back(e.path().filename().string());
        return found;
    };
    const pid_t pid = p.spawn({clip.string(), "--select", "peer-a", "--send", "--quiet"});
    for (int i = 0; i < 3000 && made("cmp_").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(made("cmp_").empty());
    ASSERT_FALSE(made("shin_").empty());
    kill(pid, SIGTERM);
    EXPECT_EQ(Program::wait_for(pid), 5);
    EXPECT_TRUE(made("cmp_").empty()) << made("cmp_")[0];
    EXPECT_TRUE(made("shin_").empty()) << made("shin_")[0];
}

}  // namespace
