#pragma once

// Timing-noise entropy sources, their health statistics, and the collection
// that hashes them with the operating system's bytes into one 32-byte seed.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/common/bytes.h"
#include "core/common/secure_bytes.h"

namespace zv::entropy {

constexpr int kSourceCount = 6;
constexpr int kMinLive = 3;
constexpr std::size_t kOsSampleLen = 32;
constexpr std::size_t kSourcesReportLen = 42;
constexpr std::size_t kLastReportLen = 16;
// "zv-entropy-mix" and one zero byte: the start of every mix.
inline constexpr std::uint8_t kMixLabel[15] = {'z', 'v', '-', 'e', 'n', 't', 'r', 'o',
                                               'p', 'y', '-', 'm', 'i', 'x', 0};

// Tags 1..6: operating system, CPU work, memory access, clock drift, scheduler, sleep.
enum Tag : int { kOs = 1, kCpu = 2, kMemory = 3, kDrift = 4, kScheduler = 5, kSleep = 6 };

// Nominal sample counts by tag (index tag - 1).
constexpr std::array<std::uint16_t, kSourceCount> kNominalSamples = {4, 256, 128, 64, 32, 32};

// Distinct 8-byte words, and the largest repeat count of any one word; a
// shorter last piece is a word of its own.
std::uint64_t health_count(ByteView bytes);
std::uint64_t health_run(ByteView bytes);

bool source_live(int tag, ByteView bytes);

// The 32-byte sample test: 0 pass; 1 a run of 8+ equal bytes; 2 a value seen
// 13+ times; 3 fewer than 8 distinct values.
int sample_health_verdict(std::span<const std::uint8_t, kOsSampleLen> sample) noexcept;

// The raw monotonic clock in nanoseconds; an unreadable clock ends the process.
std::uint64_t raw_now_ns() noexcept;
// The raw clock's resolution, measured once per process.
std::uint64_t clock_tick() noexcept;
// The smallest positive step of a clock over 4096 paired readings; 1 when
// that is below 2 or no step was seen.
std::uint64_t measure_tick(const std::function<std::uint64_t()>& read);

// The samples of one timing source (tags 2..6) at effort 1, 4 or 16.
SecureBytes sample_source(int tag, std::uint64_t effort);

struct CollectionReport {
    Secret<32> seed;
    std::uint64_t effort = 0;
    std::uint64_t clock_tick = 0;
    std::array<std::uint8_t, kSourceCount> live{};
    int live_count() const noexcept;
};

// Samples timing sources; the real one is sample_source.
using SourceSampler = std::function<SecureBytes(int tag, std::uint64_t effort)>;

CollectionReport collect(std::span<const std::uint8_t, kOsSampleLen> os_sample);
CollectionReport collect_with(std::span<const std::uint8_t, kOsSampleLen> os_sample,
                              const SourceSampler& sampler, std::uint64_t tick);

// The 16-byte record of the most recent collection, if there was one.
std::optional<std::array<std::uint8_t, kLastReportLen>> last_report();

// The 42-byte per-source report of one fresh sampling at effort 1.
std::array<std::uint8_t, kSourcesReportLen> sources_report();

// The operating system's generator: getrandom, looping on interruption and
// short reads. False on failure, with the buffer wiped.
bool os_random(std::span<std::uint8_t> out) noexcept;

// Lock of the last report, for the fork handlers of the generator.
void lock_last_report() noexcept;
void unlock_last_report() noexcept;

}  // namespace zv::entropy
