#include "platform/host/host.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zv::host {
namespace {

using namespace std::chrono_literals;
using notifications::Content;

TEST(PushRequestParsing, AlwaysGivesARequest) {
    auto ok = parse_push_request(
        R"({"identifier":"r1","content":{"title":"T","body":"B","badge":2,"sound":"default",)"
        R"("threadIdentifier":"th","userInfo":{"env":"x"}}})");
    EXPECT_EQ(ok.problem, "");
    EXPECT_EQ(ok.request.identifier, "r1");
    EXPECT_EQ(ok.request.content.title, "T");
    EXPECT_EQ(ok.request.content.badge, 2);
    EXPECT_EQ(ok.request.content.thread, "th");
    EXPECT_EQ(ok.request.content.user_info["env"], "x");

    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "the request is not JSON"},
        {"{\"identifier\":", "the request is not JSON"},
        {"[1,2]", "the request is not a JSON object"},
        {R"({"identifier":"r2"})", "the request has no content object"},
        {R"({"identifier":"r3","content":"text"})", "the request has no content object"},
    };
    for (const auto& c : cases) {
        auto r = parse_push_request(c.text);
        EXPECT_EQ(r.problem, c.problem) << c.text;
        EXPECT_FALSE(r.request.identifier.empty()) << c.text;
    }
    // A request that names no identifier gets a fresh one each time.
    EXPECT_NE(parse_push_request("{}").request.identifier,
              parse_push_request("{}").request.identifier);
}

// Does what the table says with the handler; never destroyed, since a push
// left running past the hard stop may still use it.
class Scripted final : public NotificationServiceExtension {
  public:
    // block_both: the push and the expiry both block (as on a diary nobody
    // reads); the expiry gives up after a while so a host that waits for it
    // shows as late rather than hung.
    enum class Mode { hand_back, hand_back_twice, on_expiry, block, block_both };
    explicit Scripted(Mode m) : mode(m) {}
    void didReceiveNotificationRequest(const PushRequest& request, ContentHandler h) override {
        {
            std::lock_guard lock(mu);
            handler = h;
        }
        Content c = request.content;
        switch (mode) {
            case Mode::hand_back:
                h(c);
                break;
            case Mode::hand_back_twice:
                h(c);
                c.title = "second";
                h(c);
                break;
            case Mode::on_expiry:
                break;
            case Mode::block:
            case Mode::block_both:
                released.wait();
                break;
        }
    }
    void serviceExtensionTimeWillExpire() override {
        expired = true;
        ContentHandler h;
        {
            std::lock_guard lock(mu);
            h = handler;
        }
        if (mode == Mode::block_both) released.wait_for(std::chrono::seconds(3));
        if (mode == Mode::on_expiry && h) {
            Content c;
            c.title = "expired";
            h(c);
        }
    }
    Mode mode;
    std::mutex mu;
    ContentHandler handler;
    std::atomic<bool> expired{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

// Services stay reachable for the rest of the run.
Scripted* keep(Scripted* s) {
    static auto* kept = new std::vector<Scripted*>();
    kept->push_back(s);
    return s;
}

TEST(ExtensionHost, OneContentAndTheRightExitForEveryBehaviour) {
    struct Case {
        Scripted::Mode mode;
        bool content, expired, hard_stopped;
        int extra;
        int exit;
    } cases[] = {
        {Scripted::Mode::hand_back, true, false, false, 0, kExitHandedBack},
        {Scripted::Mode::hand_back_twice, true, false, false, 1, kExitSecondHandback},
        {Scripted::Mode::on_expiry, true, true, false, 0, kExitHandedBack},
        {Scripted::Mode::block, false, true, true, 0, kExitNoContent},
        {Scripted::Mode::block_both, false, true, true, 0, kExitNoContent},
    };
    const HostTimings timings{30ms, 100ms, 150ms};
    for (const auto& c : cases) {
        auto* service = keep(new Scripted(c.mode));
        PushRequest request{"id", {}};
        request.content.title = "push";
        int lines = 0;
        Outstanding outstanding;
        const auto start = std::chrono::steady_clock::now();
        auto report =
            run_push(*service, request, timings, outstanding, [&](const Content&) { ++lines; });
        // The hard stop holds whatever the service's calls do.
        EXPECT_LT(std::chrono::steady_clock::now() - start, timings.hard_stop + 1s)
            << static_cast<int>(c.mode);
        const int mode = static_cast<int>(c.mode);
        EXPECT_EQ(report.content.has_value(), c.content) << mode;
        EXPECT_EQ(lines, c.content ? 1 : 0) << mode;
        EXPECT_EQ(report.expired, c.expired) << mode;
        EXPECT_EQ(report.hard_stopped, c.hard_stopped) << mode;
        EXPECT_EQ(report.extra_handbacks, c.extra) << mode;
        EXPECT_EQ(exit_code(report), c.exit) << mode;
        if (c.mode == Scripted::Mode::hand_back_twice) {
            EXPECT_EQ(report.content->title, "push");
        }
        if (c.mode == Scripted::Mode::on_expiry) {
            EXPECT_EQ(report.content->title, "expired");
        }
        if (c.mode == Scripted::Mode::block || c.mode == Scripted::Mode::block_both)
            service->release.set_value();
    }
}

TEST(ExtensionHost, WaitsForOutstandingWorkWithinTheGrace) {
    auto* service = keep(new Scripted(Scripted::Mode::hand_back));
    Outstanding outstanding;
    outstanding.begin();
    std::thread finisher([&] {
        std::this_thread::sleep_for(20ms);
        outstanding.end();
    });
    auto report = run_push(*service, {"id", {}}, {10s, 4s, 20s}, outstanding, nullptr);
    finisher.join();
    EXPECT_FALSE(report.grace_ran_out);

    outstanding.begin();  // never ends: the grace runs out
    report = run_push(*service, {"id", {}}, {10s, 30ms, 20s}, outstanding, nullptr);
    EXPECT_TRUE(report.grace_ran_out);
    EXPECT_TRUE(report.content);
}

TEST(ExtensionHost, CallsNobodyWaitsForAreOutstandingUntilTheyComplete) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    http::FakeClient inner([&](const http::Request&) {
        answered.wait();
        http::Result r;
        r.status = 200;
        return r;
    });
    Outstanding outstanding;
    OutstandingClient client(inner, outstanding);
    bool completed = false;
    client.start(http::json_post("https://relay.example/heard", "{}", 1000ms),
                 [&](const http::Result& r) { completed = r.status == 200; });
    EXPECT_FALSE(outstanding.wait_idle_until(std::chrono::steady_clock::now() + 20ms));
    answer.set_value();
    EXPECT_TRUE(outstanding.wait_idle_until(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(completed);
}

TEST(ExtensionHost, TimingsComeFromSettingsAndTheGraceIsBounded) {
    settings::MapSettings s({{"ZAVRONA_NSE_EXPIRY_MS", "500"},
                             {"ZAVRONA_NSE_GRACE_MS", "9000"},
                             {"ZAVRONA_NSE_HARD_STOP_MS", "junk"}});
    auto t = timings_from(s);
    EXPECT_EQ(t.expiry, 500ms);
    EXPECT_EQ(t.grace, 4000ms);
    EXPECT_EQ(t.hard_stop, 30000ms);
}

}  // namespace
}  // namespace zv::host
