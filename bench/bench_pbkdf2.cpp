// The master seed (2^20 rounds of PBKDF2-HMAC-SHA256) through our export and
// through our PBKDF2 helper, against OpenSSL's PKCS5_PBKDF2_HMAC on the same input.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zavrona/mnemonic.h>

#include <array>
#include <string>

#include "ratio_reporter.h"
#include "raw_openssl.h"

namespace {

std::string zero_mnemonic() {
    std::string s;
    for (int i = 0; i < 23; ++i) s += "abandon ";
    return s + "art";
}

const std::array<uint8_t, 32> kEntropy{};  // the entropy of the mnemonic above
const unsigned char kSalt[] = {'z', 'v', '-', 's', 'a', 'l', 't'};

void BM_master_seed_zv(benchmark::State& st) {
    const std::string m = zero_mnemonic();
    std::array<uint8_t, 64> out;
    for (auto _ : st) {
        if (zv_mnemonic_to_master_seed(m.c_str(), out.data()) != ZV_OK)
            st.SkipWithError("master seed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_master_seed_raw(benchmark::State& st) {
    std::array<uint8_t, 64> out;
    for (auto _ : st) {
        zv::bench::must(
            PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kEntropy.data()), 32, kSalt,
                              sizeof kSalt, 1 << 20, zv::bench::raw_sha256(), 64, out.data()) == 1,
            "PBKDF2");
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_master_seed_raw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", zv::bench::min_of);
BENCHMARK(BM_master_seed_zv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", zv::bench::min_of);

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {{"BM_master_seed_zv", "BM_master_seed_raw"}});
}
