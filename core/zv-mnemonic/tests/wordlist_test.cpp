#include "core/zv-mnemonic/wordlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/crypto.h"
#include "tests/support/hex.h"

namespace {

namespace zm = zv::mnemonic;

TEST(Wordlist, EmbeddedListMatchesItsFingerprint) {
    EXPECT_EQ(zm::kEmbeddedWordlistLen, 13116u);
    EXPECT_EQ(zv::test::hex(std::span<const std::uint8_t>(zm::kWordlistFingerprint, 32)),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    const auto& t = zm::word_table();
    EXPECT_EQ(t[0], "abandon");
    EXPECT_EQ(t[1], "ability");
    EXPECT_EQ(t[2047], "zoo");
    for (const auto w : t) {
        EXPECT_GE(w.size(), 3u);
        EXPECT_LE(w.size(), 8u);
    }
}

std::string embedded() {
    return std::string(reinterpret_cast<const char*>(zm::kEmbeddedWordlist),
                       zm::kEmbeddedWordlistLen);
}

// Checks a text against its own digest, so only the rule under test can fail.
zm::WordTable build(const std::string& text) {
    const zv::ByteView b(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const zv::Digest d = zv::sha256(b);
    return zm::build_word_table(b, d);
}

TEST(Wordlist, DamagedListsStopTheProcess) {
    const std::string good = embedded();
    EXPECT_EQ(build(good)[5], "absent");
    std::string crlf;
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(build(crlf)[5], "absent");  // carriage returns before line feeds are dropped
    EXPECT_EQ(build(good.substr(0, good.size() - 1))[2047], "zoo");  // no final line feed

    std::string altered = good;
    altered[0] = 'b';
    const zv::ByteView b(reinterpret_cast<const std::uint8_t*>(altered.data()), altered.size());
    EXPECT_DEATH(
        zm::build_word_table(b, std::span<const std::uint8_t, 32>(zm::kWordlistFingerprint, 32)),
        "Zavrona wordlist fingerprint mismatch \xE2\x80\x94 the embedded wordlist is corrupted or "
        "replaced "
        "\\(expected 2F5EED53A4727B4BF8880D8F3F199EFC90E58503646D9FF8EFF3A2ED3B24DBDA, found "
        "[0-9A-F]{64}\\)");
    EXPECT_DEATH(build(good + "zzz\n"), "wordlist has more than 2048 lines");
    EXPECT_DEATH(build(good.substr(0, good.size() - 4)),
                 "wordlist does not have exactly 2048 lines");
    std::string swapped = good;  // "abandon\nability\n" -> "ability\nabandon\n"
    swapped.replace(0, 16, "ability\nabandon\n");
    EXPECT_DEATH(build(swapped), "wordlist not lexicographically sorted at position 1");
}

}  // namespace
