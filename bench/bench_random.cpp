// Fast random bytes: zv_random_fast against OpenSSL's RAND_bytes for 12-, 32-
// and 1024-byte requests, on one thread and on eight, plus the cost of the
// first call of a fresh process (entropy collection and self-test).
#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "raw_openssl.h"

extern char** environ;

namespace {

// Only served calls are timed: calls go in batches, and a batch in which the
// generator refused a call (the hard request limit reached before a reseed
// landed) is timed out and counted apart, so the ratio never times the quick
// error path. Both sides are measured the same way.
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

void BM_random_raw(benchmark::State& st) {
    served_batches(st, [](uint8_t* b, size_t n) {
        zv::bench::must(RAND_bytes(b, static_cast<int>(n)) == 1, "RAND_bytes");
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
BENCHMARK(BM_random_raw)->SIZES;
BENCHMARK(BM_random_zv)->SIZES->Threads(8);
BENCHMARK(BM_random_raw)->SIZES->Threads(8);

// Runs this program again with --first-call: a fresh process, nothing seeded.
double first_call_ms(const char* self) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char arg0[] = "bench_random", arg1[] = "--first-call";
    char* args[] = {arg0, arg1, nullptr};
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--first-call") == 0) {
        uint8_t buf[32];
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = zv_random_fast(buf, sizeof buf);
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("%.3f\n", rc == ZV_OK
                                  ? std::chrono::duration<double, std::milli>(t1 - t0).count()
                                  : -1.0);
        return 0;
    }
    std::vector<double> first;
    for (int i = 0; i < 7; ++i) first.push_back(first_call_ms("/proc/self/exe"));
    std::sort(first.begin(), first.end());
    std::printf(
        "first call of a fresh process (collection and self-test): median %.1f ms, range %.1f-%.1f "
        "ms "
        "over %zu processes (goal: under 100 ms)\n\n",
        first[first.size() / 2], first.front(), first.back(), first.size());

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* threads : {"", "/threads:8"})
        for (const char* size : {"12", "32", "1024"})
            pairs.push_back({std::string("BM_random_zv/") + size + threads,
                             std::string("BM_random_raw/") + size + threads});
    return zv::bench::run_with_ratios(argc, argv, pairs, [](const zv::bench::RatioReporter& t) {
        std::printf("\ncalls per second (served only):\n");
        for (const char* size : {"12", "32", "1024"}) {
            const std::string ours = std::string("BM_random_zv/") + size,
                              raw = std::string("BM_random_raw/") + size;
            const double o1 = t.seconds(ours), o8 = t.seconds(ours + "/threads:8"),
                         r1 = t.seconds(raw), r8 = t.seconds(raw + "/threads:8");
            if (o1 > 0 && o8 > 0 && r1 > 0 && r8 > 0)
                std::printf(
                    "  %4s bytes: ours 1 thread %.2fM/s, 8 threads %.2fM/s (8 vs 1: %.2f); "
                    "RAND_bytes %.2fM/s, "
                    "%.2fM/s; ours/RAND_bytes time on one thread %.2f (goal <= 2 at 32 bytes)\n",
                    size, kBatch / o1 / 1e6, kBatch / o8 / 1e6, o1 / o8, kBatch / r1 / 1e6,
                    kBatch / r8 / 1e6, o1 / r1);
        }
        std::printf(
            "(refused calls, timed out of the figures, are in the 'refused' column above)\n");
    });
}
