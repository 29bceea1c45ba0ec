#include "generator.h"

#include <pthread.h>
#include <time.h>
#include <zavrona/status.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/common/fatal.h"
#include "core/common/wipe.h"
#include "thread.h"

namespace zv::entropy {
namespace {

// Every generator of the process, for the fork handlers. Never destroyed.
struct Registry {
    std::mutex lock;
    std::vector<FastGenerator*> generators;
    std::atomic<std::uint64_t> fork_generation{0};
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The child must not inherit a lock held by a thread it does not have: take
// every lock the generator path uses before the fork, in the lock order
// (state, previous sample, last report, slot), and release them on both sides.
void prepare_fork() {
    Registry& r = registry();
    r.lock.lock();
    for (FastGenerator* g : r.generators) g->before_fork();
    global_seed_pool().lock_previous();
    lock_last_report();
    for (FastGenerator* g : r.generators) g->lock_slot();
}

void resume_parent() {
    Registry& r = registry();
    for (FastGenerator* g : r.generators) g->unlock_slot();
    unlock_last_report();
    global_seed_pool().unlock_previous();
    for (FastGenerator* g : r.generators) g->after_fork_in_parent();
    r.lock.unlock();
}

void resume_child() {
    Registry& r = registry();
    r.fork_generation.fetch_add(1, std::memory_order_relaxed);
    for (FastGenerator* g : r.generators) g->unlock_slot();
    unlock_last_report();
    global_seed_pool().unlock_previous();
    for (FastGenerator* g : r.generators) g->after_fork_in_child();
    r.lock.unlock();
}

void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void put_u64le(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

// Timing and stack-address input for every request: elapsed raw time around a
// wall-clock read, the wall clock, and where this thread's stack is.
void additional_input(std::uint8_t (&a)[24]) noexcept {
    timespec r0{}, wall{}, r1{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &r0);
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC_RAW, &r1);
    const auto ns = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
               static_cast<std::uint64_t>(t.tv_nsec);
    };
    const std::uint64_t t0 = ns(r0), t1 = ns(r1);
    put_u64le(a, t1 >= t0 ? t1 - t0 : 0);
    put_u64le(a + 8, wall.tv_sec >= 0 ? ns(wall) : 0);
    volatile int local = 0;
    put_u64le(a + 16, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local)));
}

}  // namespace

std::uint64_t fork_generation() noexcept {
    return registry().fork_generation.load(std::memory_order_relaxed);
}

void StateLock::lock() noexcept {
    // Long enough to cover one call at full length, short against a sleep.
    constexpr int kSpins = 2000;
    for (;;) {
        if (!held_.exchange(true, std::memory_order_acquire)) return;
        // Read-only spinning with a growing pause keeps the line quiet for the holder.
        for (int i = 0, pause = 1; i < kSpins && held_.load(std::memory_order_relaxed);
             i += pause, pause = std::min(2 * pause, 64))
            for (int j = 0; j < pause; ++j) cpu_relax();
        if (held_.load(std::memory_order_relaxed)) held_.wait(true, std::memory_order_relaxed);
    }
}

void StateLock::unlock() noexcept {
    held_.store(false, std::memory_order_release);
    held_.notify_one();
}

FastGenerator& FastGenerator::create(GeneratorHooks hooks) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        if (pthread_atfork(prepare_fork, resume_parent, resume_child) != 0)
            fatal("cannot install the generator's fork handlers");
    });
    auto* g = new FastGenerator(std::move(hooks));
    std::lock_guard<std::mutex> l(registry().lock);
    registry().generators.push_back(g);
    return *g;
}

FastGenerator::FastGenerator(GeneratorHooks hooks) : hooks_(std::move(hooks)) {}

std::uint64_t FastGenerator::reseed_counter() {
    std::lock_guard<StateLock> l(state_lock_);
    return reseed_counter_;
}

void FastGenerator::before_fork() noexcept {
    state_lock_.lock();
}
void FastGenerator::after_fork_in_parent() noexcept {
    state_lock_.unlock();
}

void FastGenerator::after_fork_in_child() noexcept {
    // No reseed thread came along: forget it and its slot. The child's first
    // call reseeds inline, as the fork generation has moved on.
    in_flight_.store(false, std::memory_order_release);
    slot_ = Slot::Empty;
    slot_filled_flag_.store(false, std::memory_order_relaxed);
    secure_wipe(slot_seed_.data(), slot_seed_.size());
    state_lock_.unlock();
}

void FastGenerator::store_in_slot(SeedPoolResult result) noexcept {
    std::lock_guard<std::mutex> l(slot_lock_);
    secure_wipe(slot_seed_.data(), slot_seed_.size());
    if (result.ok) {
        slot_seed_ = result.seed;
        slot_ = Slot::Ready;
    } else {
        slot_ = Slot::Failed;
    }
    slot_filled_flag_.store(true, std::memory_order_release);
    slot_filled_.notify_all();
}

void FastGenerator::request_reseed() {
    // Between the request and the take every call comes here: while a reseed
    // runs or its result waits, there is nothing to do and no lock to take.
    if (in_flight_.load(std::memory_order_acquire) ||
        slot_filled_flag_.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> l(slot_lock_);
        if (slot_ != Slot::Empty) return;
    }
    if (in_flight_.exchange(true, std::memory_order_acq_rel)) return;
    auto body = [this] {
        store_in_slot(hooks_.seed());
        in_flight_.store(false, std::memory_order_release);
    };
    if (!hooks_.start_background(body)) body();  // never lose the request
}

std::int32_t FastGenerator::reseed_inline() noexcept {
    SeedPoolResult r = hooks_.seed();
    if (!r.ok) return ZV_ERR_NO_SEED;
    drbg_.update(r.seed.span());
    reseed_counter_ = 0;
    seeded_generation_ = fork_generation();
    return ZV_OK;
}

std::int32_t FastGenerator::take_from_slot() noexcept {
    // Below the hard limit an empty slot means going on: no lock for that.
    if (reseed_counter_ < kReseedHardLimit && !slot_filled_flag_.load(std::memory_order_acquire))
        return ZV_OK;
    Slot taken;
    Secret<32> seed;
    {
        std::unique_lock<std::mutex> sl(slot_lock_);
        // At the hard limit a reseed on its way is worth a bounded wait: the
        // caller would otherwise get a refusal from a healthy generator.
        if (slot_ == Slot::Empty && reseed_counter_ >= kReseedHardLimit)
            slot_filled_.wait_for(sl, hooks_.hard_limit_wait, [this] {
                return slot_ != Slot::Empty || !in_flight_.load(std::memory_order_acquire);
            });
        taken = slot_;
        if (taken == Slot::Ready) seed = slot_seed_;
        secure_wipe(slot_seed_.data(), slot_seed_.size());
        slot_ = Slot::Empty;
        slot_filled_flag_.store(false, std::memory_order_relaxed);
    }
    if (taken == Slot::Failed) return ZV_ERR_NO_SEED;
    if (taken == Slot::Empty) return reseed_counter_ >= kReseedHardLimit ? ZV_ERR_NO_SEED : ZV_OK;
    drbg_.update(seed.span());
    reseed_counter_ = 0;
    return ZV_OK;
}

std::int32_t FastGenerator::fill(std::uint8_t* buf, std::size_t len) noexcept {
    if (buf == nullptr || len == 0 || len > kFastMax) return ZV_ERR_ARG;
    // The timing input is read before the lock, which then covers only the
    // state's own work.
    std::uint8_t a[24];
    additional_input(a);
    std::int32_t rc = ZV_OK;
    {
        std::lock_guard<StateLock> l(state_lock_);
        if (!instantiated_) {
            SeedPoolResult r = hooks_.seed();
            if (r.ok) {
                drbg_.instantiate(r.seed.span());
                reseed_counter_ = 0;
                seeded_generation_ = fork_generation();
                instantiated_ = true;
            } else {
                rc = ZV_ERR_NO_SEED;
            }
        }
        if (rc == ZV_OK && seeded_generation_ != fork_generation()) rc = reseed_inline();
        if (rc == ZV_OK && reseed_counter_ >= kReseedRequestAt) request_reseed();
        if (rc == ZV_OK && reseed_counter_ >= kReseedTakeAt) rc = take_from_slot();
        if (rc == ZV_OK) {
            drbg_.generate(std::span<std::uint8_t>(buf, len), ByteView(a, sizeof a));
            ++reseed_counter_;
        }
    }
    secure_wipe(a, sizeof a);
    return rc;
}

FastGenerator& global_generator() {
    static FastGenerator& g = FastGenerator::create(
        {entropy_seed_pool, [](std::function<void()> body) {
             return start_thread("zv-entropy-reseed", std::move(body), nullptr);
         }});
    return g;
}

}  // namespace zv::entropy
