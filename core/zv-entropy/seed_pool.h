#pragma once

// The seed pool: health-checked operating-system bytes mixed with the timing
// sources into a 32-byte seed, for the fast generator and new mnemonics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "core/common/crypto.h"
#include "core/common/secure_bytes.h"
#include "entropy_sources.h"

namespace zv::entropy {

enum SeedFailure : std::uint64_t {
    kOsFailed = 0,
    kRunOfEqualBytes = 1,
    kCrowdedByteValue = 2,
    kFewByteValues = 3,
    kRepeatedSample = 4,
    kFewLiveSources = 5,
    kSelfTestFailed = 6,
};

struct SeedPoolResult {
    bool ok = false;
    Secret<32> seed;
    CollectionReport report;  // on success
    std::uint64_t kind = 0;   // on failure
    std::uint64_t detail = 0;
};

class SeedPool {
  public:
    using OsRandom = std::function<bool(std::span<std::uint8_t>)>;
    using Collect = std::function<CollectionReport(std::span<const std::uint8_t, kOsSampleLen>)>;

    SeedPool(OsRandom os_random, Collect collect);
    SeedPoolResult draw();

    void lock_previous() noexcept { previous_lock_.lock(); }
    void unlock_previous() noexcept { previous_lock_.unlock(); }

  private:
    bool self_test();

    OsRandom os_random_;
    Collect collect_;
    std::mutex previous_lock_;
    std::optional<Digest> previous_;
    std::atomic<bool> self_test_passed_{false};
};

// The process's pool over getrandom and the real sources; never destroyed.
SeedPool& global_seed_pool();
SeedPoolResult entropy_seed_pool();

// SHA-256 of the mix label, then each 8-byte argument behind its length.
Digest entropy_mix(std::span<const std::uint8_t, 8> a, std::span<const std::uint8_t, 8> b) noexcept;

}  // namespace zv::entropy
