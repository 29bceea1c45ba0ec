#include "erasure.h"

#include <isa-l/erasure_code.h>

#include <array>
#include <cstring>

namespace zv::overlay {

namespace gf256 {

namespace {

struct Tables {
    std::array<std::uint8_t, 512> exp{};
    std::array<std::uint8_t, 256> log{};
    Tables() {
        unsigned x = 1;
        for (unsigned i = 0; i < 255; ++i) {
            exp[i] = static_cast<std::uint8_t>(x);
            log[x] = static_cast<std::uint8_t>(i);
            x <<= 1;
            if (x & 0x100) x ^= 0x11d;
        }
        for (unsigned i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

std::uint8_t mul(std::uint8_t a, std::uint8_t b) noexcept {
    if (a == 0 || b == 0) return 0;
    const Tables& t = tables();
    return t.exp[t.log[a] + t.log[b]];
}

std::uint8_t inv(std::uint8_t a) noexcept {
    const Tables& t = tables();
    return t.exp[255 - t.log[a]];
}

bool invert(std::vector<std::uint8_t>& m, std::size_t k) {
    std::vector<std::uint8_t> out(k * k, 0);
    for (std::size_t i = 0; i < k; ++i) out[i * k + i] = 1;
    for (std::size_t col = 0; col < k; ++col) {
        std::size_t pivot = col;
        while (pivot < k && m[pivot * k + col] == 0) ++pivot;
        if (pivot == k) return false;
        if (pivot != col)
            for (std::size_t c = 0; c < k; ++c) {
                std::swap(m[pivot * k + c], m[col * k + c]);
                std::swap(out[pivot * k + c], out[col * k + c]);
            }
        const std::uint8_t scale = inv(m[col * k + col]);
        for (std::size_t c = 0; c < k; ++c) {
            m[col * k + c] = mul(m[col * k + c], scale);
            out[col * k + c] = mul(out[col * k + c], scale);
        }
        for (std::size_t r = 0; r < k; ++r) {
            const std::uint8_t f = m[r * k + col];
            if (r == col || f == 0) continue;
            for (std::size_t c = 0; c < k; ++c) {
                m[r * k + c] ^= mul(f, m[col * k + c]);
                out[r * k + c] ^= mul(f, out[col * k + c]);
            }
        }
    }
    m = std::move(out);
    return true;
}

}  // namespace gf256

namespace {

std::vector<std::uint8_t> expand(const std::vector<std::uint8_t>& coeff, std::size_t k,
                                 std::size_t rows) {
    std::vector<std::uint8_t> tables(32 * k * rows);
    if (rows != 0)
        ec_init_tables(static_cast<int>(k), static_cast<int>(rows),
                       const_cast<std::uint8_t*>(coeff.data()), tables.data());
    return tables;
}

// The library's multiply-accumulate with expanded tables: out[j] = sum_c coeff[j][c] * src[c].
void apply_tables(const std::vector<std::uint8_t>& tables, std::size_t k,
                  std::span<const std::uint8_t* const> src, std::span<std::uint8_t* const> out,
                  std::size_t len) {
    if (out.empty() || len == 0) return;
    ec_encode_data(static_cast<int>(len), static_cast<int>(k), static_cast<int>(out.size()),
                   const_cast<std::uint8_t*>(tables.data()), const_cast<std::uint8_t**>(src.data()),
                   const_cast<std::uint8_t**>(out.data()));
}

void apply(const std::vector<std::uint8_t>& coeff, std::size_t k,
           std::span<const std::uint8_t* const> src, std::span<std::uint8_t* const> out,
           std::size_t len) {
    apply_tables(expand(coeff, k, out.size()), k, src, out, len);
}

}  // namespace

std::optional<ErasureCoder> ErasureCoder::make(std::size_t k, std::size_t n) {
    if (k == 0 || k >= n || n > kMaxShards) return std::nullopt;
    std::vector<std::uint8_t> v(n * k);
    for (std::size_t r = 0; r < n; ++r) {
        std::uint8_t p = 1;
        for (std::size_t c = 0; c < k; ++c) {
            v[r * k + c] = p;
            p = gf256::mul(p, static_cast<std::uint8_t>(r));
        }
    }
    std::vector<std::uint8_t> top(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k * k));
    if (!gf256::invert(top, k)) return std::nullopt;  // distinct points: never singular
    std::vector<std::uint8_t> e(n * k, 0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < k; ++c) {
            std::uint8_t acc = 0;
            for (std::size_t j = 0; j < k; ++j) acc ^= gf256::mul(v[r * k + j], top[j * k + c]);
            e[r * k + c] = acc;
        }
    return ErasureCoder(k, n, std::move(e));
}

ErasureCoder::ErasureCoder(std::size_t k, std::size_t n, std::vector<std::uint8_t> matrix)
    : k_(k), n_(n), matrix_(std::move(matrix)) {
    const std::vector<std::uint8_t> parity(matrix_.begin() + static_cast<std::ptrdiff_t>(k_ * k_),
                                           matrix_.end());
    parity_tables_ = expand(parity, k_, n_ - k_);
}

std::span<const std::uint8_t> ErasureCoder::row(std::size_t r) const noexcept {
    return std::span<const std::uint8_t>(matrix_).subspan(r * k_, k_);
}

std::size_t ErasureCoder::shard_len(std::size_t len) const noexcept {
    return len == 0 ? 1 : (len + k_ - 1) / k_;
}

void ErasureCoder::encode_parity(std::span<const std::uint8_t* const> data,
                                 std::span<std::uint8_t* const> parity, std::size_t len) const {
    apply_tables(parity_tables_, k_, data, parity, len);
}

ShardSet ErasureCoder::encode(std::span<const std::uint8_t> payload) const {
    const std::size_t s = shard_len(payload.size());
    ShardSet shards(n_, s);
    std::uint8_t* data = shards.shard(0).data();
    if (!payload.empty()) std::memcpy(data, payload.data(), payload.size());
    std::memset(data + payload.size(), 0, k_ * s - payload.size());
    std::vector<const std::uint8_t*> in(k_);
    std::vector<std::uint8_t*> parity(n_ - k_);
    for (std::size_t i = 0; i < k_; ++i) in[i] = data + i * s;
    for (std::size_t j = k_; j < n_; ++j) parity[j - k_] = data + j * s;
    encode_parity(in, parity, s);
    return shards;
}

std::optional<std::size_t> ErasureCoder::rebuilt_len(
    std::span<const std::optional<std::vector<std::uint8_t>>> slots) const {
    if (slots.size() != n_) return std::nullopt;
    std::size_t filled = 0, s = 0;
    for (const auto& slot : slots) {
        if (!slot) continue;
        if (filled++ == 0) s = slot->size();
        if (slot->size() != s) return std::nullopt;
    }
    if (filled < k_ || s == 0) return std::nullopt;
    return k_ * s;
}

bool ErasureCoder::rebuild_into(std::span<const std::optional<std::vector<std::uint8_t>>> slots,
                                std::span<std::uint8_t> out) const {
    const auto len = rebuilt_len(slots);
    if (!len || *len != out.size()) return false;
    const std::size_t s = *len / k_;
    // Data shards first: each one present needs no arithmetic.
    std::vector<std::size_t> have, missing;
    for (std::size_t i = 0; i < n_ && have.size() < k_; ++i)
        if (slots[i]) have.push_back(i);
    for (std::size_t i = 0; i < k_; ++i) {
        if (slots[i])
            std::memcpy(out.data() + i * s, slots[i]->data(), s);
        else
            missing.push_back(i);
    }
    if (missing.empty()) return true;
    std::vector<std::uint8_t> sub(k_ * k_);
    for (std::size_t r = 0; r < k_; ++r) std::memcpy(sub.data() + r * k_, row(have[r]).data(), k_);
    if (!gf256::invert(sub, k_)) return false;
    std::vector<std::uint8_t> coeff;
    coeff.reserve(missing.size() * k_);
    std::vector<std::uint8_t*> dst;
    for (std::size_t m : missing) {
        coeff.insert(coeff.end(), sub.begin() + static_cast<std::ptrdiff_t>(m * k_),
                     sub.begin() + static_cast<std::ptrdiff_t>((m + 1) * k_));
        dst.push_back(out.data() + m * s);
    }
    std::vector<const std::uint8_t*> src;
    for (std::size_t i : have) src.push_back(slots[i]->data());
    apply(coeff, k_, src, dst, s);
    return true;
}

std::optional<std::vector<std::uint8_t>> ErasureCoder::rebuild(
    std::span<const std::optional<std::vector<std::uint8_t>>> slots) const {
    const auto len = rebuilt_len(slots);
    if (!len) return std::nullopt;
    std::vector<std::uint8_t> out(*len);
    if (!rebuild_into(slots, out)) return std::nullopt;
    return out;
}

}  // namespace zv::overlay
