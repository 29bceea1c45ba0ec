#include "shared/diary.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"
#include "platform/text/json.h"
#include "shared/items.h"
#include "tests/support/fake_relay.h"

namespace zv::shared {
namespace {

using namespace std::chrono_literals;
using test::Env;
using zv::test::FakeRelay;
using zv::test::Fault;

std::vector<std::string> diary(Env& env) {
    auto v = env.store->read("shareDiag");
    if (!v) return {};
    return json::string_array(*json::parse(std::span<const std::uint8_t>(*v)))
        .value_or(std::vector<std::string>{});
}

// Waits for the relay to have seen n requests of the path.
std::vector<zv::test::LoggedRequest> await_requests(const FakeRelay& relay, const std::string& path,
                                                    std::size_t n) {
    for (int i = 0; i < 300; ++i) {
        auto r = relay.requests(path);
        if (r.size() >= n) return r;
        std::this_thread::sleep_for(10ms);
    }
    return relay.requests(path);
}

class Diary : public ::testing::Test {
  protected:
    Env env;
    FakeRelay relay1, relay2;
    std::unique_ptr<Context> ctx;
    void SetUp() override {
        auto p = env.parts();
        p.http = http::make_curl_client({.allow_loopback_http = true, .ca_file = {}});
        ctx = std::make_unique<Context>(p);
    }
    void set_bases(const std::vector<std::string>& bases) {
        setSharedItem(*ctx, items::kWakeBases, *json::dump(json::Json(bases)));
    }
};

TEST_F(Diary, KeepsTheNewest24Lines) {
    for (int i = 1; i <= 25; ++i) diagLog(*ctx, "event " + std::to_string(i));
    const auto lines = diary(env);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines.front(), "t=08:15:02 event 2");
    EXPECT_EQ(lines.back(), "t=08:15:02 event 25");
    // A broken diary starts again with the new line.
    env.store->write("shareDiag", text::as_bytes("{not json"));
    diagLog(*ctx, "fresh");
    EXPECT_EQ(diary(env), std::vector<std::string>{"t=08:15:02 fresh"});
}

TEST_F(Diary, LinesFromManyThreadsAreAllKept) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                diagLog(*ctx, "w" + std::to_string(t) + "." + std::to_string(i));
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(diary(env).size(), 20u);
}

TEST(DiaryAcrossProcesses, TwoWritersKeepEveryLine) {
    Env env;
    auto p = env.parts(ExtensionKind::share);
    const auto root = env.tmp.path / "kc";
    p.store = std::make_shared<store::FileItemStore>(root, "G.shared");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Context own(p);
        for (int i = 0; i < 10; ++i) diagLog(own, "child " + std::to_string(i));
        _exit(0);
    }
    {
        Context ctx(p);
        for (int i = 0; i < 10; ++i) diagLog(ctx, "parent " + std::to_string(i));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    auto stored = store::FileItemStore(root, "G.shared").read("shareDiag");
    ASSERT_TRUE(stored);
    auto lines = json::string_array(*json::parse(std::span<const std::uint8_t>(*stored)));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 20u);
}

TEST_F(Diary, LiveReportOnlyWhenDiagIdIsSet) {
    set_bases({relay1.base()});
    diagLog(*ctx, "sheet opened");
    env.store->write("diagId", {});
    diagLog(*ctx, "still off");
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(relay1.requests().empty());

    env.store->write("diagId", text::as_bytes("dg-42"));
    diagLog(*ctx, "sheet SEND tapped items=2 peers=1");
    const auto got = await_requests(relay1, "/diag-put", 1);
    ASSERT_EQ(got.size(), 1u);
    const auto body = json::parse(std::string_view(got[0].body));
    ASSERT_TRUE(body);
    EXPECT_EQ(json::string_member(*body, "dg"), "dg-42");
    EXPECT_EQ(json::string_member(*body, "file"), "trace");
    const auto& lines = body->at("lines");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        "2026-01-31T08:15:02.345Z|0|share_live|-|t=08:15:02 sheet SEND tapped items=2 peers=1");
    const auto& dev = body->at("dev");
    for (const char* k : {"model", "ios", "build", "lang"}) EXPECT_TRUE(dev.at(k).is_string()) << k;
    EXPECT_TRUE(dev.at("tz").is_number_integer());
    EXPECT_EQ(dev.at("skew_ms"), 0);
    EXPECT_EQ(dev.at("lang"), "en");
}

TEST_F(Diary, ReportWalksTheBasesUntilOneAccepts) {
    env.store->write("diagId", text::as_bytes("dg"));
    relay1.set_fault("/diag-put", Fault::with_status(500));
    set_bases({"not a url", relay1.base(), relay2.base()});
    diagLog(*ctx, "one");
    EXPECT_EQ(await_requests(relay2, "/diag-put", 1).size(), 1u);
    EXPECT_EQ(relay1.requests("/diag-put").size(), 1u);

    relay1.clear_faults();
    relay1.reset_log();
    relay2.reset_log();
    diagLog(*ctx, "two");
    EXPECT_EQ(await_requests(relay1, "/diag-put", 1).size(), 1u);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(relay2.requests().empty());
}

TEST_F(Diary, StoredBasesAndTheSingleBaseFallback) {
    EXPECT_TRUE(relayBases(*ctx).empty());
    setSharedItem(*ctx, items::kWakeBase, "https://one.example");
    EXPECT_EQ(relayBases(*ctx), std::vector<std::string>{"https://one.example"});
    setSharedItem(*ctx, items::kWakeBases, "[]");
    EXPECT_EQ(relayBases(*ctx), std::vector<std::string>{"https://one.example"});
    setSharedItem(*ctx, items::kWakeBases, R"(["https://b.example","https://a.example"])");
    EXPECT_EQ(relayBases(*ctx),
              (std::vector<std::string>{"https://b.example", "https://a.example"}));
    setSharedItem(*ctx, items::kWakeBases, R"(["https://b.example",3])");
    EXPECT_EQ(relayBases(*ctx), std::vector<std::string>{"https://one.example"});
}

TEST(DiaryTimeouts, ShareWaitsFiveSecondsAndTheNotificationServiceFour) {
    for (auto [kind, expected] :
         {std::pair{ExtensionKind::share, 5000}, std::pair{ExtensionKind::nse, 4000}}) {
        Env env;
        auto fake = std::make_shared<http::FakeClient>([](const http::Request&) {
            return http::Result{http::Error::none, 200, {}};
        });
        auto p = env.parts(kind);
        p.http = fake;
        Context ctx(p);
        putDiag(ctx, {"https://r.example"}, "{}");
        ASSERT_EQ(fake->requests().size(), 1u);
        EXPECT_EQ(fake->requests()[0].timeout, std::chrono::milliseconds(expected));
        EXPECT_EQ(fake->requests()[0].url, "https://r.example/diag-put");
        EXPECT_EQ(fake->requests()[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                                   {"content-type", "application/json"}}));
    }
}

TEST(NetworkReport, DescribeAndTimeOut) {
    netreport::NetworkPath path;
    path.satisfied = true;
    path.interfaces = {netreport::InterfaceType::wifi, netreport::InterfaceType::loopback,
                       netreport::InterfaceType::wired, netreport::InterfaceType::cellular,
                       netreport::InterfaceType::other};
    path.ipv4 = true;
    path.dns = true;
    const std::string described =
        "status=satisfied ifs=wifi,loop,wired,cellular,other v4=1 v6=0 dns=1 metered=0 "
        "constrained=0";
    EXPECT_EQ(describePath(path), described);
    EXPECT_EQ(describePath(netreport::NetworkPath{}),
              "status=unsatisfied ifs= v4=0 v6=0 dns=0 metered=0 constrained=0");

    Env env;
    auto p = env.parts();
    p.path_monitor = std::make_shared<netreport::FakePathMonitor>(path, 20ms);
    Context quick(p);
    EXPECT_EQ(netEnv(quick), described);

    // A report after 1.5 s is ignored.
    p.path_monitor = std::make_shared<netreport::FakePathMonitor>(path, 1800ms);
    Context slow(p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(netEnv(slow), "status=unknown (no path report in 1.5 s)");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1450ms);
    EXPECT_LT(waited, 1750ms);
}

TEST(DiaryTexts, VersionLanguageAndTime) {
    const std::pair<const char*, const char*> versions[] = {{"17.4.0", "17.4"},
                                                            {"17.4.1", "17.4.1"},
                                                            {"6.1.0-18-amd64", "6.1"},
                                                            {"6.1.55-1", "6.1.55"},
                                                            {"5", "5.0"},
                                                            {"", "0.0"},
                                                            {"x", "0.0"}};
    for (auto [release, text] : versions) EXPECT_EQ(osVersionText(release), text) << release;

    Env env;
    auto p = env.parts();
    p.preferred_languages = std::vector<std::string>{"zh-Hans-CN", "en"};
    Context zh(p);
    EXPECT_EQ(preferredLanguageCode(zh), "zh");
    p.preferred_languages = std::vector<std::string>{};
    Context none(p);
    EXPECT_EQ(preferredLanguageCode(none), "?");
    EXPECT_EQ(logTimeString(none), "08:15:02");
}

}  // namespace
}  // namespace zv::shared
