#include "shared/letters/letter_open.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "shared/letters/wake_payload.h"
#include "tests/support/hex.h"

namespace {

using namespace zv::letters;
using zv::test::bytes_of;
using zv::test::cat;

Bytes seal_at(ByteView secret, std::int64_t minute, ByteView payload) {
    const SecretBytes dayKey = pipeRatchet(secret, minute / 1440);
    auto sealed = sealWithFreshNonce(pipeKey(dayKey, minute).span(), payload);
    EXPECT_TRUE(sealed);
    return sealed.value_or(Bytes{});
}

TEST(LetterOpen, SplitAtNul) {
    using Fields = std::array<std::string, kWakeFields>;
    const struct {
        const char* name;
        Bytes payload;
        Fields fields;
    } cases[] = {
        {"two pieces", bytes_of(std::string_view("a\0b", 3)), {"a", "b"}},
        {"empty", {}, {}},
        {"nine fields",
         bytes_of(std::string_view("0\0"
                                   "1\0"
                                   "2\0"
                                   "3\0"
                                   "4\0"
                                   "5\0"
                                   "6\0"
                                   "7\0"
                                   "8\0",
                                   18)),
         {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {"bad UTF-8 keeps positions",
         cat({bytes_of("a"), Bytes{0}, Bytes{0xC3, 0x28}, Bytes{0}, bytes_of("c"), Bytes{0}}),
         {"a", "", "c"}},
        {"padded four fields",
         cat({bytes_of(std::string_view("m\0t\0n\0g\0", 8)), Bytes(2040, 0)}),
         {"m", "t", "n", "g"}},
        {"trailing text without zero",
         cat({Bytes(7, 0), bytes_of("tag")}),
         {"", "", "", "", "", "", "", "tag"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitAtNul(c.payload), c.fields) << c.name;
}

TEST(LetterOpen, OpenBlobRefusesWrongKeysAndShortBlobs) {
    const std::array<std::uint8_t, 32> key{1}, other{2};
    const auto sealed = sealWithFreshNonce(key, bytes_of("hi"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(openBlob(key, *sealed), bytes_of("hi"));
    EXPECT_FALSE(openBlob(other, *sealed));
    EXPECT_FALSE(openBlob(key, ByteView(*sealed).first(27)));
    EXPECT_FALSE(openBlob(key, {}));
}

TEST(LetterOpen, AuthorCheckBothRootsAndMalformedTags) {
    const Bytes secret = bytes_of("pipe"), key(32, 9), stranger(32, 8);
    const Bytes body = wakeBody({"mid", "text", "", ""});
    for (const std::int64_t day : {20754, 20755, 30000}) {
        const auto fields =
            splitAtNul(letterAuthorTag(body, ByteView(key), secret, "mid", "text", day));
        EXPECT_TRUE(checkLetterAuthor(fields[7], ByteView(key), secret, "mid", "text")) << day;
        EXPECT_FALSE(checkLetterAuthor(fields[7], ByteView(stranger), secret, "mid", "text"))
            << day;
        EXPECT_FALSE(checkLetterAuthor(fields[7], ByteView(key), bytes_of("other"), "mid", "text"))
            << day;
        EXPECT_FALSE(checkLetterAuthor(fields[7], ByteView(key), secret, "mid", "text2")) << day;
        EXPECT_FALSE(checkLetterAuthor(fields[7], std::nullopt, secret, "mid", "text")) << day;
        EXPECT_FALSE(checkLetterAuthor(fields[7], ByteView(key).first(31), secret, "mid", "text"))
            << day;
    }
    for (const char* tag :
         {"", "AAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAAAA=",
          "not base64 at all!!!!!!!", "AAAAAAAAAAAAAAAAAAAAAA"})
        EXPECT_FALSE(checkLetterAuthor(tag, ByteView(key), secret, "mid", "text")) << tag;
}

TEST(LetterOpen, MinuteSearch) {
    const Bytes secret = bytes_of("pipe secret");
    const Bytes payload = *padTo2048(wakeBody({"m", "t"}));
    // 2026-11-02 10:30:00 UTC, well past the cut-over.
    const std::int64_t ref = 20759LL * 86400 + 10 * 3600 + 30 * 60 + 17;
    const std::int64_t m = ref / 60;
    const struct {
        std::int64_t sealed_minute;
        bool opens;
        std::int64_t late;
    } cases[] = {
        {m, true, 0},           {m - 1, true, 1},     {m + 1, true, -1}, {m - 2, true, 2},
        {m - 1440, true, 1440}, {m - 1441, false, 0}, {m + 2, false, 0},
    };
    for (const auto& c : cases) {
        const auto opened = openWithinADay(seal_at(secret, c.sealed_minute, payload), secret, ref);
        EXPECT_EQ(opened.letter.has_value(), c.opens) << c.sealed_minute - m;
        EXPECT_EQ(opened.late_minutes, c.late) << c.sealed_minute - m;
        if (opened.letter) {
            EXPECT_EQ(*opened.letter, payload);
        }
    }
    EXPECT_FALSE(openWithinADay(seal_at(bytes_of("another"), m, payload), secret, ref).letter);

    // Around midnight each minute uses the key of its own day.
    const std::int64_t midnight = 20760LL * 1440;
    const auto at_0000 =
        openWithinADay(seal_at(secret, midnight, payload), secret, midnight * 60 + 120);
    EXPECT_TRUE(at_0000.letter);
    EXPECT_EQ(at_0000.late_minutes, 2);
    const auto at_2359 =
        openWithinADay(seal_at(secret, midnight - 1, payload), secret, midnight * 60 + 60);
    EXPECT_TRUE(at_2359.letter);
    EXPECT_EQ(at_2359.late_minutes, 2);
    // Sealed under the next day's first minute, read in the last minute before.
    const auto early =
        openWithinADay(seal_at(secret, midnight, payload), secret, midnight * 60 - 1);
    EXPECT_EQ(early.late_minutes, -1);
    // Across the cut-over the earlier minutes take the secret itself.
    const std::int64_t cut = kCutOverDay * 1440;
    const auto across = openWithinADay(seal_at(secret, cut - 3, payload), secret, cut * 60 + 5);
    EXPECT_EQ(across.late_minutes, 3);
}

}  // namespace
