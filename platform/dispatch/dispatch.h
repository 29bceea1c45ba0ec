#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Serial queues, detached tasks, reply cells with a timed wait and
// once-guards: the small concurrency pieces the extensions are built from.
namespace zv::dispatch {

enum class Priority { default_priority, utility, background };

// Runs its jobs one at a time, in the order queued, on a thread of its own
// that starts with the first job. Destroying the queue runs what is queued,
// then joins. Process-wide queues are never destroyed.
class SerialQueue {
  public:
    explicit SerialQueue(std::string label, Priority priority = Priority::default_priority);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue();

    const std::string& label() const noexcept { return label_; }
    void async(std::function<void()> job);

    // Runs the job on the queue and waits for it; must not be called from the
    // queue's own thread.
    template <typename F>
    auto sync(F&& f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        async([&task] { task(); });
        return result.get();
    }

    // Waits until everything queued so far has run.
    void drain() {
        sync([] {});
    }

    bool on_queue() const noexcept;

  private:
    void run();

    std::string label_;
    Priority priority_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
    std::atomic<std::thread::id> worker_id_{};
};

// Starts the work on a new detached thread and returns at once. Utility and
// background work runs at a lower scheduling priority.
void startDetachedTask(Priority priority, std::function<void()> work);
inline void startDetachedTask(std::function<void()> work) {
    startDetachedTask(Priority::default_priority, std::move(work));
}

// The box-and-semaphore of one reply: the first fulfil or signal wins, later
// ones do nothing. Copies share one cell, so a completion that arrives after
// the waiter gave up still writes into live memory.
template <typename T>
class ReplyCell {
  public:
    ReplyCell() : state_(std::make_shared<State>()) {}

    bool fulfil(T value) {
        {
            std::lock_guard lock(state_->mu);
            if (state_->done) return false;
            state_->value = std::move(value);
            state_->done = true;
        }
        state_->cv.notify_all();
        return true;
    }

    // Done without a value.
    bool signal() {
        {
            std::lock_guard lock(state_->mu);
            if (state_->done) return false;
            state_->done = true;
        }
        state_->cv.notify_all();
        return true;
    }

    // The value, or nothing when the time ran out or the cell was signalled
    // empty.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(state_->mu);
        state_->cv.wait_until(lock, deadline, [&] { return state_->done; });
        return state_->done ? state_->value : std::nullopt;
    }
    template <typename Rep, typename Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> d) const {
        return wait_until(std::chrono::steady_clock::now() + d);
    }
    // Whether the cell was completed within the time.
    template <typename Rep, typename Period>
    bool wait_done_for(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock lock(state_->mu);
        return state_->cv.wait_for(lock, d, [&] { return state_->done; });
    }
    bool done() const {
        std::lock_guard lock(state_->mu);
        return state_->done;
    }

  private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<T> value;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

// Lets exactly one caller through, across threads.
class Once {
  public:
    bool claim() noexcept { return !used_.exchange(true, std::memory_order_acq_rel); }
    bool used() const noexcept { return used_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> used_{false};
};

}  // namespace zv::dispatch
