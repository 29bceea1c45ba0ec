// Fast random bytes: zv_random_fast against its floor, a bare HMAC_DRBG
// (SHA-256) generate of the same sizes with the same 24 bytes of timing input
// per call and no lock, for 12-, 32- and 1024-byte requests on one thread and
// on eight; then the first call of a fresh process (entropy collection and
// self-test) and the CPU the background reseeds take per call.
//
// The floor stands on OpenSSL's SHA-256 as ours does, and does the same
// hashing: HMAC's inner and outer states keyed once for each new K. It has
// one state per thread, so on eight threads it scales where ours, with its
// one state lock, serialises by design: the eight-thread figures of ours are
// set against its own single thread.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zavrona/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "raw_openssl.h"

extern char** environ;

namespace {

using zv::bench::must;

void put_u64le(std::uint8_t* p, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

std::uint64_t ns_of(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// HMAC_DRBG of SP 800-90A over SHA-256, written plainly.
class BareDrbg {
  public:
    BareDrbg() {
        std::memset(k_, 0x00, sizeof k_);
        std::memset(v_, 0x01, sizeof v_);
        rekey();
        std::uint8_t seed[32];
        must(RAND_bytes(seed, sizeof seed) == 1, "RAND_bytes seed");
        update(seed, sizeof seed);
    }

    void generate(std::uint8_t* out, std::size_t n) {
        std::uint8_t a[24];
        timespec r0{}, wall{}, r1{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &r0);
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC_RAW, &r1);
        put_u64le(a, ns_of(r1) >= ns_of(r0) ? ns_of(r1) - ns_of(r0) : 0);
        put_u64le(a + 8, wall.tv_sec >= 0 ? ns_of(wall) : 0);
        volatile int local = 0;
        put_u64le(a + 16, reinterpret_cast<std::uintptr_t>(&local));
        update(a, sizeof a);
        for (std::size_t at = 0; at < n; at += 32) {
            mac(v_, nullptr, 0, v_);
            std::memcpy(out + at, v_, std::min<std::size_t>(32, n - at));
        }
        update(a, sizeof a);
    }

  private:
    void rekey() {
        std::uint8_t pad[64];
        for (auto [state, byte] : {std::pair{&inner_, 0x36}, std::pair{&outer_, 0x5c}}) {
            std::memset(pad, byte, sizeof pad);
            for (int i = 0; i < 32; ++i) pad[i] ^= k_[i];
            must(SHA256_Init(state) == 1 && SHA256_Update(state, pad, sizeof pad) == 1, "HMAC key");
        }
    }

    // HMAC(K, V || sep || d) into out; sep and d only when d is given.
    void mac(const std::uint8_t* v, const std::uint8_t* d, std::size_t n, std::uint8_t* out,
             std::uint8_t sep = 0) {
        SHA256_CTX h = inner_;
        std::uint8_t inner_hash[32];
        must(SHA256_Update(&h, v, 32) == 1 &&
                 (d == nullptr ||
                  (SHA256_Update(&h, &sep, 1) == 1 && SHA256_Update(&h, d, n) == 1)) &&
                 SHA256_Final(inner_hash, &h) == 1,
             "HMAC inner");
        h = outer_;
        must(SHA256_Update(&h, inner_hash, 32) == 1 && SHA256_Final(out, &h) == 1, "HMAC outer");
    }

    void update(const std::uint8_t* d, std::size_t n) {
        mac(v_, d, n, k_, 0x00);
        rekey();
        mac(v_, nullptr, 0, v_);
        mac(v_, d, n, k_, 0x01);
        rekey();
        mac(v_, nullptr, 0, v_);
    }

    std::uint8_t k_[32], v_[32];
    SHA256_CTX inner_, outer_;
};

// Only served calls are timed: calls go in batches, and a batch in which the
// generator refused a call (the hard request limit reached before a reseed
// landed) is timed out and counted apart, so the ratio never times the quick
// error path.
constexpr int kBatch = 16;

template <typename Call>
void served_batches(benchmark::State& st, Call call) {
    std::vector<uint8_t> buf(st.range(0));
    int64_t refused = 0;
    for (auto _ : st) {
        for (;;) {
            int served = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch; ++i) {
                served += call(buf.data(), buf.size());
                benchmark::DoNotOptimize(buf.data());
            }
            const auto t1 = std::chrono::steady_clock::now();
            if (served == kBatch) {
                st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
                break;
            }
            refused += kBatch - served;
        }
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
    st.SetBytesProcessed(st.iterations() * kBatch * st.range(0));
    st.counters["refused"] = static_cast<double>(refused);
    st.counters["refused_per_served"] = benchmark::Counter(static_cast<double>(refused) / kBatch,
                                                           benchmark::Counter::kAvgIterations);
}

void BM_random_zv(benchmark::State& st) {
    served_batches(st, [](uint8_t* b, size_t n) { return zv_random_fast(b, n) == ZV_OK; });
}

void BM_random_floor(benchmark::State& st) {
    thread_local BareDrbg drbg;
    served_batches(st, [](uint8_t* b, size_t n) {
        drbg.generate(b, n);
        return true;
    });
}

// Times are per batch of kBatch calls; with eight threads, per batch the group delivers.
#define SIZES                        \
    Arg(12)                          \
        ->Arg(32)                    \
        ->Arg(1024)                  \
        ->Repetitions(5)             \
        ->ReportAggregatesOnly(true) \
        ->UseManualTime()            \
        ->ComputeStatistics("min", zv::bench::min_of)
BENCHMARK(BM_random_zv)->SIZES;
BENCHMARK(BM_random_floor)->SIZES;
BENCHMARK(BM_random_zv)->SIZES->Threads(8);
BENCHMARK(BM_random_floor)->SIZES->Threads(8);

// Runs this program again with one argument and reads the one number it prints.
double child_figure(const char* self, const char* mode) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char arg0[] = "bench_random";
    std::string arg1 = mode;
    char* args[] = {arg0, arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) return -1;
    char out[64] = {};
    const ssize_t n = read(fds[0], out, sizeof out - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 ? std::atof(out) : -1;
}

// The first call of a fresh process, nothing seeded: milliseconds.
int first_call() {
    uint8_t buf[32];
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = zv_random_fast(buf, sizeof buf);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%.3f\n",
                rc == ZV_OK ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1.0);
    return 0;
}

constexpr int kReseedCycleCalls = 4096;
constexpr int kReseedCalls = 10 * kReseedCycleCalls;

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU of every thread but the caller's over ten reseed cycles of 32-byte
// calls, that is the background reseeds', per call: nanoseconds. The process
// has no other threads; the clock counts ended threads too.
int reseed_cpu() {
    uint8_t buf[32];
    if (zv_random_fast(buf, sizeof buf) != ZV_OK) return std::printf("-1\n"), 0;
    const double p0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID),
                 t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kReseedCalls; ++i) benchmark::DoNotOptimize(zv_random_fast(buf, 32));
    // The last cycle's reseed may still be collecting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double others =
        (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0);
    std::printf("%.3f\n", others / kReseedCalls * 1e9);
    return 0;
}

struct Spread {
    double median, low, high;
};
Spread spread(const char* mode, int runs) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(child_figure("/proc/self/exe", mode));
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--first-call") == 0) return first_call();
    if (argc == 2 && std::strcmp(argv[1], "--reseed-cpu") == 0) return reseed_cpu();
    const Spread first = spread("--first-call", 7);
    std::printf(
        "first call of a fresh process (collection and self-test): median %.1f ms, range "
        "%.1f-%.1f ms over 7 processes (goal: under 100 ms)\n",
        first.median, first.low, first.high);
    const Spread reseed = spread("--reseed-cpu", 3);
    std::printf(
        "background reseeds: median %.0f ns of CPU per call (%.1f us per reseed of %d calls), "
        "range %.0f-%.0f ns over 3 processes of %d calls\n\n",
        reseed.median, reseed.median * kReseedCycleCalls / 1000, kReseedCycleCalls, reseed.low,
        reseed.high, kReseedCalls);

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* size : {"12", "32", "1024"})
        pairs.push_back(
            {std::string("BM_random_zv/") + size, std::string("BM_random_floor/") + size});
    return zv::bench::run_with_ratios(argc, argv, pairs, [](const zv::bench::RatioReporter& t) {
        std::printf("\ncalls per second (served only), one thread against the floor:\n");
        for (const char* size : {"12", "32", "1024"}) {
            const std::string ours = std::string("BM_random_zv/") + size,
                              floor = std::string("BM_random_floor/") + size;
            const auto one = t.pair_seconds(ours, floor);
            const double o8 = t.seconds(ours + "/threads:8"), f8 = t.seconds(floor + "/threads:8");
            if (!one || o8 <= 0 || f8 <= 0) continue;
            std::printf(
                "  %4s bytes: ours %.2fM/s, floor %.2fM/s, ours/floor throughput %.2f%s; "
                "8 threads: ours %.2fM/s (8 vs 1: %.2f), floor %.2fM/s (8 vs 1: %.2f)\n",
                size, kBatch / one->ours / 1e6, kBatch / one->raw / 1e6, one->raw / one->ours,
                std::strcmp(size, "32") == 0 ? " (goal >= 0.8)" : "", kBatch / o8 / 1e6,
                one->ours / o8, kBatch / f8 / 1e6, one->raw / f8);
        }
        std::printf(
            "(refused calls, timed out of the figures, are in the 'refused' column above)\n");
    });
}
