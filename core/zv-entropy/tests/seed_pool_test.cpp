#include "core/zv-entropy/seed_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "core/common/crypto.h"

namespace {

namespace ze = zv::entropy;
using Sample = std::array<std::uint8_t, 32>;

Sample good(std::uint8_t salt) {
    Sample s;
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i * 5 + salt);
    return s;
}

// An operating system that answers the queued samples (nothing = failure),
// and a collection whose seed and liveness the test decides.
struct Fakes {
    std::deque<std::optional<Sample>> os;
    int live = 6;
    bool same_seed = false;
    int collections = 0;

    ze::SeedPool pool() {
        return ze::SeedPool(
            [this](std::span<std::uint8_t> out) {
                auto next = os.front();
                os.pop_front();
                if (!next) return false;
                std::copy(next->begin(), next->end(), out.begin());
                return true;
            },
            [this](std::span<const std::uint8_t, 32> sample) {
                ze::CollectionReport r;
                const std::uint8_t n = static_cast<std::uint8_t>(same_seed ? 0 : ++collections);
                const auto d = zv::sha256(zv::ByteView(sample));
                for (std::size_t i = 0; i < 32; ++i)
                    r.seed[i] = static_cast<std::uint8_t>(d[i] ^ n);
                if (same_seed) ++collections;
                for (int i = 0; i < live; ++i) r.live[i] = 1;
                r.effort = 1;
                return r;
            });
    }
};

TEST(SeedPool, SuccessCarriesTheCollectionsSeedAndSelfTestRunsUntilItPasses) {
    Fakes f;
    f.os = {good(1), good(2)};
    auto pool = f.pool();
    auto r = pool.draw();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(f.collections, 3);  // two for the self-test, one for the seed
    EXPECT_TRUE(zv::equal_ct(r.seed.span(), r.report.seed.span()));
    ASSERT_TRUE(pool.draw().ok);
    EXPECT_EQ(f.collections, 4);  // the self-test has passed for good
}

TEST(SeedPool, FailureKinds) {
    Sample crowded = good(3);
    for (std::size_t i = 0; i < 32; i += 2) crowded[i] = 0xEE;  // 16 times, never adjacent
    Sample seven;
    for (std::size_t i = 0; i < 32; ++i) seven[i] = static_cast<std::uint8_t>(i % 7);
    struct Case {
        std::optional<Sample> sample;
        int live;
        std::uint64_t kind, detail;
    };
    const Case cases[] = {
        {std::nullopt, 6, ze::kOsFailed, 0},
        {Sample{}, 6, ze::kRunOfEqualBytes, 32},
        {crowded, 6, ze::kCrowdedByteValue, 32},
        {seven, 6, ze::kFewByteValues, 32},
    };
    for (const auto& c : cases) {
        Fakes f;
        f.os = {c.sample};
        f.live = c.live;
        auto pool = f.pool();
        const auto r = pool.draw();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.detail, c.detail);
    }
    // Too few live sources fails the self-test first, then the draw itself.
    Fakes f;
    f.os = {good(4), good(5)};
    f.live = 2;
    auto pool = f.pool();
    EXPECT_EQ(pool.draw().kind, ze::kSelfTestFailed);
}

TEST(SeedPool, ARepeatedOsSampleIsRefusedAndOnlyHealthySamplesAreRemembered) {
    Fakes f;
    f.os = {good(1), Sample{}, good(1), good(2), good(2), good(1)};
    auto pool = f.pool();
    ASSERT_TRUE(pool.draw().ok);
    EXPECT_EQ(pool.draw().kind, ze::kRunOfEqualBytes);
    EXPECT_EQ(pool.draw().kind, ze::kRepeatedSample);  // the same as the last healthy one
    EXPECT_TRUE(pool.draw().ok);
    EXPECT_EQ(pool.draw().kind, ze::kRepeatedSample);
    EXPECT_TRUE(pool.draw().ok);  // only the previous sample counts
}

TEST(SeedPool, FewLiveSourcesAfterTheSelfTest) {
    Fakes f;
    f.os = {good(1), good(2)};
    auto pool = f.pool();
    ASSERT_TRUE(pool.draw().ok);
    f.live = 2;
    const auto r = pool.draw();
    EXPECT_EQ(r.kind, ze::kFewLiveSources);
    EXPECT_EQ(r.detail, 2u);
}

TEST(SeedPool, SelfTestNeedsTwoDifferentCollections) {
    Fakes f;
    f.os = {good(1)};
    f.same_seed = true;
    auto pool = f.pool();
    EXPECT_EQ(pool.draw().kind, ze::kSelfTestFailed);
    EXPECT_EQ(f.os.size(), 1u);  // the operating system was not asked
}

TEST(SeedPool, MixIsOrderSensitive) {
    const std::uint8_t a[8] = {'a', '-', 's', 'o', 'u', 'r', 'c', 'e'};
    const std::uint8_t b[8] = {'b', '-', 's', 'o', 'u', 'r', 'c', 'e'};
    EXPECT_NE(ze::entropy_mix(a, b), ze::entropy_mix(b, a));
    // SHA-256("zv-entropy-mix" 00 | 08000000 | a | 08000000 | b)
    std::vector<std::uint8_t> buf(ze::kMixLabel, ze::kMixLabel + 15);
    for (const auto* p : {a, b}) {
        buf.insert(buf.end(), {8, 0, 0, 0});
        buf.insert(buf.end(), p, p + 8);
    }
    EXPECT_EQ(ze::entropy_mix(a, b), zv::sha256(buf));
}

}  // namespace
