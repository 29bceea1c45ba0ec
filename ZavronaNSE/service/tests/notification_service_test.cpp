#include "ZavronaNSE/service/notification_service.h"

#include <atomic>
#include <thread>

#include "nse_fixture.h"

namespace zv::nse::test {
namespace {

TEST(NotificationService, ExpiryBeforeAnyPushHandsNothingOver) {
    NseEnv e;
    NotificationService svc(*e.ctx);
    svc.serviceExtensionTimeWillExpire();
    EXPECT_EQ(e.events(), (std::vector<std::string>{"expired: ready=0"}));
}

TEST(NotificationService, OnlyTheFirstHandOverReachesTheSystem) {
    NseEnv e;
    Once once;
    int calls = 0;
    const auto clocks = startClocks(*e.ctx);
    Content c;
    c.title = "a";
    handOver(*e.ctx, c, once, clocks, [&](const Content&) { ++calls; });
    handOver(*e.ctx, c, once, clocks, [&](const Content&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(e.events(),
              (std::vector<std::string>{"cost: cpu_ms=0 wall_ms=0", "delivered: wall_ms=0",
                                        "hand-over refused: already delivered"}));
}

TEST(NotificationService, RacingHandOversGiveExactlyOne) {
    NseEnv e;
    for (int round = 0; round < 20; ++round) {
        Once once;
        std::atomic<int> calls{0};
        const auto clocks = startClocks(*e.ctx);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                handOver(*e.ctx, Content{}, once, clocks, [&](const Content&) { ++calls; });
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(NotificationService, BlankWordsAreFilled) {
    NseEnv e;
    Content c;
    c.title = "  ";
    c.body = "word";
    auto filled = fillBlankWords(*e.ctx, c);
    EXPECT_EQ(filled.title, "Zavrona");
    EXPECT_EQ(filled.body, "word");
    EXPECT_TRUE(e.logged("blank words filled: title=1 body=0"));

    NseEnv f;
    c.title = "t";
    c.body = "\n";
    EXPECT_EQ(fillBlankWords(*f.ctx, c).body, "New message");
    c.body = "b";
    EXPECT_EQ(fillBlankWords(*f.ctx, c), c);
    EXPECT_EQ(f.events().size(), 1u);

    NseEnv g;
    g.set(shared::items::kAppLanguage, "ru");
    EXPECT_EQ(fillBlankWords(*g.ctx, Content{}).body, "Новое сообщение");
}

}  // namespace
}  // namespace zv::nse::test
