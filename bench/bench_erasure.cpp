// The Reed-Solomon coder against the library's own multiply-accumulate on the
// same matrix and shard sizes: encoding the parity, and rebuilding a message
// with two data shards lost (inversion, tables, arithmetic and joining the
// shards on both sides).
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <vector>

#include "ratio_reporter.h"
#include "zv-overlay/erasure.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    std::size_t k, n, len;
    zv::overlay::ErasureCoder coder;
    std::vector<Bytes> shards;
    Fixture(std::size_t k_, std::size_t n_, std::size_t len_)
        : k(k_), n(n_), len(len_), coder(*zv::overlay::ErasureCoder::make(k_, n_)) {
        Bytes payload(k * len);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 131 + 17);
        shards = coder.encode(payload);
    }
};

Fixture make(const benchmark::State& st) {
    return Fixture(static_cast<std::size_t>(st.range(0)), static_cast<std::size_t>(st.range(1)),
                   static_cast<std::size_t>(st.range(2)));
}

void BM_encode_zv(benchmark::State& st) {
    Fixture f = make(st);
    std::vector<const std::uint8_t*> data;
    std::vector<std::uint8_t*> parity;
    for (std::size_t i = 0; i < f.k; ++i) data.push_back(f.shards[i].data());
    for (std::size_t i = f.k; i < f.n; ++i) parity.push_back(f.shards[i].data());
    for (auto _ : st) {
        f.coder.encode_parity(data, parity, f.len);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.k * f.len));
}

void BM_encode_raw(benchmark::State& st) {
    Fixture f = make(st);
    Bytes coeff;
    for (std::size_t r = f.k; r < f.n; ++r)
        coeff.insert(coeff.end(), f.coder.row(r).begin(), f.coder.row(r).end());
    Bytes tables(32 * f.k * (f.n - f.k));
    ec_init_tables(static_cast<int>(f.k), static_cast<int>(f.n - f.k), coeff.data(), tables.data());
    std::vector<std::uint8_t*> data, parity;
    for (std::size_t i = 0; i < f.k; ++i) data.push_back(f.shards[i].data());
    for (std::size_t i = f.k; i < f.n; ++i) parity.push_back(f.shards[i].data());
    for (auto _ : st) {
        ec_encode_data(static_cast<int>(f.len), static_cast<int>(f.k), static_cast<int>(f.n - f.k),
                       tables.data(), data.data(), parity.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.k * f.len));
}

// Data shards 0 and 1 lost; the first k of the rest stand in.
void BM_decode_zv(benchmark::State& st) {
    Fixture f = make(st);
    std::vector<std::optional<Bytes>> slots(f.shards.begin(), f.shards.end());
    slots[0].reset();
    slots[1].reset();
    for (auto _ : st) {
        auto out = f.coder.rebuild(slots);
        if (!out) st.SkipWithError("rebuild failed");
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.k * f.len));
}

void BM_decode_raw(benchmark::State& st) {
    Fixture f = make(st);
    std::vector<std::size_t> have;
    for (std::size_t i = 2; i < f.n && have.size() < f.k; ++i) have.push_back(i);
    for (auto _ : st) {
        Bytes sub(f.k * f.k), inv(f.k * f.k);
        for (std::size_t r = 0; r < f.k; ++r)
            std::memcpy(sub.data() + r * f.k, f.coder.row(have[r]).data(), f.k);
        if (gf_invert_matrix(sub.data(), inv.data(), static_cast<int>(f.k)) != 0)
            st.SkipWithError("singular");
        Bytes tables(32 * f.k * 2);
        ec_init_tables(static_cast<int>(f.k), 2, inv.data(), tables.data());
        Bytes out(f.k * f.len);
        std::vector<std::uint8_t*> src, dst = {out.data(), out.data() + f.len};
        for (std::size_t i : have) src.push_back(f.shards[i].data());
        for (std::size_t i = 2; i < f.k; ++i)
            std::memcpy(out.data() + i * f.len, f.shards[i].data(), f.len);
        ec_encode_data(static_cast<int>(f.len), static_cast<int>(f.k), 2, tables.data(), src.data(),
                       dst.data());
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.k * f.len));
}

#define SHAPES                    \
    Args({4, 6, 64 << 10})        \
        ->Args({4, 6, 1 << 20})   \
        ->Args({8, 12, 64 << 10}) \
        ->Args({8, 12, 1 << 20})  \
        ->Repetitions(5)          \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_encode_zv)->SHAPES;
BENCHMARK(BM_encode_raw)->SHAPES;
BENCHMARK(BM_decode_zv)->SHAPES;
BENCHMARK(BM_decode_raw)->SHAPES;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* op : {"encode", "decode"})
        for (const char* shape : {"4/6/65536", "4/6/1048576", "8/12/65536", "8/12/1048576"})
            pairs.emplace_back(std::string("BM_") + op + "_zv/" + shape,
                               std::string("BM_") + op + "_raw/" + shape);
    return zv::bench::run_with_ratios(argc, argv, std::move(pairs), {}, "median");
}
