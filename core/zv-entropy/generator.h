#pragma once

// The process's fast random generator: HMAC_DRBG seeded from the seed pool,
// reseeded after a fork and, ahead of need, by a background thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "common/secure_bytes.h"
#include "zv-entropy/hmac_drbg.h"
#include "zv-entropy/seed_pool.h"

namespace zv::entropy {

constexpr std::uint64_t kReseedRequestAt = 3072;
constexpr std::uint64_t kReseedTakeAt = 4096;
constexpr std::uint64_t kReseedHardLimit = 16384;
constexpr std::size_t kFastMax = 1024;

struct GeneratorHooks {
    std::function<SeedPoolResult()> seed;
    // Runs the body on a background thread; false if none could be started.
    std::function<bool(std::function<void()>)> start_background;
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

    GeneratorHooks hooks_;
    std::mutex state_lock_;
    bool instantiated_ = false;
    HmacDrbg drbg_;
    std::uint64_t reseed_counter_ = 0;
    pid_t pid_ = 0;

    std::mutex slot_lock_;
    Slot slot_ = Slot::Empty;
    Secret<32> slot_seed_;

    std::atomic<bool> in_flight_{false};
};

FastGenerator& global_generator();

}  // namespace zv::entropy
