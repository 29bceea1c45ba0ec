// Values from fixtures/hmac_drbg_values.py (an independent Python HMAC_DRBG),
// as printed in fixtures/hmac_drbg_values.txt.
#include "core/zv-entropy/hmac_drbg.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/common/crypto.h"
#include "tests/support/hex.h"

namespace {

using zv::test::hex;

std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(HmacDrbg, MatchesAnIndependentImplementation) {
    const auto seed = counting(0, 32), a1 = counting(0xA0, 24), a2 = counting(0x10, 24);
    zv::HmacDrbg d;
    d.instantiate(seed);
    EXPECT_EQ(hex(d.key()), "7f7a4759758d1d812062060d070f14ac6f8e0cf6080c946dac56630abf84900f");
    EXPECT_EQ(hex(d.value()), "b4167004536bd5764ff7b223b768394de3408074a14d0e6c9943d06ed1598c9a");
    std::vector<std::uint8_t> out(33);
    d.generate(out, a1);
    EXPECT_EQ(hex(out), "ef389b02012db54c2682a8ed099d9696ed4e3b9d22b38ef8dbe85f93075e02c4bf");
    out.resize(12);
    d.generate(out, a2);
    EXPECT_EQ(hex(out), "6918144cb475dccdda07be16");
    d.update(std::vector<std::uint8_t>(32, 0x5A));
    EXPECT_EQ(hex(d.key()), "a3b82f01f351066a53cbcb35e9d7dc15f0462733176b08e1dd307a4a6b30144c");
    out.resize(1024);
    d.generate(out, a1);
    EXPECT_EQ(hex(zv::sha256(out)),
              "8e616dcae3c860059c174c61d16b5bf0b50ef3893910eeca5d24763f5d4dc3b3");
    EXPECT_EQ(hex(d.value()), "ef8233cb1bb97e8132b7d23eb1fee1f0962656de1b03f00c0f69cd4b55f6c58b");
}

}  // namespace
