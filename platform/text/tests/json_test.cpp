#include "text/json.h"

#include <gtest/gtest.h>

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

TEST(Json, DumpIsCompactAndRefusesBadUtf8) {
    EXPECT_EQ(dump(Json{{"a", 1}, {"b", "x"}}), R"({"a":1,"b":"x"})");
    EXPECT_EQ(dump(Json("\xff")), std::nullopt);
}

}  // namespace
}  // namespace zv::json
