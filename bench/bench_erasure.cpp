// The erasure code's whole path for one message against bare ISA-L coding the
// same message in place: from the payload to n shards (the coder made for the
// message, the shards in one buffer, the padding zeroed, the parity computed),
// and from k received shards, two data shards lost where the code allows it,
// back to the message in the caller's buffer. The floor is given the code's
// coefficients, as a constant of the code; ours builds them per message, as a
// send or a receive does.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/zv-overlay/erasure.h"
#include "ratio_reporter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zv::overlay::ErasureCoder;

struct Shape {
    std::size_t k, n, len;
    Bytes payload;
    Bytes coefficients;  // the parity rows of the encoding matrix
    std::vector<std::optional<Bytes>> received;
    std::size_t lost = 0;
    explicit Shape(const benchmark::State& st)
        : k(static_cast<std::size_t>(st.range(0))),
          n(static_cast<std::size_t>(st.range(1))),
          len(static_cast<std::size_t>(st.range(2))),
          payload(len) {
        for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 17);
        const auto coder = *ErasureCoder::make(k, n);
        for (std::size_t r = k; r < n; ++r)
            coefficients.insert(coefficients.end(), coder.row(r).begin(), coder.row(r).end());
        const auto shards = coder.encode(payload);
        lost = std::min<std::size_t>(2, n - k);
        received.resize(n);
        for (std::size_t i = lost; i < n && i < lost + k; ++i)
            received[i] = Bytes(shards.shard(i).begin(), shards.shard(i).end());
    }
    std::size_t shard_len() const { return len == 0 ? 1 : (len + k - 1) / k; }
};

void BM_encode_zv(benchmark::State& st) {
    const Shape f(st);
    for (auto _ : st) {
        const auto coder = ErasureCoder::make(f.k, f.n);
        auto shards = coder->encode(f.payload);
        benchmark::DoNotOptimize(shards.shard(f.n - 1).data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.len));
}

void BM_encode_raw(benchmark::State& st) {
    const Shape f(st);
    Bytes coeff = f.coefficients;
    const std::size_t s = f.shard_len(), parity = f.n - f.k;
    for (auto _ : st) {
        Bytes tables(32 * f.k * parity);
        ec_init_tables(static_cast<int>(f.k), static_cast<int>(parity), coeff.data(),
                       tables.data());
        std::unique_ptr<std::uint8_t[]> shards(new std::uint8_t[f.n * s]);
        std::memcpy(shards.get(), f.payload.data(), f.len);
        std::memset(shards.get() + f.len, 0, f.k * s - f.len);
        std::uint8_t* data[256];
        std::uint8_t* out[256];
        for (std::size_t i = 0; i < f.k; ++i) data[i] = shards.get() + i * s;
        for (std::size_t j = 0; j < parity; ++j) out[j] = shards.get() + (f.k + j) * s;
        ec_encode_data(static_cast<int>(s), static_cast<int>(f.k), static_cast<int>(parity),
                       tables.data(), data, out);
        benchmark::DoNotOptimize(shards.get());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.len));
}

void BM_decode_zv(benchmark::State& st) {
    const Shape f(st);
    Bytes out(f.k * f.shard_len());
    for (auto _ : st) {
        const auto coder = ErasureCoder::make(f.k, f.n);
        if (!coder->rebuild_into(f.received, out)) st.SkipWithError("rebuild failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.len));
}

// The same rows of the encoding matrix: identity rows for the data shards
// that came, the coefficients for the parity ones.
void BM_decode_raw(benchmark::State& st) {
    const Shape f(st);
    const std::size_t s = f.shard_len();
    std::vector<std::size_t> have;
    for (std::size_t i = 0; i < f.n; ++i)
        if (f.received[i]) have.push_back(i);
    Bytes out(f.k * s);
    for (auto _ : st) {
        Bytes sub(f.k * f.k, 0), inv(f.k * f.k);
        for (std::size_t r = 0; r < f.k; ++r) {
            if (have[r] < f.k)
                sub[r * f.k + have[r]] = 1;
            else
                std::memcpy(sub.data() + r * f.k, f.coefficients.data() + (have[r] - f.k) * f.k,
                            f.k);
        }
        if (gf_invert_matrix(sub.data(), inv.data(), static_cast<int>(f.k)) != 0)
            st.SkipWithError("singular");
        Bytes tables(32 * f.k * f.lost);
        ec_init_tables(static_cast<int>(f.k), static_cast<int>(f.lost), inv.data(), tables.data());
        std::uint8_t* src[256];
        std::uint8_t* dst[2];
        for (std::size_t r = 0; r < f.k; ++r)
            src[r] = const_cast<std::uint8_t*>(f.received[have[r]]->data());
        for (std::size_t i = 0; i < f.lost; ++i) dst[i] = out.data() + i * s;
        for (std::size_t i = f.lost; i < f.k; ++i)
            std::memcpy(out.data() + i * s, f.received[i]->data(), s);
        ec_encode_data(static_cast<int>(s), static_cast<int>(f.k), static_cast<int>(f.lost),
                       tables.data(), src, dst);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.len));
}

#define SHAPES                   \
    Args({4, 6, 4 << 16})        \
        ->Args({8, 12, 8 << 20}) \
        ->Args({2, 3, 300'000})  \
        ->Args({4, 6, 300'000})  \
        ->Repetitions(5)         \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_encode_zv)->SHAPES;
BENCHMARK(BM_encode_raw)->SHAPES;
BENCHMARK(BM_decode_zv)->SHAPES;
BENCHMARK(BM_decode_raw)->SHAPES;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* op : {"encode", "decode"})
        for (const char* shape : {"4/6/262144", "8/12/8388608", "2/3/300000", "4/6/300000"})
            pairs.emplace_back(std::string("BM_") + op + "_zv/" + shape,
                               std::string("BM_") + op + "_raw/" + shape);
    return zv::bench::run_with_ratios(argc, argv, std::move(pairs), {}, "median");
}
