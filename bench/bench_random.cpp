// Fast random bytes: zv_random_fast against its floor, a bare HMAC_DRBG
// (SHA-256) generate of the same sizes with the same 24 bytes of timing input
// per call and no lock, for 12-, 32- and 1024-byte requests; then the first
// call of a fresh process (entropy collection and self-test) and the CPU the
// background reseeds take per call.
//
// The floor stands on OpenSSL's SHA-256 as ours does, and does the same
// hashing: HMAC's inner and outer states keyed once for each new K.
//
// Three figures, each against the floor measured the same way:
// - a call's cost: the calling thread's CPU per call, on one thread;
// - saturated throughput: wall time on one thread calling without pause,
//   where ours also waits, every 16384 calls, for a background reseed that
//   has not landed yet (when the entropy collection outlasts 13,312 calls);
// - eight threads: wall time, the group's throughput. The floor has one state
//   per thread and scales; ours, with its one state lock, serialises by
//   design, so its eight-thread figure is set against its own single thread.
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

enum class Clock { wall, thread_cpu };

template <Clock clock>
double seconds_now() {
    if constexpr (clock == Clock::wall) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    } else {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
}

template <Clock clock, typename Call>
void served_batches(benchmark::State& st, Call call) {
    std::vector<uint8_t> buf(st.range(0));
    int64_t refused = 0;
    for (auto _ : st) {
        for (;;) {
            int served = 0;
            const double t0 = seconds_now<clock>();
            for (int i = 0; i < kBatch; ++i) {
                served += call(buf.data(), buf.size());
                benchmark::DoNotOptimize(buf.data());
            }
            const double t1 = seconds_now<clock>();
            if (served == kBatch) {
                st.SetIterationTime(t1 - t0);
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

bool ours(uint8_t* b, size_t n) {
    return zv_random_fast(b, n) == ZV_OK;
}

bool floor_call(uint8_t* b, size_t n) {
    thread_local BareDrbg drbg;
    drbg.generate(b, n);
    return true;
}

void BM_random_zv(benchmark::State& st) {
    served_batches<Clock::thread_cpu>(st, ours);
}
void BM_random_floor(benchmark::State& st) {
    served_batches<Clock::thread_cpu>(st, floor_call);
}
void BM_random_zv_wall(benchmark::State& st) {
    served_batches<Clock::wall>(st, ours);
}
void BM_random_floor_wall(benchmark::State& st) {
    served_batches<Clock::wall>(st, floor_call);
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
BENCHMARK(BM_random_zv_wall)->SIZES;
BENCHMARK(BM_random_floor_wall)->SIZES;
BENCHMARK(BM_random_zv_wall)->SIZES->Threads(8);
BENCHMARK(BM_random_floor_wall)->SIZES->Threads(8);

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
        for (const char* kind : {"", "_wall"})
            pairs.push_back({std::string("BM_random_zv") + kind + "/" + size,
                             std::string("BM_random_floor") + kind + "/" + size});
    return zv::bench::run_with_ratios(argc, argv, pairs, [](const zv::bench::RatioReporter& t) {
        std::printf(
            "\nper size: a call's CPU on one thread; saturated calls per second on one "
            "thread; eight threads (wall):\n");
        for (const char* size : {"12", "32", "1024"}) {
            const std::string s = std::string("/") + size;
            const auto cost = t.pair_seconds("BM_random_zv" + s, "BM_random_floor" + s);
            const auto sat = t.pair_seconds("BM_random_zv_wall" + s, "BM_random_floor_wall" + s);
            const double o8 = t.seconds("BM_random_zv_wall" + s + "/threads:8"),
                         f8 = t.seconds("BM_random_floor_wall" + s + "/threads:8");
            if (!cost || !sat || o8 <= 0 || f8 <= 0) continue;
            std::printf(
                "  %4s bytes: call ours %.0f ns, floor %.0f ns, ours/floor throughput %.2f%s\n"
                "              saturated ours %.2fM/s, floor %.2fM/s, ours/floor %.2f\n"
                "              8 threads ours %.2fM/s (8 vs 1: %.2f), floor %.2fM/s (8 vs 1: "
                "%.2f)\n",
                size, cost->ours / kBatch * 1e9, cost->raw / kBatch * 1e9, cost->raw / cost->ours,
                std::strcmp(size, "32") == 0 ? " (goal >= 0.8)" : "", kBatch / sat->ours / 1e6,
                kBatch / sat->raw / 1e6, sat->raw / sat->ours, kBatch / o8 / 1e6, sat->ours / o8,
                kBatch / f8 / 1e6, sat->raw / f8);
        }
        std::printf(
            "(refused calls, timed out of the figures, are in the 'refused' column above)\n");
    });
}
