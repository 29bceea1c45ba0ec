#include "core/zv-messenger-e2e/safety.h"

#include <gtest/gtest.h>
#include <zavrona/e2e.h>

#include <string>

#include "core/common/crypto.h"
#include "tests/support/hex.h"

namespace zv::e2e {
namespace {

using zv::test::bytes_of;
using zv::test::cat;
using zv::test::hex;
using Bytes = std::vector<std::uint8_t>;

std::string party_code_of(const Bytes& id) {
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(zv_e2e_party_code(id.data(), &out, &len), ZV_OK);
    std::string s(reinterpret_cast<char*>(out), len);
    zv_e2e_free(out, len);
    return s;
}

std::string safety_number_of(const Bytes& a, const Bytes& b) {
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(zv_e2e_safety_number(a.data(), b.data(), &out, &len), ZV_OK);
    std::string s(reinterpret_cast<char*>(out), len);
    zv_e2e_free(out, len);
    return s;
}

TEST(SafetyNumber, GroupsAreFiveDigitsWithLeadingZeros) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00000"},     {9999, "09999"},   {10000, "10000"},
        {99999, "99999"}, {100000, "00000"}, {(std::uint64_t{1} << 40) - 1, "27775"},
    };
    for (const auto& [value, digits] : cases) {
        char out[5];
        format_group(value, out);
        EXPECT_EQ(std::string(out, 5), digits) << value;
    }
}

TEST(SafetyNumber, PartyCodeIsTheRepeatedDigest) {
    const Bytes id(32, 0xab);
    // The definition written out: label, zero byte, value; then 5199 more rounds.
    Digest d = sha256(cat({bytes_of("zv-safety"), Bytes{0}, id}));
    for (int i = 1; i < 5200; ++i) d = sha256(d);
    std::string expected;
    for (int g = 0; g < 6; ++g) {
        std::uint64_t x = 0;
        for (int i = 0; i < 5; ++i) x = x << 8 | d[5 * g + i];
        const std::string group = std::to_string(x % 100000);
        expected += std::string(5 - group.size(), '0') + group;
    }
    EXPECT_EQ(party_code_of(id), expected);
}

TEST(SafetyNumber, KnownAnswer) {
    EXPECT_EQ(party_code_of(Bytes(32, 0)), "174697101174045621286983267694");
}

TEST(SafetyNumber, SymmetricWithTheSmallerCodeFirst) {
    Bytes a(32, 0x10), b(32, 0x10);
    b[31] = 0x11;  // differs only in the last byte
    const std::string ab = safety_number_of(a, b), ba = safety_number_of(b, a);
    ASSERT_EQ(ab.size(), 60u);
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab, party_code_of(a) + party_code_of(b));
    Bytes big(32, 0);
    big[0] = 0xff;
    Bytes small(32, 0xfe);  // the first byte decides
    EXPECT_EQ(safety_number_of(big, small), party_code_of(small) + party_code_of(big));
    EXPECT_EQ(safety_number_of(a, a), party_code_of(a) + party_code_of(a));
    for (char ch : ab) EXPECT_TRUE(ch >= '0' && ch <= '9');
}

TEST(CallKeys, FrameKeyIsDerivedFromTheCallKey) {
    const Bytes secret =
        zv::test::unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::uint8_t out[64];
    ASSERT_EQ(zv_e2e_call_key(secret.data(), out), ZV_OK);
    const auto call = *hkdf_sha256(ByteView(), secret, bytes_of("zv-call"), 32);
    const auto frame = *hkdf_sha256(ByteView(), call.span(), bytes_of("zv-call-sframe"), 32);
    EXPECT_TRUE(std::equal(call.data(), call.data() + 32, out));
    EXPECT_TRUE(std::equal(frame.data(), frame.data() + 32, out + 32));
    const auto from_secret = *hkdf_sha256(ByteView(), secret, bytes_of("zv-call-sframe"), 32);
    EXPECT_FALSE(std::equal(from_secret.data(), from_secret.data() + 32, out + 32));
    EXPECT_EQ(hex(Bytes(out, out + 64)),
              "f67d4f58a988e7324d816b69e5c7d0d907bb9d08a4740dd3508a029038a9b934"
              "ad18ceafa04ef3a3b772881fa2e6ff9633a546400eefb29910968e331b0dd7ef");

    Bytes other = secret;
    other[0] ^= 1;
    std::uint8_t out2[64];
    ASSERT_EQ(zv_e2e_call_key(other.data(), out2), ZV_OK);
    EXPECT_FALSE(std::equal(out, out + 32, out2));
    EXPECT_FALSE(std::equal(out + 32, out + 64, out2 + 32));
}

}  // namespace
}  // namespace zv::e2e
