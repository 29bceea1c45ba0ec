#include "tasks.h"

#include <algorithm>

namespace zv::dispatch {

void Cancellation::cancel() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        std::lock_guard lock(mu_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        hooks.swap(hooks_);
        running_hooks_ = true;
        hooks_thread_ = std::this_thread::get_id();
    }
    cv_.notify_all();
    for (auto& [id, hook] : hooks) hook();
    {
        std::lock_guard lock(mu_);
        running_hooks_ = false;
        hooks_thread_ = {};
    }
    cv_.notify_all();
}

std::uint64_t Cancellation::on_cancel(std::function<void()> f) const {
    {
        std::lock_guard lock(mu_);
        if (!cancelled()) {
            const std::uint64_t id = next_id_++;
            hooks_.emplace(id, std::move(f));
            return id;
        }
    }
    f();
    return 0;
}

void Cancellation::forget(std::uint64_t id) const {
    std::unique_lock lock(mu_);
    hooks_.erase(id);
    if (hooks_thread_ == std::this_thread::get_id()) return;
    cv_.wait(lock, [&] { return !running_hooks_; });
}

bool Cancellation::sleep_for(std::chrono::nanoseconds d) const {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return cancelled(); });
}

namespace {

class SystemTimeline final : public Timeline {
  public:
    clock::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::nanoseconds d, const Cancellation* c) override {
        if (c) return c->sleep_for(d);
        std::this_thread::sleep_for(d);
        return true;
    }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    clock::SteadyTime deadline) override {
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

Timeline& system_timeline() {
    static auto* timeline = new SystemTimeline();
    return *timeline;
}

ManualTimeline::ManualTimeline()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

clock::SteadyTime ManualTimeline::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

bool ManualTimeline::sleep_for(std::chrono::nanoseconds d, const Cancellation* c) {
    bool woken = false;
    CancelHook hook(c, [&] {
        std::lock_guard lock(mu_);
        woken = true;
        cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    const auto deadline = now_ + d;
    const auto me = sleepers_.insert(deadline);
    cv_.notify_all();
    cv_.wait(lock, [&] { return woken || now_ >= deadline; });
    sleepers_.erase(me);
    return !woken;
}

void ManualTimeline::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                clock::SteadyTime deadline) {
    std::uint64_t id;
    {
        std::lock_guard own(mu_);
        if (now_ >= deadline) return;
        id = next_waiter_++;
        waiters_.emplace(id, Waiter{lock.mutex(), &cv});
    }
    // advance() takes the waiter's mutex before it notifies, so no wake-up
    // falls between the check above and this wait.
    cv.wait(lock);
    std::lock_guard own(mu_);
    waiters_.erase(id);
}

void ManualTimeline::advance(std::chrono::nanoseconds d) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mu_);
        now_ += d;
        for (const auto& [id, w] : waiters_) waiters.push_back(w);
    }
    cv_.notify_all();
    for (const auto& w : waiters) {
        std::lock_guard lock(*w.mu);
        w.cv->notify_all();
    }
}

bool ManualTimeline::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, real_limit, [&] {
        return static_cast<std::size_t>(
                   std::distance(sleepers_.upper_bound(now_), sleepers_.end())) >= n;
    });
}

Task Task::start(std::function<void(const Cancellation&)> work, Priority priority) {
    Task task;
    task.state_ = std::make_shared<State>();
    startDetachedTask(priority, [s = task.state_, work = std::move(work)] {
        work(s->cancellation);
        {
            std::lock_guard lock(s->mu);
            s->done = true;
        }
        s->cv.notify_all();
    });
    return task;
}

void Task::cancel() const {
    if (state_) state_->cancellation.cancel();
}

bool Task::cancelled() const {
    return state_ && state_->cancellation.cancelled();
}

void Task::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->done; });
}

bool Task::wait_for(std::chrono::nanoseconds d) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

bool Task::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->done;
}

MainLoop::MainLoop(Timeline& timeline) : timeline_(timeline) {}

void MainLoop::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

void MainLoop::post_after(std::chrono::nanoseconds delay, std::function<void()> job) {
    const auto due = timeline_.now() + delay;
    {
        std::lock_guard lock(mu_);
        timers_.emplace(due, std::move(job));
    }
    cv_.notify_all();
}

std::optional<std::function<void()>> MainLoop::take_due(std::unique_lock<std::mutex>&) {
    // Timers that are due go first, in deadline order; then posted jobs.
    if (!timers_.empty() && timers_.begin()->first <= timeline_.now()) {
        auto job = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        return job;
    }
    if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }
    return std::nullopt;
}

void MainLoop::run() {
    run_until([] { return false; });
}

bool MainLoop::run_until(const std::function<bool()>& done) {
    loop_thread_ = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    stopping_ = false;
    for (;;) {
        lock.unlock();
        if (done()) {
            lock.lock();
            return true;
        }
        lock.lock();
        if (stopping_) return false;
        if (auto job = take_due(lock)) {
            lock.unlock();
            (*job)();
            lock.lock();
            continue;
        }
        if (timers_.empty())
            cv_.wait(lock);
        else
            timeline_.wait_until(lock, cv_, timers_.begin()->first);
    }
}

std::size_t MainLoop::run_pending() {
    loop_thread_ = std::this_thread::get_id();
    std::size_t ran = 0;
    std::unique_lock lock(mu_);
    while (auto job = take_due(lock)) {
        lock.unlock();
        (*job)();
        ++ran;
        lock.lock();
    }
    return ran;
}

void MainLoop::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
}

bool MainLoop::on_loop() const noexcept {
    return loop_thread_.load() == std::this_thread::get_id();
}

void FinishLine::wait(std::function<void()> resume) {
    {
        std::lock_guard lock(mu_);
        if (!crossed_) {
            resume_ = std::move(resume);
            return;
        }
    }
    if (resume) resume();
}

void FinishLine::cross() {
    std::function<void()> resume;
    {
        std::lock_guard lock(mu_);
        if (crossed_) return;
        crossed_ = true;
        resume.swap(resume_);
    }
    cv_.notify_all();
    if (resume) resume();
}

bool FinishLine::crossed() const {
    std::lock_guard lock(mu_);
    return crossed_;
}

void FinishLine::block() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return crossed_; });
}

bool HandOverGate::acquire(const Cancellation* cancel) {
    auto me = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mu_);
        if (cancel && cancel->cancelled()) return false;
        if (!busy_) {
            busy_ = true;
            return true;
        }
        me->id = next_id_++;
        waiting_.push_back(me);
    }
    CancelHook hook(cancel, [this, id = me->id] { cancel_waiter(id); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return me->turn != Turn::waiting; });
    return me->turn == Turn::granted;
}

void HandOverGate::release() {
    {
        std::lock_guard lock(mu_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // busy stays set: the gate passes to the first waiter directly.
        waiting_.front()->turn = Turn::granted;
        waiting_.pop_front();
    }
    cv_.notify_all();
}

void HandOverGate::cancel_waiter(std::uint64_t id) {
    {
        std::lock_guard lock(mu_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if ((*it)->id != id) continue;
            (*it)->turn = Turn::refused;
            waiting_.erase(it);
            break;
        }
    }
    cv_.notify_all();
}

bool HandOverGate::busy() const {
    std::lock_guard lock(mu_);
    return busy_;
}

std::size_t HandOverGate::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
}

bool runWindow(std::size_t count, std::size_t width,
               const std::function<bool(std::size_t, const Cancellation&)>& job,
               const std::function<void(std::size_t, std::size_t)>& finished,
               const Cancellation* parent) {
    struct Run {
        std::mutex mu;
        std::size_t next = 0;
        std::size_t done = 0;
        bool failed = false;
        // Keeps the successes told one at a time, in the order of `done`.
        std::mutex telling;
        Cancellation cancellation;
    } run;
    const CancelHook hook(parent, [&run] { run.cancellation.cancel(); });
    const auto worker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(run.mu);
                if (run.failed || run.next >= count || run.cancellation.cancelled()) return;
                i = run.next++;
            }
            if (!job(i, run.cancellation)) {
                {
                    std::lock_guard lock(run.mu);
                    run.failed = true;
                }
                run.cancellation.cancel();
                return;
            }
            std::lock_guard telling(run.telling);
            std::size_t done = 0;
            {
                std::lock_guard lock(run.mu);
                done = ++run.done;
            }
            if (finished) finished(i, done);
        }
    };
    const std::size_t workers = std::min(std::max<std::size_t>(width, 1), count);
    std::vector<std::thread> helpers;
    helpers.reserve(workers > 0 ? workers - 1 : 0);
    for (std::size_t k = 1; k < workers; ++k) helpers.emplace_back(worker);
    if (workers > 0) worker();
    for (auto& t : helpers) t.join();
    std::lock_guard lock(run.mu);
    return !run.failed && run.done == count && !run.cancellation.cancelled();
}

}  // namespace zv::dispatch
