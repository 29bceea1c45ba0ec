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

extern char** environ;

namespace {

// A request refused because the background reseed has not arrived by the
// hard limit (a run at full speed can outpace one entropy collection) is
// counted, not fatal.
void BM_random_zv(benchmark::State& st) {
    std::vector<uint8_t> buf(st.range(0));
    int64_t refused = 0;
    for (auto _ : st) {
        refused += zv_random_fast(buf.data(), buf.size()) != ZV_OK;
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed((st.iterations() - refused) * st.range(0));
    st.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

void BM_random_raw(benchmark::State& st) {
    std::vector<uint8_t> buf(st.range(0));
    for (auto _ : st) {
        if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) st.SkipWithError("RAND_bytes failed");
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

#define SIZES Arg(12)->Arg(32)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", zv::bench::min_of)
BENCHMARK(BM_random_zv)->SIZES;
BENCHMARK(BM_random_raw)->SIZES;
BENCHMARK(BM_random_zv)->SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_random_raw)->SIZES->Threads(8)->UseRealTime();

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
        std::printf("%.3f\n", rc == ZV_OK ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1.0);
        return 0;
    }
    std::vector<double> first;
    for (int i = 0; i < 7; ++i) first.push_back(first_call_ms("/proc/self/exe"));
    std::sort(first.begin(), first.end());
    std::printf("first call of a fresh process (collection and self-test): median %.1f ms, range %.1f-%.1f ms "
                "over %zu processes (goal: under 100 ms)\n\n",
                first[first.size() / 2], first.front(), first.back(), first.size());

    auto args = zv::bench::interleaved_args(argc, argv);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* threads : {"", "/threads:8"})
        for (const char* size : {"12", "32", "1024"})
            pairs.push_back({std::string("BM_random_zv/") + size + threads, std::string("BM_random_raw/") + size + threads});
    // The median: a repetition that fell wholly on refused requests must not stand for the run.
    zv::bench::RatioReporter reporter(pairs, "median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
