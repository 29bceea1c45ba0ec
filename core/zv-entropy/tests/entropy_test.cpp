#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/common/crypto.h"
#include "core/zv-entropy/entropy_sources.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ze = zv::entropy;

Bytes words(std::initializer_list<std::uint64_t> values) {
    Bytes b;
    for (std::uint64_t v : values)
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(EntropyHealth, CountsDistinctWordsAndTheLargestRepeat) {
    struct Case {
        Bytes bytes;
        std::uint64_t count, run;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {words({5}), 1, 1},
        {words({1, 2, 1, 3, 1}), 3, 3},
        {words({9, 9, 9, 9}), 1, 4},
        // A short last piece is a word of its own, even when its bytes match a word's start.
        {Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1}, 2, 1},
        {Bytes{7, 7, 7}, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ze::health_count(c.bytes), c.count);
        EXPECT_EQ(ze::health_run(c.bytes), c.run);
    }
}

TEST(EntropyHealth, SampleVerdicts) {
    std::array<std::uint8_t, 32> s{};
    EXPECT_EQ(ze::sample_health_verdict(s), 1);  // all zero
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(ze::sample_health_verdict(s), 0);
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i % 7);
    EXPECT_EQ(ze::sample_health_verdict(s), 3);  // seven values
    // Value 0 at every other position: 16 times, never twice in a row.
    for (std::size_t i = 0; i < 32; ++i) s[i] = (i % 2 == 0) ? 0 : static_cast<std::uint8_t>(i);
    EXPECT_EQ(ze::sample_health_verdict(s), 2);
    // A run of exactly 7 passes the run rule; 8 does not.
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i + 100);
    for (std::size_t i = 0; i < 7; ++i) s[i] = 1;
    EXPECT_EQ(ze::sample_health_verdict(s), 0);
    s[7] = 1;
    EXPECT_EQ(ze::sample_health_verdict(s), 1);
}

TEST(EntropyHealth, LivenessThresholds) {
    Bytes os = words({1, 2, 3, 4});
    EXPECT_TRUE(ze::source_live(ze::kOs, os));
    EXPECT_FALSE(ze::source_live(ze::kOs, words({1, 2, 3, 3})));  // three distinct
    EXPECT_FALSE(ze::source_live(ze::kOs, Bytes{}));              // failed call
    // The scheduler source: 32 words, a repeat of 16 is allowed, 17 is not.
    std::vector<std::uint64_t> v(32);
    for (std::size_t i = 0; i < 32; ++i) v[i] = i < 16 ? 0 : i;
    auto to_bytes = [](const std::vector<std::uint64_t>& x) {
        Bytes b;
        for (auto w : x)
            for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return b;
    };
    EXPECT_TRUE(ze::source_live(ze::kScheduler, to_bytes(v)));
    v[16] = 0;
    EXPECT_FALSE(ze::source_live(ze::kScheduler, to_bytes(v)));
    EXPECT_FALSE(
        ze::source_live(ze::kScheduler, to_bytes(std::vector<std::uint64_t>(31, 5))));  // too short
}

// A stand-in for the timing sources whose liveness depends on the effort.
struct FakeSources {
    int live_at_effort_1, live_at_effort_4, live_at_effort_16;
    std::vector<std::uint64_t> efforts_seen;
    zv::SecureBytes operator()(int tag, std::uint64_t effort) {
        efforts_seen.push_back(effort);
        const int live = effort == 1   ? live_at_effort_1
                         : effort == 4 ? live_at_effort_4
                                       : live_at_effort_16;
        const std::size_t n = ze::kNominalSamples[tag - 1];
        zv::SecureBytes b(n * 8);
        if (tag - 2 < live)  // the first `live` timing sources vary
            for (std::size_t i = 0; i < n; ++i) b[8 * i] = static_cast<std::uint8_t>(i + effort);
        return b;
    }
};

TEST(EntropyCollect, RaisesEffortUntilThreeSourcesAreLive) {
    const std::array<std::uint8_t, 32> os = [] {
        std::array<std::uint8_t, 32> a;
        for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return a;
    }();
    struct Case {
        int e1, e4, e16;
        std::uint64_t effort;
        int live;
    };
    const Case cases[] = {
        {2, 2, 2, 1, 3},   // OS and two timing sources: enough at once
        {1, 1, 1, 16, 2},  // two live: every effort is tried, the last one stands
        {1, 2, 5, 4, 3},
        {0, 0, 5, 16, 6},
    };
    for (const auto& c : cases) {
        FakeSources fake{c.e1, c.e4, c.e16, {}};
        const auto report = ze::collect_with(os, std::ref(fake), 7);
        EXPECT_EQ(report.effort, c.effort);
        EXPECT_EQ(report.live_count(), c.live);
        EXPECT_EQ(report.clock_tick, 7u);
        EXPECT_EQ(report.live[0], 1);
        EXPECT_EQ(fake.efforts_seen.size(), 5u * (c.effort == 1 ? 1 : c.effort == 4 ? 2 : 3));
        const auto last = ze::last_report();
        ASSERT_TRUE(last);
        EXPECT_EQ((*last)[0], c.live);
        EXPECT_EQ((*last)[7], c.effort);
        EXPECT_EQ((*last)[8], 7);
    }
}

TEST(EntropyCollect, SeedDependsOnEverySource) {
    std::array<std::uint8_t, 32> os{};
    os[0] = 1;
    FakeSources fake{5, 5, 5, {}};
    const auto a = ze::collect_with(os, std::ref(fake), 1);
    os[31] = 1;
    const auto b = ze::collect_with(os, std::ref(fake), 1);
    EXPECT_NE(Bytes(a.seed.span().begin(), a.seed.span().end()),
              Bytes(b.seed.span().begin(), b.seed.span().end()));
}

TEST(EntropyCollect, SeedIsTheHashOfTheTaggedSources) {
    std::array<std::uint8_t, 32> os;
    for (std::size_t i = 0; i < 32; ++i) os[i] = static_cast<std::uint8_t>(0xC0 + i);
    FakeSources fake{5, 5, 5, {}};
    const auto report = ze::collect_with(os, std::ref(fake), 1);
    ASSERT_EQ(report.effort, 1u);
    // "zv-entropy-mix" 00, then per source: tag, length (32-bit little-endian), bytes.
    const std::string label = "zv-entropy-mix";
    Bytes mix(label.begin(), label.end());
    mix.push_back(0);
    FakeSources again{5, 5, 5, {}};
    for (int tag = 1; tag <= 6; ++tag) {
        Bytes bytes(os.begin(), os.end());
        if (tag > 1) {
            const auto s = again(tag, 1);
            bytes.assign(s.data(), s.data() + s.size());
        }
        mix.push_back(static_cast<std::uint8_t>(tag));
        for (int b = 0; b < 4; ++b)
            mix.push_back(static_cast<std::uint8_t>(bytes.size() >> (8 * b)));
        mix.insert(mix.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(mix.size(), 15u + 6 * 5 + 32 + 8 * (256 + 128 + 64 + 32 + 32));
    const zv::Digest want = zv::sha256(mix);
    EXPECT_EQ(Bytes(report.seed.span().begin(), report.seed.span().end()),
              Bytes(want.begin(), want.end()));
}

TEST(EntropyClock, TickIsTheSmallestStep) {
    std::uint64_t t = 0;
    // A clock that moves by 1 ns at every read has no usable tick: 1.
    EXPECT_EQ(ze::measure_tick([&] { return ++t; }), 1u);
    // One that moves by 40 ns every third read, and once by 25.
    int n = 0;
    t = 1000;
    EXPECT_EQ(ze::measure_tick([&] {
                  if (++n % 3 == 0) t += (n == 3000 ? 25 : 40);
                  return t;
              }),
              25u);
    // A clock that goes backwards is never a positive step.
    t = 1'000'000'000;
    n = 0;
    EXPECT_EQ(ze::measure_tick([&] { return (++n % 2) ? t : t - 5; }), 1u);
}

TEST(EntropyClock, TickIsPositiveAndStable) {
    const std::uint64_t t = ze::clock_tick();
    EXPECT_GE(t, 1u);
    EXPECT_EQ(ze::clock_tick(), t);
    const std::uint64_t a = ze::raw_now_ns(), b = ze::raw_now_ns();
    EXPECT_LE(a, b);
}

// The real sources on this machine, while other tests run beside them.
TEST(EntropyRealSources, AllReportAndAtLeastThreeTimingSourcesAreLiveAtEffortOne) {
    int live_timing = 0;
    for (int tag = ze::kCpu; tag <= ze::kSleep; ++tag) {
        const auto bytes = ze::sample_source(tag, 1);
        EXPECT_EQ(bytes.size(), 8u * ze::kNominalSamples[tag - 1]) << tag;
        const bool live = ze::source_live(tag, bytes.span());
        std::printf("source %d: %llu distinct, largest repeat %llu, %s\n", tag,
                    static_cast<unsigned long long>(ze::health_count(bytes.span())),
                    static_cast<unsigned long long>(ze::health_run(bytes.span())),
                    live ? "live" : "not live");
        live_timing += live;
    }
    EXPECT_GE(live_timing, 3);
}

TEST(EntropyRealSources, SourcesReportLayout) {
    const auto r = ze::sources_report();
    const std::uint16_t nominal[] = {4, 256, 128, 64, 32, 32};
    int live = 0;
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* rec = r.data() + 7 * i;
        EXPECT_EQ(rec[0] | rec[1] << 8, nominal[i]) << i;
        const int distinct = rec[2] | rec[3] << 8, run = rec[4] | rec[5] << 8;
        EXPECT_GE(distinct, 1) << i;
        EXPECT_GE(run, 1) << i;
        EXPECT_LE(distinct, nominal[i]) << i;
        EXPECT_LE(run, nominal[i]) << i;
        EXPECT_LE(rec[6], 1) << i;
        live += rec[6];
    }
    EXPECT_EQ(r[6], 1);  // the operating system's bytes
    EXPECT_GE(live, 4);
}

}  // namespace
