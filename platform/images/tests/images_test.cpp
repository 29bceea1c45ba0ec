#include "platform/images/images.h"

#include <gtest/gtest.h>

namespace zv::images {
namespace {

bool starts(const Bytes& b, std::initializer_list<std::uint8_t> magic) {
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

TEST(Images, InitialsDiscIsBlackWithWhiteTextAndClearCorners) {
    auto p = drawInitialsImage("A", 120);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.pixel(0, 0) >> 24, 0u);       // outside the disc
    EXPECT_EQ(p.pixel(60, 10), 0xff000000u);  // disc, above the letter
    bool white = false;
    for (int x = 40; x < 80 && !white; ++x)
        for (int y = 40; y < 80 && !white; ++y) white = p.pixel(x, y) == 0xffffffffu;
    EXPECT_TRUE(white);
}

TEST(Images, EncodesPngAndJpegAndDrawsAnyText) {
    for (std::string_view text : {"", "\xF0\x9F\x98\x80", "\xD0\x96", "\xff\xfe broken"}) {
        auto p = drawInitialsImage(text, 64);
        auto png = encode_png(p);
        ASSERT_TRUE(png);
        EXPECT_TRUE(starts(*png, {0x89, 'P', 'N', 'G'}));
        auto jpeg = encode_jpeg(p, 0.9);
        ASSERT_TRUE(jpeg);
        EXPECT_TRUE(starts(*jpeg, {0xff, 0xd8, 0xff}));
    }
    auto glyph = draw_missed_call_glyph(128);
    EXPECT_NEAR(static_cast<int>(glyph.pixel(64, 4) & 0xff), 41, 1);  // white level 0.16
    EXPECT_TRUE(encode_png(glyph));
}

}  // namespace
}  // namespace zv::images
