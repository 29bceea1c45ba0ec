#include "dispatch/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/eventually.h"

namespace zv::dispatch {
namespace {

using namespace std::chrono_literals;

using zv::test::eventually;

TEST(Cancellation, HooksRunOnceAndLateHooksRunAtOnce) {
    Cancellation c;
    int ran = 0, forgotten = 0;
    c.on_cancel([&] { ++ran; });
    const auto id = c.on_cancel([&] { ++forgotten; });
    c.forget(id);
    c.cancel();
    c.cancel();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(forgotten, 0);
    EXPECT_EQ(c.on_cancel([&] { ++ran; }), 0u);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(c.cancelled());
}

TEST(ManualTimeline, SleepEndsWhenAdvancedOrCancelled) {
    ManualTimeline t;
    std::atomic<int> outcome{-1};
    auto task = Task::start([&](const Cancellation&) { outcome = t.sleep_for(1s) ? 1 : 0; });
    ASSERT_TRUE(t.wait_for_sleepers(1));
    t.advance(999ms);
    EXPECT_FALSE(task.wait_for(20ms));
    t.advance(1ms);
    task.wait();
    EXPECT_EQ(outcome.load(), 1);

    Cancellation c;
    auto sleeper = Task::start([&](const Cancellation&) { outcome = t.sleep_for(1h, &c) ? 1 : 0; });
    ASSERT_TRUE(t.wait_for_sleepers(1));
    c.cancel();
    sleeper.wait();
    EXPECT_EQ(outcome.load(), 0);
}

TEST(TaskGroup, ResultsComeInFinishOrderAndCancelReachesChildren) {
    TaskGroup<int> group;
    std::atomic<bool> release_first{false};
    group.spawn([&](const Cancellation&) {
        eventually([&] { return release_first.load(); });
        return 1;
    });
    group.spawn([](const Cancellation&) { return 2; });
    EXPECT_EQ(group.next(), 2);
    release_first = true;
    EXPECT_EQ(group.next(), 1);
    EXPECT_EQ(group.next(), std::nullopt);

    Cancellation parent;
    TaskGroup<bool> child_group(&parent);
    child_group.spawn(
        [](const Cancellation& c) { return eventually([&] { return c.cancelled(); }); });
    parent.cancel();
    EXPECT_EQ(child_group.next(), true);
    EXPECT_TRUE(child_group.cancelled());
}

TEST(MainLoop, RunsPostedJobsInOrderAndTimersOnItsTimeline) {
    ManualTimeline t;
    MainLoop loop(t);
    std::vector<std::string> seen;
    loop.post_after(2s, [&] { seen.push_back("late"); });
    loop.post_after(1s, [&] { seen.push_back("early"); });
    loop.post([&] { seen.push_back("a"); });
    loop.post([&] { seen.push_back("b"); });
    EXPECT_EQ(loop.run_pending(), 2u);
    t.advance(1s);
    EXPECT_EQ(loop.run_pending(), 1u);
    t.advance(1s);
    EXPECT_EQ(loop.run_pending(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "early", "late"}));

    // From another thread: a timer that is due wakes a running loop.
    std::thread other([&] {
        loop.post_after(5s, [&] { loop.stop(); });
        t.advance(5s);
    });
    loop.run();
    other.join();
    EXPECT_TRUE(loop.on_loop());
}

TEST(FinishLine, ResumesExactlyOnceWhoeverCrossesAndWhenever) {
    for (bool cross_first : {false, true}) {
        FinishLine line;
        int resumed = 0;
        if (cross_first) line.cross();
        line.wait([&] { ++resumed; });
        line.cross();
        line.cross();
        EXPECT_EQ(resumed, 1) << cross_first;
        EXPECT_TRUE(line.crossed());
    }
    // Many parties at once.
    FinishLine line;
    std::atomic<int> resumed{0};
    line.wait([&] { ++resumed; });
    std::vector<std::thread> parties;
    for (int i = 0; i < 8; ++i) parties.emplace_back([&] { line.cross(); });
    for (auto& p : parties) p.join();
    line.block();
    EXPECT_EQ(resumed.load(), 1);
}

TEST(HandOverGate, ServesInArrivalOrderAndHandsOverDirectly) {
    HandOverGate gate;
    ASSERT_TRUE(gate.acquire());
    std::mutex mu;
    std::vector<int> order;
    std::vector<Task> waiters;
    for (int i = 1; i <= 3; ++i) {
        waiters.push_back(Task::start([&, i](const Cancellation&) {
            ASSERT_TRUE(gate.acquire());
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            gate.release();
        }));
        ASSERT_TRUE(eventually([&] { return gate.waiting() == static_cast<std::size_t>(i); }));
    }
    gate.release();
    // A newcomer after the release finds the gate still owned by a waiter
    // until all three are through.
    for (auto& w : waiters) w.wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(gate.acquire());
    gate.release();
}

TEST(HandOverGate, CancelledWaiterLeavesAndTheGatePassesToTheNext) {
    HandOverGate gate;
    ASSERT_TRUE(gate.acquire());
    std::atomic<int> second{-1}, third{-1};
    auto t2 = Task::start([&](const Cancellation& c) { second = gate.acquire(&c) ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
    auto t3 = Task::start([&](const Cancellation& c) {
        third = gate.acquire(&c) ? 1 : 0;
        if (third == 1) gate.release();
    });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 2; }));
    t2.cancel();
    t2.wait();
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(gate.waiting(), 1u);
    EXPECT_TRUE(gate.busy());
    gate.release();
    t3.wait();
    EXPECT_EQ(third.load(), 1);
    EXPECT_FALSE(gate.busy());

    // Cancelled before it came: refused, and the gate stays as it was.
    Cancellation early;
    early.cancel();
    EXPECT_FALSE(gate.acquire(&early));
    EXPECT_FALSE(gate.busy());
}

}  // namespace
}  // namespace zv::dispatch
