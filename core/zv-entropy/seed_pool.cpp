#include "seed_pool.h"

#include <cstring>

#include "core/common/wipe.h"

namespace zv::entropy {

SeedPool::SeedPool(OsRandom os_random, Collect collect)
    : os_random_(std::move(os_random)), collect_(std::move(collect)) {}

bool SeedPool::self_test() {
    std::array<std::uint8_t, kOsSampleLen> fixed;
    fixed.fill(0x00);
    if (sample_health_verdict(fixed) == 0) return false;
    fixed.fill(0xFF);
    if (sample_health_verdict(fixed) == 0) return false;
    const std::uint8_t a[8] = {'a', '-', 's', 'o', 'u', 'r', 'c', 'e'};
    const std::uint8_t b[8] = {'b', '-', 's', 'o', 'u', 'r', 'c', 'e'};
    if (entropy_mix(a, b) == entropy_mix(b, a)) return false;
    fixed.fill(0x5A);
    const CollectionReport first = collect_(fixed);
    const CollectionReport second = collect_(fixed);
    if (equal_ct(first.seed.span(), second.seed.span())) return false;
    return first.live_count() >= kMinLive;
}

SeedPoolResult SeedPool::draw() {
    SeedPoolResult r;
    auto fail = [&r](std::uint64_t kind, std::uint64_t detail) {
        r.ok = false;
        r.kind = kind;
        r.detail = detail;
        return std::move(r);
    };
    if (!self_test_passed_.load(std::memory_order_acquire)) {
        if (!self_test()) return fail(kSelfTestFailed, 0);
        self_test_passed_.store(true, std::memory_order_release);
    }
    Secret<kOsSampleLen> os;
    if (!os_random_(os.span())) return fail(kOsFailed, 0);
    if (const int verdict = sample_health_verdict(os.span()); verdict != 0)
        return fail(static_cast<std::uint64_t>(verdict), kOsSampleLen);
    const Digest digest = sha256(os.span());
    {
        std::lock_guard<std::mutex> g(previous_lock_);
        if (previous_ && *previous_ == digest) return fail(kRepeatedSample, 0);
        previous_ = digest;
    }
    r.report = collect_(os.span());
    if (r.report.live_count() < kMinLive)
        return fail(kFewLiveSources, static_cast<std::uint64_t>(r.report.live_count()));
    r.ok = true;
    r.seed = r.report.seed;
    return r;
}

SeedPool& global_seed_pool() {
    static SeedPool* pool = new SeedPool(
        os_random, [](std::span<const std::uint8_t, kOsSampleLen> os) { return collect(os); });
    return *pool;
}

SeedPoolResult entropy_seed_pool() {
    return global_seed_pool().draw();
}

Digest entropy_mix(std::span<const std::uint8_t, 8> a,
                   std::span<const std::uint8_t, 8> b) noexcept {
    std::uint8_t buf[39];
    std::memcpy(buf, kMixLabel, sizeof kMixLabel);
    const std::uint8_t len8[4] = {8, 0, 0, 0};
    std::memcpy(buf + 15, len8, 4);
    std::memcpy(buf + 19, a.data(), 8);
    std::memcpy(buf + 27, len8, 4);
    std::memcpy(buf + 31, b.data(), 8);
    const Digest d = sha256(buf);
    secure_wipe(buf, sizeof buf);
    return d;
}

}  // namespace zv::entropy
