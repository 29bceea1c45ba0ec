// Sealing, opening and naming blobs against the raw OpenSSL calls they stand
// on, on the same data in the same run; prints throughput ratios (ours / raw).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zavrona/e2e.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "raw_openssl.h"

namespace {

const uint8_t kKey[32] = {1, 2, 3};
const uint8_t kNonce[12] = {4, 5, 6};
const uint8_t kAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

const EVP_MD* md() {
    return zv::bench::raw_sha256();
}

std::vector<uint8_t> input(size_t n) {
    return std::vector<uint8_t>(n, 0x5c);
}

void raw_seal(const uint8_t* in, size_t n, uint8_t* out) {
    zv::bench::raw_seal(kKey, kNonce, kAd, sizeof kAd, in, n, out);
}

void BM_seal_raw(benchmark::State& st) {
    const auto data = input(st.range(0));
    std::vector<uint8_t> out(data.size() + 16);
    for (auto _ : st) {
        raw_seal(data.data(), data.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

// The call alone, timed by hand so the caller's zv_e2e_free stays outside.
void BM_seal_zv(benchmark::State& st) {
    const auto data = input(st.range(0));
    for (auto _ : st) {
        uint8_t* out = nullptr;
        size_t len = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc = zv_e2e_seal_blob(kKey, kNonce, data.data(), data.size(), &out, &len);
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != ZV_OK) st.SkipWithError("seal failed");
        benchmark::DoNotOptimize(out);
        zv_e2e_free(out, len);
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

// The call with the wiping release of its buffer.
void BM_seal_zv_free(benchmark::State& st) {
    const auto data = input(st.range(0));
    for (auto _ : st) {
        uint8_t* out = nullptr;
        size_t len = 0;
        if (zv_e2e_seal_blob(kKey, kNonce, data.data(), data.size(), &out, &len) != ZV_OK)
            st.SkipWithError("seal failed");
        benchmark::DoNotOptimize(out);
        zv_e2e_free(out, len);
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_open_raw(benchmark::State& st) {
    const auto data = input(st.range(0));
    std::vector<uint8_t> sealed(data.size() + 16), out(data.size());
    raw_seal(data.data(), data.size(), sealed.data());
    for (auto _ : st) {
        if (!zv::bench::raw_open(kKey, kNonce, kAd, sizeof kAd, sealed.data(), data.size(),
                                 out.data()))
            st.SkipWithError("raw open failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

template <bool kWithFree>
void open_zv(benchmark::State& st) {
    const auto data = input(st.range(0));
    uint8_t* blob = nullptr;
    size_t blob_len = 0;
    zv_e2e_seal_blob(kKey, kNonce, data.data(), data.size(), &blob, &blob_len);
    for (auto _ : st) {
        uint8_t* out = nullptr;
        size_t len = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (zv_e2e_open_blob(kKey, blob, blob_len, &out, &len) != ZV_OK)
            st.SkipWithError("open failed");
        benchmark::DoNotOptimize(out);
        if (kWithFree) zv_e2e_free(out, len);
        const auto t1 = std::chrono::steady_clock::now();
        if (!kWithFree) zv_e2e_free(out, len);
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    zv_e2e_free(blob, blob_len);
    st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_open_zv(benchmark::State& st) {
    open_zv<false>(st);
}
void BM_open_zv_free(benchmark::State& st) {
    open_zv<true>(st);
}

void BM_id_raw(benchmark::State& st) {
    const auto data = input(st.range(0));
    uint8_t out[32];
    for (auto _ : st) {
        zv::bench::must(EVP_Digest(data.data(), data.size(), out, nullptr, md(), nullptr) == 1,
                        "SHA-256");
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_id_zv(benchmark::State& st) {
    const auto data = input(st.range(0));
    uint8_t out[32];
    for (auto _ : st) {
        if (zv_e2e_blob_id(data.data(), data.size(), out) != ZV_OK)
            st.SkipWithError("blob id failed");
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(st.iterations() * st.range(0));
}

#define SIZES \
    Arg(1 << 10)->Arg(64 << 10)->Arg(512 << 10)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_seal_raw)->SIZES;
BENCHMARK(BM_seal_zv)->SIZES->UseManualTime();
BENCHMARK(BM_seal_zv_free)->SIZES;
BENCHMARK(BM_open_raw)->SIZES;
BENCHMARK(BM_open_zv)->SIZES->UseManualTime();
BENCHMARK(BM_open_zv_free)->SIZES->UseManualTime();
BENCHMARK(BM_id_raw)->SIZES;
BENCHMARK(BM_id_zv)->SIZES;

}  // namespace

int main(int argc, char** argv) {
    // Each of our paths against the raw call it stands on; "_free" adds the
    // wiping release of the handed-out buffer, which raw OpenSSL has no part in.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* op : {"seal", "open", "id"})
        for (const char* suffix : {"_zv", "_zv_free"})
            for (const char* size : {"1024", "65536", "524288"})
                if (std::string(op) != "id" || std::string(suffix) == "_zv")
                    pairs.emplace_back(std::string("BM_") + op + suffix + "/" + size,
                                       std::string("BM_") + op + "_raw/" + size);
    return zv::bench::run_with_ratios(argc, argv, std::move(pairs), {}, "median");
}
