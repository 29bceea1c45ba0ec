#include "core/zv-overlay/erasure.h"

#include <gtest/gtest.h>

#include <random>

namespace zv::overlay {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::optional<Bytes>> slots_of(const ShardSet& shards) {
    std::vector<std::optional<Bytes>> out;
    for (std::size_t i = 0; i < shards.count(); ++i)
        out.emplace_back(Bytes(shards.shard(i).begin(), shards.shard(i).end()));
    return out;
}

TEST(Erasure, ParityRowsMatchIndependentKnownAnswers) {
    struct Case {
        std::size_t n, k;
        std::vector<Bytes> parity_rows;
    } cases[] = {
        {3, 2, {{3, 2}}},
        {4, 2, {{3, 2}, {2, 3}}},
        {6, 4, {{0x1b, 0x1c, 0x12, 0x14}, {0x1c, 0x1b, 0x14, 0x12}}},
    };
    for (const auto& c : cases) {
        auto coder = ErasureCoder::make(c.k, c.n);
        ASSERT_TRUE(coder);
        for (std::size_t r = 0; r < c.k; ++r)
            for (std::size_t j = 0; j < c.k; ++j) EXPECT_EQ(coder->row(r)[j], r == j ? 1 : 0);
        for (std::size_t j = 0; j < c.parity_rows.size(); ++j) {
            const auto row = coder->row(c.k + j);
            EXPECT_EQ(Bytes(row.begin(), row.end()), c.parity_rows[j])
                << c.n << "," << c.k << " row " << j;
        }
    }
}

TEST(Erasure, FiveBytePayloadOverThreeShards) {
    auto coder = ErasureCoder::make(2, 3);
    const std::string text = "abcde";
    const auto shards =
        coder->encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const auto all = slots_of(shards);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(all[1], (Bytes{'d', 'e', 0}));
    EXPECT_EQ(all[2], (Bytes{0x6b, 0x6c, 0xa5}));
    const Bytes joined{'a', 'b', 'c', 'd', 'e', 0};
    for (std::size_t lost = 0; lost < 3; ++lost) {
        auto slots = all;
        slots[lost].reset();
        EXPECT_EQ(coder->rebuild(slots), joined) << lost;
    }
}

TEST(Erasure, ShapesAndRefusals) {
    EXPECT_FALSE(ErasureCoder::make(0, 3));
    EXPECT_FALSE(ErasureCoder::make(3, 3));
    EXPECT_FALSE(ErasureCoder::make(2, 257));
    EXPECT_TRUE(ErasureCoder::make(255, 256));
    auto coder = ErasureCoder::make(3, 5);
    EXPECT_EQ(coder->shard_len(0), 1u);
    auto slots = slots_of(coder->encode({}));
    for (const auto& s : slots) EXPECT_EQ(s, Bytes{0});
    slots[0].reset();
    slots[4].reset();
    EXPECT_EQ(coder->rebuild(slots), (Bytes{0, 0, 0}));
    // Too few slots, slots of two lengths, the wrong slot count.
    slots[1].reset();
    EXPECT_FALSE(coder->rebuild(slots));
    slots[1] = Bytes{0, 0};
    EXPECT_FALSE(coder->rebuild(slots));
    slots.pop_back();
    EXPECT_FALSE(coder->rebuild(slots));
}

TEST(Erasure, AnyKOfNRebuildTheData) {
    std::mt19937 rng(7);
    for (auto [k, n, len] : {std::tuple{4u, 6u, 1000u},
                             {8u, 12u, 65536u},
                             {1u, 2u, 33u},
                             {10u, 30u, 77u},
                             {200u, 256u, 4096u}}) {
        auto coder = ErasureCoder::make(k, n);
        ASSERT_TRUE(coder);
        Bytes payload(len);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        const auto shards = slots_of(coder->encode(payload));
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::size_t> idx(n);
            for (std::size_t i = 0; i < n; ++i) idx[i] = i;
            std::shuffle(idx.begin(), idx.end(), rng);
            std::vector<std::optional<Bytes>> slots(n);
            for (std::size_t i = 0; i < k; ++i) slots[idx[i]] = shards[idx[i]];
            const auto got = coder->rebuild(slots);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->size(), k * coder->shard_len(len));
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got->begin())) << k << "/" << n;
            EXPECT_TRUE(std::all_of(got->begin() + len, got->end(), [](auto b) { return b == 0; }));
        }
    }
}

TEST(Erasure, FieldArithmetic) {
    EXPECT_EQ(gf256::mul(2, 0x80), 0x1d);
    for (unsigned a = 1; a < 256; ++a)
        EXPECT_EQ(gf256::mul(static_cast<std::uint8_t>(a), gf256::inv(a)), 1);
    std::vector<std::uint8_t> singular{1, 2, 1, 2};
    EXPECT_FALSE(gf256::invert(singular, 2));
}

}  // namespace
}  // namespace zv::overlay
