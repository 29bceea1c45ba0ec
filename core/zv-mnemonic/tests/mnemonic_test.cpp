#include "core/zv-mnemonic/mnemonic.h"

#include <gtest/gtest.h>
#include <zavrona/mnemonic.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zv-entropy/seed_pool.h"
#include "core/zv-mnemonic/wordlist.h"
#include "tests/support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zv::test::hex;
using zv::test::unhex;
namespace zm = zv::mnemonic;

std::string repeat(const std::string& word, int n, const std::string& sep = " ") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + word;
    return s;
}

const std::string kZero = repeat("abandon", 23) + " art";

int to_entropy(const std::string& text, Bytes* out = nullptr) {
    Bytes e(32, 0xEE);
    const int rc = zv_mnemonic_to_entropy(text.c_str(), e.data());
    if (rc != ZV_OK) {
        EXPECT_EQ(e, Bytes(32, 0xEE)) << text;
    }
    if (out) *out = e;
    return rc;
}

// Public BIP-39 vectors of 256-bit entropy.
TEST(Mnemonic, PublicVectorsBothWays) {
    const std::pair<const char*, std::string> vectors[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", kZero},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
         "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
         "worth useful "
         "legal winner thank year wave sausage worth title"},
        {"8080808080808080808080808080808080808080808080808080808080808080",
         "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
         "doctor acoustic "
         "avoid letter advice cage absurd amount doctor acoustic bless"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         repeat("zoo", 23) + " vote"},
        {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
         "hamster diagram private dutch cause delay private meat slide toddler razor book happy "
         "fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay length"},
        {"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
         "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol "
         "speed nation "
         "flash devote level hobby quick inner drive ghost inside"},
    };
    for (const auto& [entropy_hex, text] : vectors) {
        const Bytes entropy = unhex(entropy_hex);
        std::array<char, zm::kMaxMnemonicLen> buf;
        const std::size_t n =
            zm::words_for(std::span<const std::uint8_t, 32>(entropy.data(), 32), buf);
        EXPECT_EQ(std::string(buf.data(), n), text);
        Bytes back;
        ASSERT_EQ(to_entropy(text, &back), ZV_OK) << text;
        EXPECT_EQ(hex(back), entropy_hex);
    }
}

TEST(Mnemonic, ParsingRules) {
    const std::string tail = " " + repeat("abandon", 22) + " art";
    struct Case {
        std::string text;
        int rc;
    };
    const Case cases[] = {
        {repeat("ABANDON", 23) + " ArT", ZV_OK},
        {repeat("aban", 23) + " art", ZV_OK},  // unique four-letter prefixes
        {repeat("abando", 23) + " art", ZV_OK},
        {"aba" + tail, ZV_ERR_MNEMONIC_WORD},  // three letters are never a prefix
        {"abandonx" + tail, ZV_ERR_MNEMONIC_WORD},
        {"acti" + tail, ZV_ERR_MNEMONIC_CHECKSUM},  // "action": a unique prefix, but not abandon
        {"xyzw" + tail, ZV_ERR_MNEMONIC_WORD},
        {"ab\xC3\xA4ndon" + tail, ZV_ERR_MNEMONIC_WORD},  // not ASCII
        {repeat("abandon", 22) + " art", ZV_ERR_MNEMONIC_WORDS},
        {repeat("abandon", 24) + " art", ZV_ERR_MNEMONIC_WORDS},
        {"", ZV_ERR_MNEMONIC_WORDS},
        {" \t\n ", ZV_ERR_MNEMONIC_WORDS},
        {repeat("abandon", 24), ZV_ERR_MNEMONIC_CHECKSUM},
        {repeat("abandon", 23) + " zoo", ZV_ERR_MNEMONIC_CHECKSUM},
        // The count comes first, then the words, then the checksum.
        {"nonsense " + repeat("abandon", 21) + " art", ZV_ERR_MNEMONIC_WORDS},
        {"nonsense " + repeat("abandon", 23), ZV_ERR_MNEMONIC_WORD},
        {"\xFF" + tail, ZV_ERR_UTF8},
        {"\xC0\xAF" + tail, ZV_ERR_UTF8},      // overlong
        {"\xED\xA0\x80" + tail, ZV_ERR_UTF8},  // a surrogate
        // Separators: any run of the listed white space, leading and trailing ignored.
        {"  \t" + repeat("abandon", 23, "\t\n") + "\r\nart \n", ZV_OK},
        {repeat("abandon", 23, "\xC2\xA0") + "\xE3\x80\x80" + "art", ZV_OK},      // U+00A0, U+3000
        {repeat("abandon", 23, "\xE2\x80\x8A") + "\xE2\x81\x9F" + "art", ZV_OK},  // U+200A, U+205F
        {repeat("abandon", 23, "\xC2\x85") + "\xE1\x9A\x80" + "art", ZV_OK},      // U+0085, U+1680
        {repeat("abandon", 23, "\xE2\x80\x8B") + " art",
         ZV_ERR_MNEMONIC_WORDS},  // U+200B is not white space
    };
    for (const auto& c : cases) {
        Bytes e;
        EXPECT_EQ(to_entropy(c.text, &e), c.rc) << c.text;
        if (c.rc == ZV_OK) {
            EXPECT_EQ(e, Bytes(32, 0)) << c.text;
        }
    }
}

TEST(Mnemonic, AnExactWordWinsOverLongerWordsItPrefixes) {
    const auto& table = zm::word_table();
    int act = -1;
    for (int i = 0; i < 2048; ++i)
        if (table[i] == "act") act = i;
    ASSERT_GE(act, 0);
    Bytes entropy(32, 0);
    entropy[0] = static_cast<std::uint8_t>(act >> 3);
    entropy[1] = static_cast<std::uint8_t>((act & 7) << 5);
    std::array<char, zm::kMaxMnemonicLen> buf;
    const std::string text(
        buf.data(), zm::words_for(std::span<const std::uint8_t, 32>(entropy.data(), 32), buf));
    ASSERT_EQ(text.substr(0, 4), "act ");
    Bytes back;
    ASSERT_EQ(to_entropy(text, &back), ZV_OK);
    EXPECT_EQ(back, entropy);
}

TEST(Mnemonic, FirstBadWordPositionAndWordCount) {
    std::array<std::uint8_t, 32> e;
    auto f = zm::parse(
        repeat("abandon", 5) + " xx " + repeat("abandon", 10) + " yy " + repeat("abandon", 7), e);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, zm::ParseError::UnknownWord);
    EXPECT_EQ(f->detail, 5u);
    f = zm::parse(repeat("abandon", 40), e);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, zm::ParseError::WordCount);
    EXPECT_EQ(f->detail, 40u);
}

TEST(Mnemonic, GeneratedMnemonicsRoundTrip) {
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        char buf[ZV_MNEMONIC_MAX_LEN + 1];
        size_t len = 0;
        ASSERT_EQ(zv_generate_mnemonic(buf, sizeof buf, &len), ZV_OK);
        ASSERT_EQ(std::strlen(buf), len);
        const std::string text(buf, len);
        EXPECT_NE(text, previous);
        previous = text;
        Bytes e;
        ASSERT_EQ(to_entropy(text, &e), ZV_OK);
        std::array<char, zm::kMaxMnemonicLen> again;
        EXPECT_EQ(
            std::string(again.data(),
                        zm::words_for(std::span<const std::uint8_t, 32>(e.data(), 32), again)),
            text);
    }
    // The shortest mnemonic is 24 three-letter words: 95 bytes, which needs 96.
    char small[95];
    size_t len = 7;
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(zv_generate_mnemonic(small, sizeof small, &len), ZV_ERR_BUFFER);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(small[0], 'x');
}

TEST(Mnemonic, GenerationFromSeedPoolDraws) {
    namespace ze = zv::entropy;
    ze::SeedPoolResult zero;
    zero.ok = true;  // an all-zero seed
    struct Case {
        bool ok;
        std::uint64_t kind;
        std::size_t cap;
        int rc;
    };
    const std::size_t len = kZero.size();
    const Case cases[] = {
        {true, 0, len + 1, ZV_OK},
        {true, 0, len, ZV_ERR_BUFFER},  // no room for the NUL
        {false, ze::kOsFailed, 256, ZV_ERR_NO_SEED},
        {false, ze::kRunOfEqualBytes, 256, ZV_ERR_SEED_HEALTH},
        {false, ze::kRepeatedSample, 256, ZV_ERR_SEED_HEALTH},
        {false, ze::kFewLiveSources, 256, ZV_ERR_SEED_HEALTH},
        {false, ze::kSelfTestFailed, 256, ZV_ERR_SEED_HEALTH},
    };
    for (const auto& c : cases) {
        zero.ok = c.ok;
        zero.kind = c.kind;
        std::vector<char> buf(256, 'x');
        size_t out_len = 7;
        EXPECT_EQ(zm::generate_into(zero, buf.data(), c.cap, &out_len), c.rc)
            << c.kind << " " << c.cap;
        if (c.rc == ZV_OK) {
            EXPECT_EQ(std::string(buf.data()), kZero);
            EXPECT_EQ(out_len, len);
        } else {
            EXPECT_EQ(out_len, 7u);
            EXPECT_EQ(buf[0], 'x');
        }
    }
}

TEST(Mnemonic, MasterSeedOfAllZeroEntropy) {
    Bytes seed(64);
    ASSERT_EQ(zv_mnemonic_to_master_seed(kZero.c_str(), seed.data()), ZV_OK);
    EXPECT_EQ(hex(seed),
              "da7ebb83492b86bb9a7a0861483404ab42f5aab4edbfc8487e017b643d5ccc79"
              "d82ad2b144df494ab982803785adfcdc3d0a553d0bde14c0b5683514ef9348cf");
    Bytes untouched(64, 0xEE);
    EXPECT_EQ(zv_mnemonic_to_master_seed(repeat("abandon", 24).c_str(), untouched.data()),
              ZV_ERR_MNEMONIC_CHECKSUM);
    EXPECT_EQ(untouched, Bytes(64, 0xEE));
}

}  // namespace
