#include "platform/text/json.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::json {
namespace {

TEST(Json, ParseRejectsBrokenInput) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul"})
        EXPECT_EQ(parse(std::string_view(bad)), std::nullopt) << bad;
    EXPECT_TRUE(parse(std::string_view("  {\"a\": [1, \"x\"]}\n")).has_value());
}

TEST(Json, TypedAccessorsFailWhole) {
    EXPECT_EQ(string_array(*parse(std::string_view(R"(["a","b"])"))),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(string_array(*parse(std::string_view(R"(["a",1])"))), std::nullopt);
    EXPECT_EQ(string_array(*parse(std::string_view(R"({"a":"b"})"))), std::nullopt);
    auto m = string_map(*parse(std::string_view(R"({"n:1":"c1","n:2":"c2"})")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("n:2"), "c2");
    EXPECT_EQ(string_map(*parse(std::string_view(R"({"a":"b","c":3})"))), std::nullopt);
    EXPECT_EQ(string_map(*parse(std::string_view(R"(["a"])"))), std::nullopt);
}

TEST(Json, MemberTable) {
    const Json o = *parse(std::string_view(
        R"({"s":"x","i":-4,"u":18446744073709551615,"f":1.5,"one":1.0,"b":true,"n":null})"));
    EXPECT_EQ(string_member(o, "s"), "x");
    EXPECT_EQ(string_member(o, "i"), std::nullopt);
    EXPECT_EQ(integer_member(o, "i"), -4);
    EXPECT_EQ(integer_member(o, "u"), std::nullopt);
    EXPECT_EQ(integer_member(o, "f"), std::nullopt);
    EXPECT_EQ(integer_member(o, "one"), std::nullopt);
    EXPECT_EQ(integer_member(o, "s"), std::nullopt);
    EXPECT_EQ(integer_member(o, "missing"), std::nullopt);
    EXPECT_EQ(bool_member(o, "b"), true);
    EXPECT_EQ(bool_member(o, "n"), std::nullopt);
    EXPECT_EQ(string_member(Json::array(), "s"), std::nullopt);
}

std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]",
                   std::string_view core = "") {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += open;
    s += core;
    for (std::size_t i = 0; i < levels; ++i) s += close;
    return s;
}

TEST(Json, DepthLimitTable) {
    struct Case {
        const char* what;
        std::string text;
        bool json;
    };
    const std::string in_string = "\"" + nested(kMaxDepth + 5) + "\"";
    const std::string after_escape = "\"\\\"[[[[\"";
    const Case cases[] = {
        {"arrays at the limit", nested(kMaxDepth), true},
        {"arrays one deeper", nested(kMaxDepth + 1), false},
        {"objects at the limit", nested(kMaxDepth, "{\"a\":", "}", "1"), true},
        {"objects one deeper", nested(kMaxDepth + 1, "{\"a\":", "}", "1"), false},
        {"mixed one deeper", nested((kMaxDepth + 1) / 2, "[{\"k\":", "}]", "[1]"), false},
        {"brackets inside a text do not count", nested(kMaxDepth, "[", "]", in_string), true},
        {"an escaped quote does not end the text", nested(kMaxDepth, "[", "]", after_escape), true},
        {"siblings do not add up", "[" + nested(kMaxDepth - 1) + "," + nested(kMaxDepth - 1) + "]",
         true},
        {"a hundred thousand levels", nested(100'000), false},
        {"a hundred thousand objects", nested(100'000, "{\"a\":", "}", "0"), false},
        {"unclosed and deep", std::string(200'000, '['), false},
    };
    for (const auto& c : cases) {
        const auto v = parse(std::string_view(c.text));
        EXPECT_EQ(v.has_value(), c.json) << c.what;
        if (v) {
            EXPECT_LE(depth(*v), kMaxDepth) << c.what;
            EXPECT_EQ(dump(*v).has_value(), true) << c.what;
        }
    }
    EXPECT_EQ(depth(Json(1)), 0u);
    EXPECT_EQ(depth(*parse(std::string_view(R"({"a":[1,{"b":[]}],"c":2})"))), 4u);
}

TEST(Json, DumpRefusesWhatParseWould) {
    Json v = Json::array();
    for (std::size_t i = 1; i < kMaxDepth; ++i) v = Json::array({std::move(v)});
    ASSERT_EQ(depth(v), kMaxDepth);
    const auto at_limit = dump(v);
    ASSERT_TRUE(at_limit);
    EXPECT_TRUE(parse(std::string_view(*at_limit)));
    EXPECT_EQ(dump(Json::array({v})), std::nullopt);
}

TEST(Json, DumpIsCompactAndRefusesBadUtf8) {
    EXPECT_EQ(dump(Json{{"a", 1}, {"b", "x"}}), R"({"a":1,"b":"x"})");
    EXPECT_EQ(dump(Json("\xff")), std::nullopt);
}

}  // namespace
}  // namespace zv::json
