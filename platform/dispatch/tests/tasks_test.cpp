#include "platform/dispatch/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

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

// What a window run did: the indices in the order they started, the most
// jobs that ran at once, and the successes as `finished` heard them.
struct WindowLog {
    std::mutex mu;
    std::vector<std::size_t> started;
    std::vector<std::pair<std::size_t, std::size_t>> told;
    std::set<std::thread::id> threads;
    int running = 0, most = 0;
    void start(std::size_t i) {
        std::lock_guard lock(mu);
        started.push_back(i);
        threads.insert(std::this_thread::get_id());
        most = std::max(most, ++running);
    }
    void stop() {
        std::lock_guard lock(mu);
        --running;
    }
};

TEST(Window, AtMostWidthAtOnceInOrderOnWorkersThatStay) {
    struct Case {
        std::size_t count, width;
        int most;
    } cases[] = {{10, 3, 3}, {2, 3, 2}, {1, 3, 1}, {0, 3, 0}, {5, 1, 1}};
    for (const auto& c : cases) {
        WindowLog log;
        const bool ok = runWindow(
            c.count, c.width,
            [&](std::size_t i, const Cancellation&) {
                log.start(i);
                std::this_thread::sleep_for(2ms);
                log.stop();
                return true;
            },
            [&](std::size_t i, std::size_t done) { log.told.emplace_back(i, done); });
        EXPECT_TRUE(ok) << c.count;
        EXPECT_EQ(log.most, c.most) << c.count;
        ASSERT_EQ(log.started.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(log.started[i], i);
            EXPECT_EQ(log.told[i].second, i + 1);
        }
        // No thread per job: the workers stay for the whole run.
        EXPECT_LE(log.threads.size(), std::min(c.count, c.width));
    }
}

TEST(Window, AFailureStartsNothingNewAndCancelsTheRest) {
    WindowLog log;
    std::atomic<int> saw_cancel{0};
    const bool ok = runWindow(10, 3, [&](std::size_t i, const Cancellation& c) {
        log.start(i);
        if (i == 1) {
            // Fails once the window is full.
            eventually([&] {
                std::lock_guard lock(log.mu);
                return log.started.size() == 3;
            });
            log.stop();
            return false;
        }
        // The others run until the failure reaches them.
        const bool cancelled = eventually([&] { return c.cancelled(); });
        if (cancelled) ++saw_cancel;
        log.stop();
        return true;
    });
    EXPECT_FALSE(ok);
    // Indices are handed out in order; the workers may log their start in any.
    std::sort(log.started.begin(), log.started.end());
    EXPECT_EQ(log.started, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(saw_cancel, 2);

    // A parent's cancellation reaches the jobs, and the run reports failure.
    Cancellation parent;
    std::atomic<int> ran{0};
    const bool cancelled_run = runWindow(
        6, 2,
        [&](std::size_t, const Cancellation& c) {
            ++ran;
            parent.cancel();
            return c.cancelled();
        },
        {}, &parent);
    EXPECT_FALSE(cancelled_run);
    EXPECT_LE(ran, 2);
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
