#include "core/zv-wake/wake.h"

#include <gtest/gtest.h>
#include <zavrona/wake.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

TEST(WakeRecords, HandleLayoutAndExactLength) {
    std::array<uint8_t, 16> id;
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
    std::array<uint8_t, 24> out{};
    ASSERT_EQ(zv_wake_handle_encode(id.data(), 0x0102030405060708ull, out.data()), 1);
    EXPECT_EQ(0, std::memcmp(out.data(), id.data(), 16));
    const std::array<uint8_t, 8> le{8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(out.data() + 16, le.data(), 8));

    std::vector<uint8_t> longer(out.begin(), out.end());
    longer.push_back(0);
    for (size_t len : {size_t{0}, size_t{23}, size_t{25}, size_t{40}}) {
        std::array<uint8_t, 16> got;
        got.fill(0x55);
        uint64_t n = 77;
        EXPECT_EQ(zv_wake_handle_decode(longer.data(), len, got.data(), &n), 0) << len;
        EXPECT_EQ(n, 77u);
        EXPECT_EQ(got[0], 0x55);
    }
    std::array<uint8_t, 16> got{};
    uint64_t n = 0;
    ASSERT_EQ(zv_wake_handle_decode(out.data(), 24, got.data(), &n), 1);
    EXPECT_EQ(got, id);
    EXPECT_EQ(n, 0x0102030405060708ull);
}

TEST(WakeRecords, InlineRoundTripAndLengths) {
    std::array<uint8_t, 32> key;
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7);
    std::array<uint8_t, 40> out{};
    ASSERT_EQ(zv_wake_inline_encode(key.data(), UINT64_MAX - 1, out.data()), 1);
    std::array<uint8_t, 32> back{};
    uint64_t n = 0;
    ASSERT_EQ(zv_wake_inline_decode(out.data(), 40, back.data(), &n), 1);
    EXPECT_EQ(back, key);
    EXPECT_EQ(n, UINT64_MAX - 1);
    EXPECT_EQ(zv_wake_inline_decode(out.data(), 39, back.data(), &n), 0);
    EXPECT_EQ(zv_wake_inline_decode(out.data(), 24, back.data(), &n), 0);
}

TEST(WakeRecords, NullPointersFail) {
    std::array<uint8_t, 40> buf{};
    uint64_t n = 0;
    EXPECT_EQ(zv_wake_handle_encode(nullptr, 1, buf.data()), 0);
    EXPECT_EQ(zv_wake_handle_encode(buf.data(), 1, nullptr), 0);
    EXPECT_EQ(zv_wake_handle_decode(nullptr, 24, buf.data(), &n), 0);
    EXPECT_EQ(zv_wake_handle_decode(buf.data(), 24, nullptr, &n), 0);
    EXPECT_EQ(zv_wake_handle_decode(buf.data(), 24, buf.data(), nullptr), 0);
    EXPECT_EQ(zv_wake_inline_encode(nullptr, 1, buf.data()), 0);
    EXPECT_EQ(zv_wake_inline_encode(buf.data(), 1, nullptr), 0);
    EXPECT_EQ(zv_wake_inline_decode(nullptr, 40, buf.data(), &n), 0);
    EXPECT_EQ(zv_wake_inline_decode(buf.data(), 40, nullptr, &n), 0);
    EXPECT_EQ(zv_wake_inline_decode(buf.data(), 40, buf.data(), nullptr), 0);
    EXPECT_EQ(zv_wake_register(nullptr, buf.data(), buf.data()), 0);
    EXPECT_EQ(zv_wake_handle_of(nullptr, buf.data(), buf.data()), 0);
    zv_wake_registry_free(nullptr);
}

TEST(WakeRegistry, SameKeySameIdAndLookupOnlyAfterRegister) {
    WakeRegistry* r = zv_wake_registry_new();
    ASSERT_NE(r, nullptr);
    std::array<uint8_t, 32> k1{}, k2{};
    k2[31] = 1;
    std::array<uint8_t, 16> a{}, b{}, c{}, d{};
    EXPECT_EQ(zv_wake_handle_of(r, k1.data(), a.data()), 0);
    ASSERT_EQ(zv_wake_register(r, k1.data(), a.data()), 1);
    ASSERT_EQ(zv_wake_register(r, k1.data(), b.data()), 1);
    EXPECT_EQ(a, b);
    ASSERT_EQ(zv_wake_handle_of(r, k1.data(), c.data()), 1);
    EXPECT_EQ(a, c);
    ASSERT_EQ(zv_wake_register(r, k2.data(), d.data()), 1);
    EXPECT_NE(a, d);
    EXPECT_EQ(zv_wake_register(r, k1.data(), nullptr), 0);
    zv_wake_registry_free(r);
}

TEST(WakeRegistry, CollidingDrawsRetryAndFailedDrawLeavesItUnchanged) {
    // The draw yields the same id twice, then a new one, then fails.
    int calls = 0;
    zv::wake::Registry r([&](std::span<std::uint8_t> out) {
        ++calls;
        if (calls == 4) return false;
        std::fill(out.begin(), out.end(), calls <= 2 ? 0x11 : 0x22);
        return true;
    });
    zv::wake::Key k1{}, k2{}, k3{};
    k2[0] = 2;
    k3[0] = 3;
    auto id1 = r.register_key(k1);
    ASSERT_TRUE(id1);
    EXPECT_EQ((*id1)[0], 0x11);
    auto id2 = r.register_key(k2);
    ASSERT_TRUE(id2);
    EXPECT_EQ((*id2)[0], 0x22);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(r.register_key(k3));
    EXPECT_EQ(r.size(), 2u);
    EXPECT_FALSE(r.handle_of(k3));
}

TEST(WakeRung, Ladder) {
    struct Case {
        int a, b, c, rung;
    } cases[] = {{0, 0, 0, 4}, {0, 5, 1, 2}, {7, 0, 0, 1}, {0, 0, -1, 3}, {1, 1, 1, 1}};
    for (const auto& k : cases) EXPECT_EQ(zv_wake_select_rung(k.a, k.b, k.c), k.rung);
}

}  // namespace
