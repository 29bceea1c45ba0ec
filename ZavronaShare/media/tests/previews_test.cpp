#include "ZavronaShare/media/previews.h"

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "platform/text/text.h"
#include "tests/support/media_gen.h"

namespace zv::share {
namespace {

using test::MediaFixture;

double rowsLevel(const media::Image& img, int y0, int y1) {
    double s = 0;
    std::size_t n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < img.width; ++x, ++n)
            s += img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels];
    return s / static_cast<double>(n);
}

struct RealEngine : MediaFixture {
    RealEngine() : MediaFixture(&media::ffmpeg_engine()) {}
};

TEST(Previews, ThumbnailIsBoundedUprightAndNeverUpscaled) {
    RealEngine f;
    struct Case {
        int w, h, orientation, max, want_w, want_h;
    };
    for (const auto c :
         {Case{4000, 3000, 6, 1600, 1600, 1200}, Case{4000, 3000, 1, 1600, 1600, 1200},
          Case{3000, 4000, 8, 1600, 1200, 1600}, Case{800, 600, 3, 1600, 800, 600}}) {
        const auto jpeg = zv::test::make_jpeg(c.w, c.h, c.orientation, 80);
        const auto thumb = thumbnailJPEG(f.env, jpeg, c.max + 0.9, 0.85);
        ASSERT_TRUE(thumb) << c.w;
        const auto img = f.env.engine->decode_image(*thumb, 0);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, c.want_w) << c.w << " " << c.orientation;
        EXPECT_EQ(img->height, c.want_h) << c.w << " " << c.orientation;
        EXPECT_GT(rowsLevel(*img, 0, img->height / 2 - 8), 200) << c.orientation;
        EXPECT_LT(rowsLevel(*img, img->height / 2 + 8, img->height), 50) << c.orientation;
    }
    EXPECT_FALSE(thumbnailJPEG(f.env, zv::test::Bytes(100, 7), 1600, 0.85));
    // A broken EXIF block: the picture as stored, not a failure.
    auto broken = zv::test::make_jpeg(64, 32, 6);
    broken[12] = 'X';  // the TIFF byte order
    const auto thumb = thumbnailJPEG(f.env, broken, 1600, 0.85);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(f.env.engine->decode_image(*thumb, 0)->width, 32);
}

TEST(Previews, RedrawNeverScalesUp) {
    RealEngine f;
    const auto img = media::flat_image(100, 50, 9);
    const auto same = redrawImage(f.env, img, false, 200);
    EXPECT_EQ(std::pair(same->width, same->height), std::pair(100, 50));
    const auto half = redrawImage(f.env, img, false, 50);
    EXPECT_EQ(std::pair(half->width, half->height), std::pair(50, 25));
    const auto tiny = redrawImage(f.env, media::flat_image(400, 2, 9), false, 0.5);
    EXPECT_EQ(std::pair(tiny->width, tiny->height), std::pair(1, 1));
}

TEST(Previews, OpaquePreviewsWalkTheQualityLadder) {
    RealEngine f;
    const auto noise = f.env.engine->decode_image(zv::test::make_noise_jpeg(400, 300), 0);
    ASSERT_TRUE(noise);
    const auto big = encodePreviewImage(f.env, *noise, 1'000'000, 200);
    ASSERT_TRUE(big);
    const auto at06 = f.env.engine->encode_jpeg(*redrawImage(f.env, *noise, false, 200), 0.6);
    EXPECT_EQ(*big, *at06);  // the first step fits
    const auto squeezed = encodePreviewImage(f.env, *noise, at06->size() - 1, 200);
    ASSERT_TRUE(squeezed);
    EXPECT_LT(squeezed->size(), at06->size());
    // Nothing fits: the last step is returned anyway.
    const auto last = encodePreviewImage(f.env, *noise, 10, 200);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, *f.env.engine->encode_jpeg(*redrawImage(f.env, *noise, false, 200), 0.1));
}

TEST(Previews, TransparentPicturesShrinkAsPngUntilTheyFit) {
    RealEngine f;
    const auto sticker = f.env.engine->decode_image(zv::test::make_png(400, 400, true, true), 0);
    ASSERT_TRUE(sticker && sticker->has_alpha());
    const std::vector<int> sides = {200, 140, 98, 68, 47, 32, 22, 16};
    for (const std::size_t budget : {16'000u, 1'000u, 1u}) {
        const auto png = encodePreviewImage(f.env, *sticker, budget, 200);
        ASSERT_TRUE(png);
        const auto back = f.env.engine->decode_image(*png, 0);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->has_alpha());
        EXPECT_NE(std::find(sides.begin(), sides.end(), back->width), sides.end()) << back->width;
        if (back->width > 16) {
            EXPECT_LE(png->size(), std::max<std::size_t>(budget, 4096));
            // The side before would not have fitted.
            const int before =
                sides[std::find(sides.begin(), sides.end(), back->width) - sides.begin() - 1];
            if (back->width < 200) {
                EXPECT_GT(
                    f.env.engine->encode_png(*redrawImage(f.env, *sticker, true, before))->size(),
                    std::max<std::size_t>(budget, 4096));
            }
        }
    }
}

TEST(Previews, PickerThumbnailFromThePosterFrame) {
    RealEngine f;
    const auto clip = f.base.tmp.path / "vnote_D1.mp4";
    zv::test::ClipSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.seconds = 1;
    spec.pattern = zv::test::Pattern::top_bright;
    ASSERT_TRUE(zv::test::make_clip(clip, spec));
    const auto b64 = pickerThumbnail(f.env, clip);
    ASSERT_TRUE(b64);
    const auto jpeg = text::base64_decode(*b64);
    ASSERT_TRUE(jpeg);
    EXPECT_LE(jpeg->size(), 12'000u);
    const auto img = f.env.engine->decode_image(*jpeg, 0);
    ASSERT_TRUE(img);
    EXPECT_EQ(std::pair(img->width, img->height), std::pair(320, 240));
    EXPECT_FALSE(pickerThumbnail(f.env, f.base.tmp.path / "missing.mp4"));
}

}  // namespace
}  // namespace zv::share
