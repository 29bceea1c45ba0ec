#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime) {
    SerialQueue q("zavrona.test");
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    for (int i = 0; i < 200; ++i)
        q.async([&, i] {
            const int now = ++running;
            most = std::max(most.load(), now);
            order.push_back(i);
            --running;
        });
    EXPECT_EQ(q.sync([&] { return order.size(); }), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(most.load(), 1);
    EXPECT_TRUE(q.sync([&] { return q.on_queue(); }));
    EXPECT_FALSE(q.on_queue());
    EXPECT_EQ(q.label(), "zavrona.test");
}

TEST(Dispatch, QueueDestructionRunsWhatWasQueued) {
    std::atomic<int> ran{0};
    {
        SerialQueue q("zavrona.test.drop");
        for (int i = 0; i < 10; ++i)
            q.async([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(Dispatch, ReplyCellFirstCompletionWinsAndLateOnesAreSafe) {
    ReplyCell<int> cell;
    EXPECT_EQ(cell.wait_for(20ms), std::nullopt);  // the waiter gives up
    ReplyCell<int> copy = cell;
    startDetachedTask(Priority::utility, [copy]() mutable {
        std::this_thread::sleep_for(30ms);
        copy.fulfil(7);
    });
    EXPECT_EQ(cell.wait_for(5s), 7);
    EXPECT_FALSE(cell.fulfil(8));
    EXPECT_FALSE(cell.signal());
    EXPECT_EQ(cell.wait_for(0ms), 7);

    // A completion after the only waiter is gone writes into the shared cell.
    std::atomic<bool> late_done{false};
    {
        ReplyCell<std::string> gone;
        startDetachedTask([gone, &late_done]() mutable {
            std::this_thread::sleep_for(20ms);
            gone.fulfil("late");
            late_done = true;
        });
        EXPECT_EQ(gone.wait_for(1ms), std::nullopt);
    }
    while (!late_done) std::this_thread::sleep_for(1ms);

    ReplyCell<int> empty;
    EXPECT_TRUE(empty.signal());
    EXPECT_TRUE(empty.wait_done_for(0ms));
    EXPECT_EQ(empty.wait_for(0ms), std::nullopt);
}

TEST(Dispatch, OnceLetsExactlyOneThrough) {
    Once once;
    std::atomic<int> through{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&] {
            if (once.claim()) ++through;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(through.load(), 1);
    EXPECT_TRUE(once.used());
}

}  // namespace
}  // namespace zv::dispatch
