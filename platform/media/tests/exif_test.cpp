#include "platform/media/exif.h"

#include <gtest/gtest.h>

#include "tests/support/media_gen.h"

namespace zv::media {
namespace {

TEST(Exif, ReadsTheOrientationInBothByteOrders) {
    for (bool little : {true, false})
        for (int o = 1; o <= 8; ++o) {
            const auto block = test::exif_orientation_block(o, little);
            EXPECT_EQ(tiff_orientation(std::span(block).subspan(6)), o) << little << o;
        }
}

TEST(Exif, BrokenBlocksGiveNoOrientation) {
    auto good = test::exif_orientation_block(6);
    const std::span tiff = std::span(good).subspan(6);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    for (const Case c :
         {Case{"byte order", 0, 'X'}, Case{"magic", 2, 43}, Case{"directory far away", 4, 0xF0},
          Case{"type", 12, 4}, Case{"value out of range", 18, 9}, Case{"value zero", 18, 0}}) {
        test::Bytes bad(tiff.begin(), tiff.end());
        bad[c.at] = c.value;
        EXPECT_EQ(tiff_orientation(bad), std::nullopt) << c.what;
    }
    // Every cut of the structure is refused without reading past it.
    for (std::size_t n = 0; n < 20; ++n)
        EXPECT_EQ(tiff_orientation(tiff.first(n)), std::nullopt) << n;
}

TEST(Exif, JpegWithoutOrHiddenBehindBrokenSegmentsIsUpright) {
    const auto tagged = test::make_jpeg(32, 16, 6);
    EXPECT_EQ(jpeg_exif_orientation(tagged), 6);
    EXPECT_EQ(jpeg_exif_orientation(test::make_jpeg(32, 16)), 1);
    test::Bytes broken = tagged;
    broken[4] = 0xFF;  // segment length beyond the file
    EXPECT_EQ(jpeg_exif_orientation(broken), 1);
    EXPECT_EQ(jpeg_exif_orientation(test::Bytes{0xFF, 0xD8}), 1);
    EXPECT_EQ(jpeg_exif_orientation(test::Bytes{0x6E, 0x6F}), 1);
}

}  // namespace
}  // namespace zv::media
