#include "shared/letters/wake_payload.h"

#include <gtest/gtest.h>

#include <map>

#include "shared/letters/letter_open.h"
#include "tests/support/hex.h"

namespace {

using namespace zv::letters;
using zv::test::bytes_of;

TEST(WakePayload, PaddingTo2048) {
    EXPECT_EQ(padTo2048(bytes_of("ab"))->size(), 2048u);
    EXPECT_EQ(*padTo2048(Bytes(2048, 'x')), Bytes(2048, 'x'));
    EXPECT_FALSE(padTo2048(Bytes(2049, 'x')));
    EXPECT_EQ(*padTo2048({}), Bytes(2048, 0));
    const auto p = *padTo2048(bytes_of("ab"));
    EXPECT_EQ(Bytes(p.begin() + 2, p.end()), zeroBytes(2046));
}

TEST(WakePayload, NulInsideAFieldKeepsTheLayout) {
    const std::string text("a\0b", 3);
    const Bytes body = wakeBody({"mid", text, "Ann", ""});
    const std::array<std::uint8_t, 32> key{3};
    const Bytes tagged =
        letterAuthorTag(body, ByteView(key), bytes_of("s"), "mid", fieldText(text), 20760);
    const auto fields = splitAtNul(tagged);
    EXPECT_EQ(fields[1],
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(fields[2], "Ann");
    EXPECT_TRUE(checkLetterAuthor(fields[7], ByteView(key), bytes_of("s"), fields[0], fields[1]));
}

TEST(WakePayload, FreshNonceEverySeal) {
    const std::array<std::uint8_t, 32> key{5};
    const auto a = sealWithFreshNonce(key, bytes_of("same")),
               b = sealWithFreshNonce(key, bytes_of("same"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 4u + 28u);
    EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
    EXPECT_EQ(openBlob(key, *a), bytes_of("same"));
    EXPECT_EQ(sealWithFreshNonce(key, *padTo2048({}))->size(), 2076u);
}

TEST(WakePayload, PipeSecretLookup) {
    // s1 = "one", s2 = "two", s3 = "three"
    const std::string secrets =
        R"({"peerA":"b25l","n:alias2":"dHdv","convC":"dGhyZWU=","n:alias0":"dGhyZWU="})";
    struct Case {
        const char* name;
        std::optional<std::string> secrets_item, alias_item;
        const char* peer;
        std::optional<std::string> expect;
    };
    const Case cases[] = {
        {"own entry", secrets, std::nullopt, "peerA", "one"},
        // Both n:alias0 and n:alias2 name peerB; the first in key order wins.
        {"alias value, sorted", secrets, R"({"n:alias2":"peerB","n:alias0":"peerB"})", "peerB",
         "three"},
        {"alias value without secret then key", secrets, R"({"n:zzz":"peerD","peerD":"convC"})",
         "peerD", "three"},
        {"alias key", secrets, R"({"n:x":"convC"})", "n:x", "three"},
        {"nothing", secrets, R"({"n:x":"convC"})", "nobody", std::nullopt},
        {"no secrets item", std::nullopt, std::nullopt, "peerA", std::nullopt},
        {"secrets not an object", R"(["b25l"])", std::nullopt, "peerA", std::nullopt},
        {"a value not base64", R"({"peerA":"b25l","x":"%%"})", std::nullopt, "peerA", std::nullopt},
        {"alias item broken", secrets, "{", "n:x", std::nullopt},
    };
    for (const auto& c : cases) {
        zv::store::MemoryItemStore items;
        if (c.secrets_item) items.write("nsePipeSecrets", bytes_of(*c.secrets_item));
        if (c.alias_item) items.write("nsePipeAlias", bytes_of(*c.alias_item));
        const auto got = pipeSecrets(ItemReader(items), c.peer);
        ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.expect) << c.name;
        }
    }
}

TEST(WakePayload, RetiredLetters) {
    EXPECT_EQ(shortDigestHex("abc"), "ba7816bf8f01cfea");
    EXPECT_FALSE(matchesHashedPrefix("anything at all, long enough to be checked"));
    const std::string line = "0123456789abcdefghij";
    const std::set<std::string, std::less<>> retired = {shortDigestHex(line.substr(0, 17))};
    EXPECT_TRUE(matchesHashedPrefix("first line\n" + line, retired));
    EXPECT_FALSE(matchesHashedPrefix(line + "\nlast", retired));
    const std::set<std::string, std::less<>> nineteen = {shortDigestHex(line.substr(0, 19))};
    EXPECT_TRUE(matchesHashedPrefix(line, nineteen));
    EXPECT_FALSE(matchesHashedPrefix(std::string(70000, 'x') + "\n" + line, retired));
}

}  // namespace
