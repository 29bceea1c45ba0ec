// The name request key against the raw OpenSSL PBKDF2 call it stands on, on
// the same input in the same run; prints the time ratio (ours / raw).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zavrona/names.h>

#include <cstdio>
#include <cstring>

#include "ratio_reporter.h"
#include "raw_openssl.h"

namespace {

const uint8_t kSalt[32] = {5, 5, 5};
const uint8_t kData[32] = {1, 2, 3};
const char kName[] = "Alice";

void BM_req_key_raw(benchmark::State& st) {
    uint8_t pass[sizeof kName - 1 + sizeof kData];
    std::memcpy(pass, kName, sizeof kName - 1);
    std::memcpy(pass + sizeof kName - 1, kData, sizeof kData);
    uint8_t out[32];
    for (auto _ : st) {
        zv::bench::must(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass), sizeof pass, kSalt,
                                          sizeof kSalt, ZV_NAME_REQ_KEY_ITERATIONS,
                                          zv::bench::raw_sha256(), sizeof out, out) == 1,
                        "PBKDF2");
        benchmark::DoNotOptimize(out);
    }
}

void BM_req_key_zv(benchmark::State& st) {
    uint8_t out[32];
    for (auto _ : st) {
        if (zv_name_req_key(kName, kData, sizeof kData, kSalt, out) != ZV_OK)
            st.SkipWithError("req_key failed");
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_req_key_raw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_req_key_zv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {{"BM_req_key_zv", "BM_req_key_raw"}});
}
