#include "shared/letters/letter_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "platform/text/text.h"
#include "tests/support/hex.h"

namespace {

using namespace zv::letters;
using zv::test::bytes_of;
using zv::test::hex;
using zv::test::unhex;

// Printed by make_letter_vectors.py (kept beside this file with its output).
Bytes secret() {
    Bytes s(32);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
    return s;
}
Bytes author_key() {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
}

TEST(LetterKeys, KnownAnswers) {
    const Bytes s = secret();
    EXPECT_EQ(hex(convRoot(s).bytes),
              "25e7d291849f019a24d014dd17ebd6c8f5334c022195dfdb109b922108281f24");
    RatchetMemo memo;
    const struct {
        std::int64_t day;
        const char* key;
    } ratchet[] = {
        {20754, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        {20755, "1acf62891daca799e4e2e33fe1e4ed06e6f57416e40784deed6d94b025296cf5"},
        {20756, "542ba96a8bd7cd21f7352b832794b9f0a0a7aac9b67928b7377c18a56515f1aa"},
        {57354, "d756e2dcda19a9df0f497ddd2df6d89aca14dc2694b85b02fc9bcebf5048e2ba"},
        {90000, "d756e2dcda19a9df0f497ddd2df6d89aca14dc2694b85b02fc9bcebf5048e2ba"},
    };
    for (const auto& r : ratchet) {
        EXPECT_EQ(hex(pipeRatchet(memo, s, r.day)), r.key) << r.day;
        RatchetMemo fresh;
        EXPECT_EQ(hex(pipeRatchet(fresh, s, r.day)), r.key) << r.day;
    }
    // Before the cut-over the secret comes back whole, whatever its length.
    const Bytes short_secret = bytes_of("short");
    EXPECT_EQ(pipeRatchet(memo, short_secret, 20754),
              SecretBytes(short_secret.begin(), short_secret.end()));
    EXPECT_EQ(hex(pipeRatchet(memo, bytes_of("short"), 20755)),
              "3ad693fb6081c62cb0d4c98d961681d7ca836e557fc7284ca1f04a71955372a8");

    const SecretBytes dk = pipeRatchet(memo, s, 20755);
    const std::string conv = wakeConvTag(dk, 20755);
    EXPECT_EQ(conv, "f7ad99498adacf4b1d8701531a33fe078d8f404961d5aaa8ba414f14ce223188");
    EXPECT_EQ(labelledDayTag(dk, 20755, "zv-wake-conv"), conv);
    EXPECT_EQ(rendezvousWakeTag(bytes_of("rdv-id"), 20755),
              "344d486311cfe57641ab03be1fa062e68da9541488b83a7dd61ebd62f494a44d");
    EXPECT_EQ(wakeSubTag(conv, "alice-addr"),
              "3a1e08e96262067a2482a1735537f092a01dc285245f4a000bc49bdf0e8d3a46");
    EXPECT_EQ(hex(pipeKey(dk, 20755 * 1440 + 7).bytes),
              "627c34f6bc77d28abf3a768e33150de4dd8fd24fb662c5614c93b90d7cbfe03c");
    EXPECT_EQ(hex(pipeKey(pipeRatchet(memo, s, 20754), 20754 * 1440).bytes),
              "0ccccf66151953e8962fd8966aadf9b045fa004e2e773a3aaf774196a99c83d0");
}

TEST(LetterKeys, RatchetMemoAnswersEarlierDaysAndStaysBounded) {
    const Bytes s = secret();
    RatchetMemo memo;
    auto fresh = [&](std::int64_t day) {
        RatchetMemo m;
        return pipeRatchet(m, s, day);
    };
    const SecretBytes later = pipeRatchet(memo, s, 20760);
    EXPECT_EQ(pipeRatchet(memo, s, 20758), fresh(20758));
    EXPECT_NE(fresh(20758), later);
    EXPECT_EQ(pipeRatchet(memo, s, 20760), later);
    // A day before the cut-over neither reads nor fills the memo.
    RatchetMemo empty;
    pipeRatchet(empty, s, 20000);
    EXPECT_EQ(empty.size(), 0u);

    for (std::uint32_t i = 0; i < 300; ++i) {
        const Bytes other = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        pipeRatchet(memo, other, 20756);
        EXPECT_LE(memo.size(), kRatchetMemoLimit);
    }
    EXPECT_EQ(pipeRatchet(memo, s, 20760), later);
}

TEST(LetterKeys, RatchetMemoFromEightThreads) {
    std::vector<Bytes> secrets;
    for (std::uint8_t i = 0; i < 4; ++i) secrets.push_back(Bytes(20 + i, i));
    const std::vector<std::int64_t> days = {20754, 20755, 20756, 20800, 20790,
                                            21000, 20999, 57354, 90000, 20757};
    std::map<std::pair<std::size_t, std::int64_t>, SecretBytes> expected;
    for (std::size_t si = 0; si < secrets.size(); ++si)
        for (auto d : days) {
            RatchetMemo m;
            expected[{si, d}] = pipeRatchet(m, secrets[si], d);
        }
    RatchetMemo memo;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 100; ++i) {
                const std::size_t si = rng() % secrets.size();
                const std::int64_t d = days[rng() % days.size()];
                if (pipeRatchet(memo, secrets[si], d) != expected[{si, d}]) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(LetterKeys, IntegersAreEightBytesLittleEndian) {
    // Day 20755 = 0x5113 goes in as 13 51 00 00 00 00 00 00.
    const Bytes root = bytes_of("r");
    const auto expect = zv::crypto::sha256(
        zv::test::cat({bytes_of("zv-wake-conv"), Bytes{0}, root, unhex("1351000000000000")}));
    EXPECT_EQ(wakeConvTag(root, 0x5113), zv::text::hex_lower(expect));
    // One zero byte between the texts of a subscriber tag, none after.
    const auto sub = zv::crypto::sha256(
        zv::test::cat({bytes_of("zv-wake-sub"), Bytes{0}, bytes_of("c"), Bytes{0}, bytes_of("a")}));
    EXPECT_EQ(wakeSubTag("c", "a"), zv::text::hex_lower(sub));
}

TEST(LetterKeys, AuthorTagLayouts) {
    const Bytes s = secret(), key = author_key();
    const Bytes four = bytes_of(std::string_view("mid-1\0hello\0Ann\0A\0", 18));
    const struct {
        std::int64_t day;
        const char* tag;
    } known[] = {{20754, "hjMzxPJETG2vr4Y4YCgLVA=="}, {20755, "OaYRgwXSYjpR5kT4xr5TKA=="}};
    for (const auto& k : known) {
        const Bytes tagged = letterAuthorTag(four, ByteView(key), s, "mid-1", "hello", k.day);
        const Bytes expect = zv::test::cat({four, Bytes(3, 0), bytes_of(k.tag), Bytes{0}});
        EXPECT_EQ(tagged, expect) << k.day;
        EXPECT_EQ(std::count(tagged.begin(), tagged.end(), 0), 8);
    }

    struct Case {
        const char* name;
        Bytes body;
        std::size_t key_len;
        bool tagged;
        std::size_t zeros_before_tag;
    };
    const Case cases[] = {
        {"31-byte key", four, 31, false, 0},
        {"no trailing zero", bytes_of("a"), 32, true, 7},
        {"empty body", {}, 32, true, 7},
        {"eight fields already", Bytes(8, 0), 32, false, 0},
        {"seven fields", Bytes(7, 0), 32, true, 7},
        {"would pass 2048", zv::test::cat({Bytes(2020, 'x'), Bytes{0}}), 32, false, 0},
        {"reaches 2048 exactly", zv::test::cat({Bytes(2048 - 7 - 25, 'x'), Bytes{0}}), 32, true, 7},
    };
    for (const auto& c : cases) {
        const Bytes k(key.begin(), key.begin() + c.key_len);
        const Bytes out = letterAuthorTag(c.body, ByteView(k), s, "m", "t", 20760);
        if (!c.tagged) {
            EXPECT_EQ(out, c.body) << c.name;
            continue;
        }
        ASSERT_GE(out.size(), 25u) << c.name;
        EXPECT_LE(out.size(), kWakePayloadLen) << c.name;
        const Bytes head(out.begin(), out.end() - 25);
        EXPECT_EQ(std::count(head.begin(), head.end(), 0), static_cast<long>(c.zeros_before_tag))
            << c.name;
        EXPECT_EQ(out.back(), 0) << c.name;
    }
    EXPECT_EQ(letterAuthorTag(four, std::nullopt, s, "m", "t", 20760), four);
}

TEST(LetterKeys, MyAuthorKeyOnlyAt32Bytes) {
    for (std::size_t n : {0u, 31u, 32u, 33u}) {
        zv::store::MemoryItemStore store;
        ASSERT_TRUE(store.write("wakeMyAuthor", Bytes(n, 7)));
        const auto key = myAuthorKey(ItemReader(store));
        ASSERT_EQ(key.has_value(), n == 32) << n;
        if (key) {
            EXPECT_TRUE(std::all_of(key->bytes.begin(), key->bytes.end(),
                                    [](std::uint8_t b) { return b == 7; }));
        }
    }
    EXPECT_FALSE(myAuthorKey(ItemReader()));
    zv::store::MemoryItemStore empty;
    EXPECT_FALSE(myAuthorKey(ItemReader(empty)));
}

}  // namespace
