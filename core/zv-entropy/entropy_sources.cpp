#include "entropy_sources.h"

#include <sched.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/crypto.h"
#include "core/common/fatal.h"
#include "core/common/wipe.h"
#include "thread.h"

namespace zv::entropy {
namespace {

constexpr std::uint64_t kGolden = 11400714819323198485ull;
constexpr std::uint64_t kLcgMul = 6364136223846793005ull;
constexpr std::uint64_t kTargetCap = 2'000'000;
constexpr std::uint64_t kMaxSteps = std::uint64_t{1} << 28;
constexpr std::size_t kChaseEntries = 65536;

struct Liveness {
    std::size_t min_bytes;
    std::uint64_t min_distinct;
    std::uint64_t run_below;
};
constexpr Liveness kLiveness[kSourceCount] = {
    {32, 4, 3}, {2048, 4, 129}, {1024, 4, 65}, {512, 4, 33}, {256, 4, 17}, {256, 4, 17},
};

// Results land here so the work they come from must really run.
volatile std::uint64_t g_sink;

struct Word {
    std::uint64_t value;
    std::size_t len;
    auto operator<=>(const Word&) const = default;
};

std::vector<Word> sorted_words(ByteView bytes) {
    std::vector<Word> words;
    words.reserve((bytes.size() + 7) / 8);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
        std::uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, n);
        words.push_back({v, n});
    }
    std::sort(words.begin(), words.end());
    return words;
}

std::pair<std::uint64_t, std::uint64_t> count_and_run(ByteView bytes) {
    auto words = sorted_words(bytes);
    std::uint64_t distinct = 0, run = 0, current = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i == 0 || words[i] != words[i - 1]) {
            ++distinct;
            current = 0;
        }
        run = std::max(run, ++current);
    }
    secure_wipe(words.data(), words.size() * sizeof(Word));
    return {distinct, run};
}

std::uint64_t wall_now_ns() noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) fatal("the wall clock cannot be read");
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) noexcept {
    return to >= from ? to - from : 0;
}

std::uint64_t target_ns(std::uint64_t effort, std::uint64_t tick) noexcept {
    std::uint64_t t = 0;
    if (__builtin_mul_overflow(effort, std::uint64_t{256}, &t) ||
        __builtin_mul_overflow(t, tick, &t))
        return kTargetCap;
    return std::min(t, kTargetCap);
}

void work(std::uint64_t steps) noexcept {
    std::uint64_t x = kGolden;
    for (std::uint64_t k = 0; k < steps; ++k) {
        x = x * kLcgMul + (k | 1);
        asm volatile("" : "+r"(x));  // one real multiply-add per step, in order
    }
    g_sink = x;
}

template <typename Run>
std::uint64_t timed(Run&& run) noexcept {
    const std::uint64_t t0 = raw_now_ns();
    run();
    return elapsed(t0, raw_now_ns());
}

// Doubles the step count from 1024 until 32 timed runs average at least the
// target and look healthy (or are as long as they may get).
template <typename RunSteps>
std::uint64_t calibrate(std::uint64_t target, RunSteps&& run_steps) {
    std::uint64_t steps = 1024;
    for (;;) {
        std::array<std::uint64_t, 32> d;
        std::uint64_t sum = 0;
        for (auto& x : d) {
            x = timed([&] { run_steps(steps); });
            sum += x;
        }
        const std::uint64_t mean = sum / d.size();
        const auto [distinct, run] =
            count_and_run(ByteView(reinterpret_cast<const std::uint8_t*>(d.data()), sizeof d));
        const bool healthy = distinct >= 4 && run < 9;
        if (mean >= target && (healthy || mean > 1'999'999 || mean >= 1'000'000'000)) return steps;
        if (steps >= kMaxSteps) return steps;
        steps *= 2;
    }
}

class Samples {
  public:
    explicit Samples(std::size_t n) : bytes_(n * 8) {}
    void set(std::size_t i, std::uint64_t v) noexcept {
        for (std::size_t b = 0; b < 8; ++b)
            bytes_[8 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    SecureBytes take() noexcept { return std::move(bytes_); }

  private:
    SecureBytes bytes_;
};

SecureBytes cpu_source(std::uint64_t target) {
    const std::uint64_t w = calibrate(target, work);
    Samples s(256);
    for (std::size_t i = 0; i < 256; ++i) s.set(i, timed([&] { work(w); }));
    return s.take();
}

SecureBytes memory_source(std::uint64_t target) {
    SecureBytes table_bytes(kChaseEntries * sizeof(std::uint64_t));
    auto* table = reinterpret_cast<std::uint64_t*>(table_bytes.data());
    for (std::size_t i = 0; i < kChaseEntries; ++i) table[i] = ((i + 1) * 20011) % kChaseEntries;
    std::uint64_t p = 0;
    auto chase = [&](std::uint64_t steps) {
        for (std::uint64_t k = 0; k < steps; ++k) p = table[p];
        g_sink = p;
    };
    const std::uint64_t m = calibrate(target, chase);
    Samples s(128);
    for (std::size_t i = 0; i < 128; ++i) s.set(i, timed([&] { chase(m); }));
    return s.take();  // the table is wiped as it goes
}

SecureBytes drift_source(std::uint64_t target) {
    const std::uint64_t w = calibrate(target, work);
    Samples s(64);
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint64_t wall0 = wall_now_ns();
        const std::uint64_t raw0 = raw_now_ns();
        work(w);
        const std::uint64_t raw1 = raw_now_ns();
        const std::uint64_t wall1 = wall_now_ns();
        s.set(i, wall0 + (raw1 - raw0) - wall1);
    }
    return s.take();
}

struct Spinner {
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> stop{false};
};

SecureBytes scheduler_source(std::uint64_t target) {
    auto spin = std::make_shared<Spinner>();
    pthread_t thread;
    const bool started = start_thread(
        "zv-entropy-sched",
        [spin] {
            while (!spin->stop.load(std::memory_order_relaxed))
                spin->counter.fetch_add(1, std::memory_order_relaxed);
        },
        &thread);
    Samples s(32);
    if (!started) return s.take();  // all zero: not live
    const std::uint64_t wait_from = raw_now_ns();
    while (spin->counter.load(std::memory_order_relaxed) == 0 &&
           elapsed(wait_from, raw_now_ns()) < 50'000'000)
        sched_yield();
    const std::uint64_t w = calibrate(target, work);
    std::uint64_t previous = spin->counter.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < 32; ++i) {
        work(w);
        sched_yield();
        const std::uint64_t now = spin->counter.load(std::memory_order_relaxed);
        s.set(i, now - previous);
        previous = now;
    }
    spin->stop.store(true, std::memory_order_relaxed);
    pthread_join(thread, nullptr);
    return s.take();
}

SecureBytes sleep_source() {
    Samples s(32);
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint64_t t0 = raw_now_ns();
        timespec want{0, 1000}, left{};
        while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
        s.set(i, (raw_now_ns() - t0) - 1000);
    }
    return s.take();
}

struct LastReport {
    std::mutex lock;
    std::optional<std::array<std::uint8_t, kLastReportLen>> record;
};

LastReport& last() {
    static LastReport* r =
        new LastReport;  // never destroyed: a detached reseed thread may write it at exit
    return *r;
}

void store_last_report(const CollectionReport& report) {
    std::array<std::uint8_t, kLastReportLen> rec{};
    rec[0] = static_cast<std::uint8_t>(report.live_count());
    for (int i = 0; i < kSourceCount; ++i) rec[1 + i] = report.live[i];
    rec[7] = static_cast<std::uint8_t>(std::min<std::uint64_t>(report.effort, 255));
    const auto tick =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(report.clock_tick, 0xFFFFFFFFu));
    for (int b = 0; b < 4; ++b) rec[8 + b] = static_cast<std::uint8_t>(tick >> (8 * b));
    std::lock_guard<std::mutex> g(last().lock);
    last().record = rec;
}

void put_u32le(SecureBytes& buf, std::size_t& at, std::uint32_t v) noexcept {
    for (int b = 0; b < 4; ++b) buf[at++] = static_cast<std::uint8_t>(v >> (8 * b));
}

}  // namespace

std::uint64_t health_count(ByteView bytes) {
    return count_and_run(bytes).first;
}
std::uint64_t health_run(ByteView bytes) {
    return count_and_run(bytes).second;
}

bool source_live(int tag, ByteView bytes) {
    if (tag < 1 || tag > kSourceCount) return false;
    const Liveness& l = kLiveness[tag - 1];
    if (bytes.size() < l.min_bytes) return false;
    const auto [distinct, run] = count_and_run(bytes);
    return distinct >= l.min_distinct && run < l.run_below;
}

int sample_health_verdict(std::span<const std::uint8_t, kOsSampleLen> sample) noexcept {
    std::size_t longest = 1, current = 1;
    for (std::size_t i = 1; i < sample.size(); ++i) {
        current = sample[i] == sample[i - 1] ? current + 1 : 1;
        longest = std::max(longest, current);
    }
    if (longest >= 8) return 1;
    std::array<std::uint8_t, 256> seen{};
    std::size_t distinct = 0;
    bool crowded = false;
    for (std::uint8_t b : sample) {
        if (seen[b]++ == 0) ++distinct;
        if (seen[b] >= 13) crowded = true;
    }
    secure_wipe(seen.data(), seen.size());
    if (crowded) return 2;
    if (distinct < 8) return 3;
    return 0;
}

std::uint64_t raw_now_ns() noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0)
        fatal("the raw monotonic clock cannot be read");
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t measure_tick(const std::function<std::uint64_t()>& read) {
    std::uint64_t smallest = 0;
    for (int i = 0; i < 4096; ++i) {
        const std::uint64_t a = read();
        std::uint64_t b = read();
        for (int again = 0; b == a && again < 100000; ++again) b = read();
        const std::uint64_t d = elapsed(a, b);
        if (d > 0 && (smallest == 0 || d < smallest)) smallest = d;
    }
    return smallest < 2 ? std::uint64_t{1} : smallest;
}

std::uint64_t clock_tick() noexcept {
    static const std::uint64_t tick = measure_tick(raw_now_ns);
    return tick;
}

SecureBytes sample_source(int tag, std::uint64_t effort) {
    const std::uint64_t target = target_ns(effort, clock_tick());
    switch (tag) {
        case kCpu:
            return cpu_source(target);
        case kMemory:
            return memory_source(target);
        case kDrift:
            return drift_source(target);
        case kScheduler:
            return scheduler_source(target);
        case kSleep:
            return sleep_source();
        default:
            fatal("no such timing source");
    }
}

int CollectionReport::live_count() const noexcept {
    int n = 0;
    for (std::uint8_t f : live) n += f;
    return n;
}

CollectionReport collect(std::span<const std::uint8_t, kOsSampleLen> os_sample) {
    return collect_with(os_sample, sample_source, clock_tick());
}

CollectionReport collect_with(std::span<const std::uint8_t, kOsSampleLen> os_sample,
                              const SourceSampler& sampler, std::uint64_t tick) {
    for (std::uint64_t effort : {1, 4, 16}) {
        std::array<SecureBytes, kSourceCount> bytes;
        bytes[0] = SecureBytes(os_sample);
        for (int tag = kCpu; tag <= kSleep; ++tag) bytes[tag - 1] = sampler(tag, effort);

        std::size_t total = sizeof kMixLabel;
        for (const auto& b : bytes) total += 1 + 4 + b.size();
        SecureBytes mix(total);
        std::size_t at = 0;
        std::memcpy(mix.data(), kMixLabel, sizeof kMixLabel);
        at += sizeof kMixLabel;
        for (int tag = kOs; tag <= kSleep; ++tag) {
            const SecureBytes& b = bytes[tag - 1];
            mix[at++] = static_cast<std::uint8_t>(tag);
            put_u32le(mix, at, static_cast<std::uint32_t>(b.size()));
            if (!b.empty()) std::memcpy(mix.data() + at, b.data(), b.size());
            at += b.size();
        }
        CollectionReport report;
        Sha256 h;
        h.update(mix.span());
        h.finalize(report.seed.span());
        report.effort = effort;
        report.clock_tick = tick;
        for (int tag = kOs; tag <= kSleep; ++tag)
            report.live[tag - 1] = source_live(tag, bytes[tag - 1].span());
        if (report.live_count() <= kMinLive - 1 && effort != 16) continue;
        store_last_report(report);
        return report;
    }
    fatal("unreachable: the last effort always returns");
}

std::optional<std::array<std::uint8_t, kLastReportLen>> last_report() {
    std::lock_guard<std::mutex> g(last().lock);
    return last().record;
}

std::array<std::uint8_t, kSourcesReportLen> sources_report() {
    Secret<kOsSampleLen> os;
    const bool os_ok = os_random(os.span());
    std::array<SecureBytes, kSourceCount> bytes;
    if (os_ok) bytes[0] = SecureBytes(ByteView(os.span()));
    for (int tag = kCpu; tag <= kSleep; ++tag) bytes[tag - 1] = sample_source(tag, 1);
    std::array<std::uint8_t, kSourcesReportLen> out{};
    for (int tag = kOs; tag <= kSleep; ++tag) {
        const ByteView b = bytes[tag - 1].span();
        const auto [distinct, run] = count_and_run(b);
        const std::uint16_t nominal = (tag == kOs && !os_ok) ? 0 : kNominalSamples[tag - 1];
        const bool live = (tag != kOs || os_ok) && source_live(tag, b);
        std::uint8_t* rec = out.data() + 7 * (tag - 1);
        const std::uint16_t fields[3] = {
            nominal, static_cast<std::uint16_t>(std::min<std::uint64_t>(distinct, 65535)),
            static_cast<std::uint16_t>(std::min<std::uint64_t>(run, 65535))};
        for (int f = 0; f < 3; ++f) {
            rec[2 * f] = static_cast<std::uint8_t>(fields[f]);
            rec[2 * f + 1] = static_cast<std::uint8_t>(fields[f] >> 8);
        }
        rec[6] = live ? 1 : 0;
    }
    return out;
}

bool os_random(std::span<std::uint8_t> out) noexcept {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            secure_wipe(out.data(), out.size());
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void lock_last_report() noexcept {
    last().lock.lock();
}
void unlock_last_report() noexcept {
    last().lock.unlock();
}

}  // namespace zv::entropy
