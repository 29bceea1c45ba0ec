#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "dispatch.h"
#include "platform/clock/clock.h"

// The pieces that join callback-driven work with waiting code: cancellation
// that ends waits at once, a clock that tests move by hand, tasks that can be
// cancelled, a window of workers for runs of jobs, a main loop, a one-shot finish line and a
// gate that hands itself from one owner straight to the next.
//
// Everything here takes its time from a Timeline, so timers, sleeps and
// watchdogs run on a ManualTimeline in tests without real sleeping.
namespace zv::dispatch {

// Set once by whoever stops a piece of work. Hooks run once, on the thread
// that cancels, outside every lock of ours.
class Cancellation {
  public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel();
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    // Runs `f` when cancelled (at once, on this thread, when it already is).
    // Answers a handle for forget(); 0 when `f` already ran.
    std::uint64_t on_cancel(std::function<void()> f) const;
    // After forget() returns, the hook is neither running nor will run
    // (unless forget is called from inside that very hook).
    void forget(std::uint64_t id) const;
    // Waits the real time out, or less when cancelled; true when the time ran
    // out.
    bool sleep_for(std::chrono::nanoseconds d) const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::atomic<bool> cancelled_{false};
    mutable std::uint64_t next_id_ = 1;
    mutable std::map<std::uint64_t, std::function<void()>> hooks_;
    mutable bool running_hooks_ = false;
    mutable std::thread::id hooks_thread_{};
};

// Forgets its hook when it goes, so a hook never outlives what it touches.
class CancelHook {
  public:
    CancelHook(const Cancellation* c, std::function<void()> f)
        : c_(c), id_(c ? c->on_cancel(std::move(f)) : 0) {}
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;
    ~CancelHook() {
        if (c_ && id_) c_->forget(id_);
    }

  private:
    const Cancellation* c_;
    std::uint64_t id_;
};

// Time as the waiting code sees it.
class Timeline {
  public:
    virtual ~Timeline() = default;
    virtual clock::SteadyTime now() const = 0;
    // Waits the time out, or less when cancelled; true when the time ran out.
    virtual bool sleep_for(std::chrono::nanoseconds d, const Cancellation* c = nullptr) = 0;
    // Waits on `cv` (whose mutex `lock` holds) until notified or the deadline
    // passes on this timeline. May wake early; callers re-check.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            clock::SteadyTime deadline) = 0;
};

// The real steady clock; never destroyed.
Timeline& system_timeline();

// Moves only when advanced; sleepers and waiters whose deadline has come wake.
class ManualTimeline final : public Timeline {
  public:
    ManualTimeline();
    clock::SteadyTime now() const override;
    bool sleep_for(std::chrono::nanoseconds d, const Cancellation* c = nullptr) override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    clock::SteadyTime deadline) override;
    void advance(std::chrono::nanoseconds d);
    // Waits (really) until at least n threads sleep on this timeline with a
    // deadline still ahead; false when that did not happen within the real
    // time given.
    bool wait_for_sleepers(std::size_t n,
                           std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

  private:
    struct Waiter {
        std::mutex* mu;
        std::condition_variable* cv;
    };
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    clock::SteadyTime now_;
    std::multiset<clock::SteadyTime> sleepers_;
    std::uint64_t next_waiter_ = 1;
    std::map<std::uint64_t, Waiter> waiters_;
};

// Work on a thread of its own that can be cancelled and waited for. Copies
// share the one task; dropping every copy neither cancels nor waits.
class Task {
  public:
    Task() = default;
    static Task start(std::function<void(const Cancellation&)> work,
                      Priority priority = Priority::default_priority);

    bool valid() const noexcept { return state_ != nullptr; }
    void cancel() const;
    bool cancelled() const;
    void wait() const;
    // True when the work returned within the real time given.
    bool wait_for(std::chrono::nanoseconds d) const;
    bool finished() const;

  private:
    struct State {
        Cancellation cancellation;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

// Runs job(i) for i = 0 … count − 1, in increasing order, on at most `width`
// workers that stay for the whole run (the calling thread is one of them), so
// no thread is made per job. A new index starts only when a job has finished
// with success: after the first failure nothing new starts and the jobs still
// running see their cancellation. `finished` hears of each success with the
// number done so far, one call at a time in that order, on the worker that
// ran the job. A run under a parent cancellation is cancelled with it. True
// when every job succeeded and nothing cancelled the run.
bool runWindow(std::size_t count, std::size_t width,
               const std::function<bool(std::size_t index, const Cancellation&)>& job,
               const std::function<void(std::size_t index, std::size_t done)>& finished = {},
               const Cancellation* parent = nullptr);

// The thread that owns the user interface: jobs posted from anywhere run on
// it in order, timers on its timeline.
class MainLoop {
  public:
    explicit MainLoop(Timeline& timeline = system_timeline());
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void post(std::function<void()> job);
    void post_after(std::chrono::nanoseconds delay, std::function<void()> job);
    // Runs jobs on the calling thread until stop().
    void run();
    // Runs jobs until `done` holds after a job (or at once) or until stop();
    // true when `done` held.
    bool run_until(const std::function<bool()>& done);
    // Runs the jobs that are due now without waiting; the number run.
    std::size_t run_pending();
    void stop();
    bool on_loop() const noexcept;

  private:
    std::optional<std::function<void()>> take_due(std::unique_lock<std::mutex>& lock);

    Timeline& timeline_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::multimap<clock::SteadyTime, std::function<void()>> timers_;
    bool stopping_ = false;
    std::atomic<std::thread::id> loop_thread_{};
};

// Resumes the one waiter exactly once, whichever of the parties that may end
// the work crosses first; a crossing before the wait resumes the wait at once.
class FinishLine {
  public:
    void wait(std::function<void()> resume);
    void cross();
    bool crossed() const;
    // Blocks the calling thread until crossed.
    void block() const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::function<void()> resume_;
    bool crossed_ = false;
};

// One owner at a time; waiters are served in arrival order, and a release
// passes the gate straight to the first waiter, so no newcomer gets in
// between. A waiter cancelled while it waits leaves without ever owning it.
class HandOverGate {
  public:
    // True: the caller owns the gate and must release() it exactly once.
    // False: cancelled before or while waiting; the caller owns nothing.
    bool acquire(const Cancellation* cancel = nullptr);
    void release();
    bool busy() const;
    std::size_t waiting() const;

  private:
    enum class Turn { waiting, granted, refused };
    struct Waiter {
        std::uint64_t id;
        Turn turn = Turn::waiting;
    };
    void cancel_waiter(std::uint64_t id);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool busy_ = false;
    std::uint64_t next_id_ = 1;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace zv::dispatch
