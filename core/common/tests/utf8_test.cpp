#include "core/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, StrictValidation) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xC2\xA0\xE3\x80\x80\xF0\x9F\x98\x80", true},  // U+00A0, U+3000, U+1F600
        {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
        {"\x80", false},                                 // a lone continuation
        {"\xC2", false},                                 // cut short
        {"\xC0\x80", false},                             // overlong NUL
        {"\xE0\x80\xAF", false},                         // overlong
        {"\xED\xA0\x80", false},                         // surrogate
        {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"ok\xFF", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(zv::valid_utf8(text), ok) << text;
    std::size_t pos = 0;
    const std::string s = "a\xE3\x80\x80";
    EXPECT_EQ(zv::next_code_point(s, pos), U'a');
    EXPECT_EQ(zv::next_code_point(s, pos), U'\u3000');
    EXPECT_EQ(pos, s.size());
    EXPECT_FALSE(zv::next_code_point(s, pos));
}

}  // namespace
