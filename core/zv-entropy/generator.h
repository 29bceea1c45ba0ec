#pragma once

// The process's fast random generator: HMAC_DRBG seeded from the seed pool,
// reseeded after a fork and, ahead of need, by a background thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "core/common/secure_bytes.h"
#include "hmac_drbg.h"
#include "seed_pool.h"

namespace zv::entropy {

constexpr std::uint64_t kReseedRequestAt = 3072;
constexpr std::uint64_t kReseedTakeAt = 4096;
constexpr std::uint64_t kReseedHardLimit = 16384;
constexpr std::size_t kFastMax = 1024;

// How long a call at the hard request limit waits for the reseed in flight
// before it refuses.
constexpr std::chrono::milliseconds kHardLimitWait{300};

struct GeneratorHooks {
    std::function<SeedPoolResult()> seed;
    // Runs the body on a background thread; false if none could be started.
    std::function<bool(std::function<void()>)> start_background;
    std::chrono::milliseconds hard_limit_wait = kHardLimitWait;
};

// The state lock: calls hold it for a few microseconds, so a waiter spins
// briefly before it sleeps, which keeps a contended hand-over short.
class StateLock {
  public:
    void lock() noexcept;
    void unlock() noexcept;

  private:
    std::atomic<bool> held_{false};
};

class FastGenerator {
  public:
    // Generators live for the whole process (a detached reseed thread may
    // still touch one at exit) and take part in the fork handlers.
    static FastGenerator& create(GeneratorHooks hooks);

    // 0, or ZV_ERR_ARG / ZV_ERR_NO_SEED with buf untouched.
    std::int32_t fill(std::uint8_t* buf, std::size_t len) noexcept;

    // For tests: the requests served since the last seeding, and whether a
    // background reseed is running.
    std::uint64_t reseed_counter();
    bool reseed_in_flight() const noexcept { return in_flight_.load(std::memory_order_acquire); }

    void before_fork() noexcept;
    void after_fork_in_parent() noexcept;
    void after_fork_in_child() noexcept;
    void lock_slot() noexcept { slot_lock_.lock(); }
    void unlock_slot() noexcept { slot_lock_.unlock(); }

  private:
    enum class Slot { Empty, Ready, Failed };

    explicit FastGenerator(GeneratorHooks hooks);
    void request_reseed();
    void store_in_slot(SeedPoolResult result) noexcept;
    // Under the state lock: 0 with the seed taken in, or ZV_ERR_NO_SEED.
    std::int32_t reseed_inline() noexcept;
    std::int32_t take_from_slot() noexcept;

    GeneratorHooks hooks_;
    // The lock and the state it guards on cache lines of their own: waiters
    // spinning on the lock must not pull the state away from its holder.
    alignas(64) StateLock state_lock_;
    alignas(64) bool instantiated_ = false;
    HmacDrbg drbg_;
    std::uint64_t reseed_counter_ = 0;
    // The process's fork generation at the last seeding: a child, whatever
    // process id it got, sees a newer one and reseeds.
    std::uint64_t seeded_generation_ = 0;

    alignas(64) std::mutex slot_lock_;
    std::condition_variable slot_filled_;
    Slot slot_ = Slot::Empty;
    Secret<32> slot_seed_;
    // Whether the slot holds a result, written under the slot lock and read
    // without it, so calls find an empty slot without taking the lock.
    std::atomic<bool> slot_filled_flag_{false};

    std::atomic<bool> in_flight_{false};
};

FastGenerator& global_generator();

// Counts the forks of this process's line: every child starts one higher.
std::uint64_t fork_generation() noexcept;

}  // namespace zv::entropy
