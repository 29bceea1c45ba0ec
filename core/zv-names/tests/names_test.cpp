#include <gtest/gtest.h>
#include <zavrona/names.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/zv-names/names_constants.h"
#include "tests/support/hex.h"

namespace {

using zv::test::hex;
using zv::test::unhex;

// Known answers from make_name_vectors.py (hashlib/hmac), printed beside it.

struct NormCase {
    const char* typed;
    int32_t rc;
    const char* form;
};

TEST(NameNormalize, Table) {
    const NormCase cases[] = {
        {"Alice", ZV_OK, "alice"},
        {"@bob_99", ZV_OK, "bob_99"},
        {"\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBC\xA9\xEF\xBC\xA3\xEF\xBC\xA5", ZV_OK,
         "alice"},  // full-width ALICE
        {"\xEF\xBC\xA0"
         "carol",
         ZV_OK, "carol"},                       // full-width "@" folds to "@", then dropped
        {"\xEF\xAC\x81nley", ZV_OK, "finley"},  // U+FB01 ligature fi
        {"Stra\xC3\x9F"
         "e",
         ZV_OK, "strasse"},  // sharp s folds fully to "ss"
        {"\xE2\x84\xAA"
         "elvin",
         ZV_OK, "kelvin"},  // U+212A Kelvin sign
        {"\xE2\x85\xAB"
         "abc",
         ZV_OK, "xiiabc"},  // U+216B roman twelve
        {"a_b-c1", ZV_OK, "a_b-c1"},
        {"abcd", ZV_OK, "abcd"},
        {"a234567890123456789012345678901b", ZV_OK, "a234567890123456789012345678901b"},  // 32
        {"@abcd", ZV_OK, "abcd"},
        {"abc", ZV_ERR_NAME_FORM, nullptr},
        {"a2345678901234567890123456789012b", ZV_ERR_NAME_FORM, nullptr},  // 33
        {"@abc", ZV_ERR_NAME_FORM, nullptr},
        {"", ZV_ERR_NAME_FORM, nullptr},
        {"@", ZV_ERR_NAME_FORM, nullptr},
        {"@@alice", ZV_ERR_NAME_FORM, nullptr},
        {"9lives", ZV_ERR_NAME_FORM, nullptr},
        {"_alice", ZV_ERR_NAME_FORM, nullptr},
        {"carol-", ZV_ERR_NAME_FORM, nullptr},
        {"carol_", ZV_ERR_NAME_FORM, nullptr},
        {"da--ve", ZV_ERR_NAME_FORM, nullptr},
        {"da__ve", ZV_ERR_NAME_FORM, nullptr},
        {"e_-fg", ZV_ERR_NAME_FORM, nullptr},
        {"e-_fg", ZV_ERR_NAME_FORM, nullptr},
        {"zo\xC3\xAB", ZV_ERR_NAME_FORM, nullptr},    // e with diaeresis survives folding
        {"zoe\xCC\x88x", ZV_ERR_NAME_FORM, nullptr},  // combining diaeresis composes to it
        {"ali\xC2\xAD"
         "ce",
         ZV_ERR_NAME_FORM, nullptr},  // soft hyphen is refused, not dropped
        {"ali\xE2\x80\x8B"
         "ce",
         ZV_ERR_NAME_FORM, nullptr},                     // zero-width space likewise
        {"\xC4\xB0stanbul", ZV_ERR_NAME_FORM, nullptr},  // dotted capital I folds to i + U+0307
        {"ali ce", ZV_ERR_NAME_FORM, nullptr},
        {" alice", ZV_ERR_NAME_FORM, nullptr},
        {"ali.ce", ZV_ERR_NAME_FORM, nullptr},
        {"ali\xFF"
         "ce",
         ZV_ERR_UTF8, nullptr},
        {"\xC0\xAF"
         "abcd",
         ZV_ERR_UTF8, nullptr},  // overlong "/"
        {"\xED\xA0\x80"
         "abcd",
         ZV_ERR_UTF8, nullptr},  // a surrogate
    };
    for (const auto& c : cases) {
        uint8_t dst[64];
        std::memset(dst, 0xEE, sizeof dst);
        uint64_t len = 999;
        EXPECT_EQ(zv_name_normalize(c.typed, dst, sizeof dst, &len), c.rc)
            << hex(std::string(c.typed));
        if (c.form != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), len), c.form);
        } else {
            EXPECT_EQ(len, 999u);
            EXPECT_EQ(dst[0], 0xEE);
        }
    }
}

TEST(NameNormalize, BufferBounds) {
    uint8_t dst[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint64_t len = 0;
    EXPECT_EQ(zv_name_normalize("Alice", dst, 4, &len), ZV_ERR_NAME_BUFFER);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_EQ(zv_name_normalize("Alice", dst, 5, &len), ZV_OK);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 5), "alice");
    EXPECT_EQ(dst[5], 0xEE);  // no NUL
}

TEST(NameSlot, KnownAnswerAndNormalFormOnly) {
    uint8_t dst[32] = {};
    ASSERT_EQ(zv_name_slot("alice", dst), ZV_OK);
    EXPECT_EQ(hex(dst), "5e039e98852e53bb29d81380e3dda0c2bb971cc4189b774051bbdccc7e0067f0");
    uint8_t untouched[32] = {};
    for (const char* n : {"Alice", "@alice", "abc", "\xEF\xBD\x81lice"})
        EXPECT_EQ(zv_name_slot(n, untouched), ZV_ERR_NAME_FORM) << n;
    EXPECT_EQ(zv_name_slot("al\xFFice", untouched), ZV_ERR_UTF8);
    EXPECT_EQ(hex(untouched), std::string(64, '0'));
}

TEST(NameBucket, Table) {
    const uint8_t slot[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    const uint64_t head = 0xF0E1D2C3B4A59687ull;
    const struct {
        uint64_t entries, bucket;
    } cases[] = {
        {0, 0},
        {255, 0},
        {256, 0},
        {511, 0},
        {512, 1},  // top bit
        {1023, 1},
        {1024, 3},                        // top 2 bits of 0xF0
        {uint64_t{1} << 40, 0xF0E1D2C3},  // top 32 bits
        {UINT64_MAX, head >> 9},          // k = 55
    };
    for (const auto& c : cases) {
        uint64_t b = 12345;
        ASSERT_EQ(zv_name_bucket(slot, c.entries, &b), ZV_OK);
        EXPECT_EQ(b, c.bucket) << c.entries;
    }
}

TEST(NameChain, LinksVerifyForwardNotBackward) {
    std::array<uint8_t, 32> seed;
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> chain(ZV_NAME_CHAIN_LEN + 1, 0xEE);
    EXPECT_EQ(zv_name_chain(seed.data(), chain.data(), ZV_NAME_CHAIN_LEN - 1), ZV_ERR_NAME_BUFFER);
    EXPECT_EQ(chain[0], 0xEE);
    ASSERT_EQ(zv_name_chain(seed.data(), chain.data(), ZV_NAME_CHAIN_LEN), ZV_OK);
    EXPECT_EQ(chain[ZV_NAME_CHAIN_LEN], 0xEE);
    EXPECT_EQ(hex(std::vector<uint8_t>(chain.begin(), chain.begin() + 32)),
              "4df098d0fe401d7d068329b887526915b92c0f129e0587cd389534d03d2ab23b");
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), chain.begin() + 128 * 32));
    for (int k = 0; k < 128; ++k) {
        const uint8_t* link = chain.data() + 32 * k;
        EXPECT_EQ(zv_name_verify_link(link, link + 32), 1) << k;
        EXPECT_EQ(zv_name_verify_link(link + 32, link), 0) << k;
    }
}

TEST(NameChain, SeedMayLieInsideTheOutput) {
    std::vector<uint8_t> chain(ZV_NAME_CHAIN_LEN), again(ZV_NAME_CHAIN_LEN);
    std::array<uint8_t, 32> seed{};
    seed[0] = 9;
    ASSERT_EQ(zv_name_chain(seed.data(), chain.data(), chain.size()), ZV_OK);
    std::copy(seed.begin(), seed.end(), again.begin());
    ASSERT_EQ(zv_name_chain(again.data(), again.data(), again.size()), ZV_OK);
    EXPECT_EQ(chain, again);
}

TEST(NameDigests, KnownAnswers) {
    const std::vector<uint8_t> a1(32, 1), a2(32, 2), a3(32, 3), zero(32, 0);
    uint8_t d[32];
    ASSERT_EQ(zv_name_commit(a1.data(), a2.data(), a3.data(), d), ZV_OK);
    EXPECT_EQ(hex(d), "aeeee312e5438bcf149f7e1d1cc77da5f03927548f7f05f6cfb2ab008f98d7e4");

    const uint8_t x[] = {'x'}, y[] = {'y', 'y'};
    EXPECT_EQ(zv_name_puzzle(zero.data(), x, 1, y, 2, d), 0);
    EXPECT_EQ(hex(d), "8de6d9df2e651a8060e2e396bf452108209ff0e0c2291f20f76e0df131b306e8");

    const uint8_t ab[] = {'a', 'b'}, c[] = {'c'}, bc[] = {'b', 'c'}, z[] = {'z'};
    uint8_t d2[32];
    ASSERT_EQ(zv_name_first_secret(ab, 2, c, 1, z, 1, d), ZV_OK);
    ASSERT_EQ(zv_name_first_secret(ab, 1, bc, 2, z, 1, d2), ZV_OK);
    EXPECT_EQ(hex(d), "dad4786d00ab9782b957dd0aa1cd2666cb3f11f311843a95ae43b92d69f84c65");
    EXPECT_EQ(hex(d), hex(d2));

    uint8_t tag[16];
    ASSERT_EQ(zv_name_first_tag(ab, 0, 1, tag), ZV_OK);
    EXPECT_EQ(hex(tag), "c13642d589f18f9697e33fa5f1c7945f");
}

TEST(NamePuzzle, VerdictFollowsTheFirstTwentyBits) {
    const std::vector<uint8_t> a(32, 0xA5);
    const uint8_t y[] = {'!'};
    const struct {
        uint64_t x;
        int32_t verdict;
        const char* digest;
    } cases[] = {
        {328921, 1, "00000aae9769636a6aefb0c4fc502cbc11ccecbf35d162b93a299cdecb64388d"},
        {35368, 0,
         "0000b9610ca534928322d9b4c8ec4f74f5433278adc84db1a61bff5d69cddbf6"},  // 16 bits only
    };
    for (const auto& c : cases) {
        uint8_t x[8];
        for (int i = 0; i < 8; ++i) x[i] = static_cast<uint8_t>(c.x >> (8 * i));
        uint8_t d[32];
        EXPECT_EQ(zv_name_puzzle(a.data(), x, 8, y, 1, d), c.verdict);
        EXPECT_EQ(hex(d), c.digest);
    }
}

TEST(NameKeys, HkdfExpandKnownAnswers) {
    const std::vector<uint8_t> x(32, 0x11), prk5(5, 7), prk80(80, 9);
    uint8_t own[32], contact[64];
    ASSERT_EQ(zv_name_own(prk5.data(), prk5.size(), x.data(), own), ZV_OK);
    EXPECT_EQ(hex(own), "2f056b89f50207b5077ece625f5a18919e7a65cd6c94738494021cf3c5d42f25");
    ASSERT_EQ(zv_name_own(prk5.data(), 0, x.data(), own), ZV_OK);
    EXPECT_EQ(hex(own), "255f2137491c5eddda2de18a89baaf0b90c7d5897c98a613b1a1f6b9f00fbfb7");
    ASSERT_EQ(zv_name_contact_seed(prk80.data(), prk80.size(), x.data(), contact), ZV_OK);
    EXPECT_EQ(hex(contact),
              "db6b6ed995d3e880a6d010ff0dd344c5473dc536d5df637463d10806e721b839"
              "17ab5a42cad71e41cf436ed8b53a426fa43c3d90fd01193e4b8559ca35a3a1e0");
}

TEST(NameKeys, RequestKeyTakesTheNameAsTyped) {
    const std::vector<uint8_t> s(32, 5);
    const uint8_t data[] = {1, 2};
    uint8_t typed[32], lower[32];
    ASSERT_EQ(zv_name_req_key("Alice", data, sizeof data, s.data(), typed), ZV_OK);
    EXPECT_EQ(hex(typed), "95f375ccc0f3cd2cd11bda42d92a7ae08e127ce2a79d45cbb5779315a7137c5a");
    ASSERT_EQ(zv_name_req_key("alice", data, sizeof data, s.data(), lower), ZV_OK);
    EXPECT_NE(hex(typed), hex(lower));
    EXPECT_EQ(zv_name_req_key("al\xFF", data, 0, s.data(), lower), ZV_ERR_UTF8);
}

TEST(NameConstants, ChainLabelIsPinned) {
    EXPECT_EQ(zv::names::kNameChainLabel.text(), "zv-name-chain");
    EXPECT_EQ(zv::names::kNameChainLabel.size(), 13u);
}

}  // namespace
