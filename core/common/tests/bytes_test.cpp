#include "core/common/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv {
namespace {

TEST(ByteReader, ReadsBothByteOrdersAndRefusesOverreads) {
    const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteReader r(in);
    EXPECT_EQ(r.u16be(), 0x0102);
    EXPECT_EQ(r.u16le(), 0x0403);
    EXPECT_EQ(r.u32be(), 0x05060708u);
    EXPECT_FALSE(r.u16be());       // one byte left
    EXPECT_EQ(r.remaining(), 1u);  // a failed read does not move
    EXPECT_FALSE(r.take(2));
    EXPECT_EQ(r.u8(), 9);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.u8());

    ByteReader q(in);
    EXPECT_EQ(q.u64le(), 0x0807060504030201ull);
    ByteReader z(in);
    EXPECT_EQ(z.u64be(), 0x0102030405060708ull);
    EXPECT_FALSE(z.take(SIZE_MAX));
}

TEST(ByteWriter, WritesExactlyAndDiesPastTheEnd) {
    std::vector<std::uint8_t> out(7);
    ByteWriter w(out);
    w.u8(0xaa);
    w.u16be(0x0102);
    w.u32le(0x06050403);
    EXPECT_TRUE(w.full());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xaa, 1, 2, 3, 4, 5, 6}));
    EXPECT_DEATH(w.u8(0), "byte writer overflow");
}

TEST(LabelledBytes, LabelZeroThenPartsAndExactLength) {
    const std::vector<std::uint8_t> a = {1, 2}, b = {3};
    const auto ad = labelled_bytes<6>(Label("ab"), {a, b});
    EXPECT_EQ(std::vector<std::uint8_t>(ad.begin(), ad.end()),
              (std::vector<std::uint8_t>{'a', 'b', 0, 1, 2, 3}));
    EXPECT_EQ(Label("ab").labelled_size(3), 6u);
    EXPECT_DEATH((void)labelled_bytes<7>(Label("ab"), {a, b}), "shorter than their buffer");
    EXPECT_DEATH((void)labelled_bytes<5>(Label("ab"), {a, b}), "byte writer overflow");
}

TEST(ByteReaderDeath, AShortReadTakenAsCheckedEndsTheProcess) {
    const std::vector<std::uint8_t> in = {1, 2, 3};
    ByteReader r(in);
    EXPECT_EQ(must(r.u16le()), 0x0201);
    EXPECT_DEATH((void)must(r.u16le()), "came back short");
    EXPECT_DEATH(must(r.skip(2)), "came back short");
}

}  // namespace
}  // namespace zv
