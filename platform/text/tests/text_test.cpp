#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <set>

namespace zv::text {
namespace {

TEST(Text, FirstScalarAndCharacter) {
    EXPECT_EQ(firstScalar(""), std::nullopt);
    EXPECT_EQ(firstCharacter(""), std::nullopt);
    EXPECT_EQ(firstScalar("\u200Bxy"), U'\u200B');
    EXPECT_EQ(firstScalar("\u2063LB:"), U'\u2063');
    EXPECT_EQ(firstScalar("\xff"
                          "a"),
              U'\uFFFD');
    // Clusters: a family joined by ZWJ, a flag, e + combining acute, CR LF.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(firstCharacter(family + "abc"), family);
    EXPECT_EQ(firstCharacter("\U0001F1F7\U0001F1FA!"), "\U0001F1F7\U0001F1FA");
    EXPECT_EQ(firstCharacter("e\u0301tude"), "e\u0301");
    EXPECT_EQ(firstCharacter("\r\nx"), "\r\n");
    EXPECT_EQ(grapheme_clusters("ab\u0301c").size(), 3u);
    // ASCII: one cluster a byte, controls included, but CR LF stays one.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        if (c != '\r') ascii += static_cast<char>(c);
    const auto clusters = grapheme_clusters(ascii);
    ASSERT_EQ(clusters.size(), ascii.size());
    for (std::size_t i = 0; i < ascii.size(); ++i) EXPECT_EQ(clusters[i], ascii.substr(i, 1));
    EXPECT_EQ(grapheme_clusters("a\r\nb"), (std::vector<std::string>{"a", "\r\n", "b"}));
    EXPECT_EQ(grapheme_clusters("a\rb"), (std::vector<std::string>{"a", "\r", "b"}));
}

TEST(Text, EmojiCharacterTable) {
    struct Case {
        const char* text;
        bool emoji;
    } cases[] = {
        {"", false},
        {"7", false},  // digits carry the Emoji property but sit below U+238D
        {"#", false},
        {"\u00A9", false},  // copyright sign: emoji property, below the bound
        {"\u231A", false},  // watch: emoji, still below U+238D
        {"\u23E9", true},   // first emoji above the bound
        {"\U0001F600", true},
        {"7\uFE0F\u20E3", true},         // keycap sequence
        {"\U0001F1FA\U0001F1F8", true},  // flag
        {"\U0001F44D\U0001F3FD", true},  // modifier sequence
        {"a", false},
        {"\u0416", false},
        {"7\u0301", false},  // a digit with a combining mark forms no emoji
        {"#\u0308", false},
        {"\u00A9\uFE0F", true},                  // text symbol with emoji presentation
        {"\u2764\uFE0F\u200D\U0001F525", true},  // joiner sequence ICU lists
        {"\U0001F44D\u200D\U0001F600", true},    // joiner sequence ICU does not list
        {"\U0001F600\u0301", true},              // emoji with a mark
        {"a\u0301", false},
        {"a\uFE0F", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isEmojiCharacter(c.text), c.emoji) << c.text;
}

TEST(Text, TrimWhitespace) {
    EXPECT_EQ(trim_whitespace("  \t\nhi there\r\n\u00A0\u3000"), "hi there");
    EXPECT_EQ(trim_whitespace("\u2028\u2029"), "");
    EXPECT_EQ(trim_whitespace(""), "");
    EXPECT_EQ(trim_whitespace("x"), "x");
    EXPECT_EQ(trim_whitespace("\u200Bx"), "\u200Bx");  // zero width space is not white space
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("h\u00e9\U0001F600"));
    for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_EQ(repair_utf8("a\xffz"), "a\uFFFDz");
}

TEST(Text, HexTable) {
    const std::vector<std::uint8_t> b{0x00, 0x9f, 0xff, 0x10};
    EXPECT_EQ(hex_lower(b), "009fff10");
    EXPECT_EQ(hex_decode("009FfF10"), b);
    EXPECT_EQ(hex_decode("abc"), std::nullopt);
    EXPECT_EQ(hex_decode("zz"), std::nullopt);
    EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
    EXPECT_FALSE(is_lower_hex("ABCDEF"));
}

TEST(Text, Base64KnownAnswersAndStrictness) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (auto [plain, coded] : vectors) {
        EXPECT_EQ(base64_encode(as_bytes(plain)), coded);
        auto back = base64_decode(coded);
        ASSERT_TRUE(back.has_value()) << coded;
        EXPECT_EQ(as_text(*back), plain);
    }
    const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64url_encode(high), "-_-_");
    EXPECT_EQ(base64url_decode("-_-_"), high);
    for (const char* bad :
         {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "Zg==Zg==", "-_-_", "Zm 9v"})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    EXPECT_EQ(base64url_decode("+/+/"), std::nullopt);
}

TEST(Text, RandomUuidShape) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string u = random_uuid();
        ASSERT_EQ(u.size(), 36u);
        for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[k], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_EQ(u.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zv::text
