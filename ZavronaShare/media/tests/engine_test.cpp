#include <gtest/gtest.h>

#include "ZavronaShare/media/video_compress.h"
#include "media_fixture.h"
#include "support/media_gen.h"

namespace zv::share {
namespace {

using test::MediaFixture;
namespace fs = std::filesystem;

// The real engine end to end: a portrait 1080p clip stored sideways, with
// 5.1 sound and a location tag.
TEST(CompressReal, RotatedClipComesOutUprightAtThePlannedSize) {
    MediaFixture f(&media::ffmpeg_engine());
    const fs::path src = f.base.tmp.path / "portrait.mov";
    zv::test::ClipSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.rotation = 90;
    spec.fps = 5;
    spec.seconds = 1;
    spec.container = "mov";
    spec.pattern = zv::test::Pattern::top_bright;
    spec.audio = true;
    spec.audio_channels = 6;
    spec.sample_rate = 48000;
    spec.tags = {{"location", "+48.8584+002.2945/"}, {"title", "holiday"}};
    ASSERT_TRUE(zv::test::make_clip(src, spec));
    std::vector<double> progress;
    const auto out = ZavronaVideo::compress(f.env, src, std::nullopt,
                                            [&](double x) { progress.push_back(x); }, {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->filename().string().starts_with("cmp_"));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const auto info = f.env.engine->probe(*out, {});
    ASSERT_TRUE(info);
    const auto& v = *info.value->video;
    EXPECT_EQ(v.rotation, 0);
    EXPECT_EQ(v.coded_width, 480);
    EXPECT_EQ(v.coded_height, 848);
    EXPECT_NEAR(v.nominal_fps, 5, 0.01);
    EXPECT_EQ(v.codec_tag, ZavronaVideo::hevcEncoderAvailable(f.env) ? "hvc1" : "avc1");
    EXPECT_EQ(v.max_b_frames, 0);
    ASSERT_TRUE(info.value->audio);
    EXPECT_EQ(info.value->audio->channels, 2);
    for (const auto& [k, value] : info.value->tags) {
        EXPECT_EQ(k.find("location"), std::string::npos);
        EXPECT_NE(value, "holiday");
    }
    const auto frame =
        f.env.engine->grab_frame(*out, 0.5, 64, media::FrameTolerance::any_nearby, {});
    ASSERT_TRUE(frame);
    const auto row_level = [&](int y) {
        double s = 0;
        for (int x = 0; x < frame->width; ++x)
            s += frame->pixels[(static_cast<std::size_t>(y) * frame->width + x) * 3];
        return s / frame->width;
    };
    EXPECT_GT(row_level(2), 200);
    EXPECT_LT(row_level(frame->height - 3), 40);
    EXPECT_EQ(f.tempFiles().size(), 1u);
}

TEST(CompressReal, CancelledMidPassLeavesNoFile) {
    MediaFixture f(&media::ffmpeg_engine());
    const fs::path src = f.base.tmp.path / "long.mov";
    zv::test::ClipSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.fps = 10;
    spec.seconds = 4;
    spec.container = "mov";
    spec.pattern = zv::test::Pattern::texture;
    ASSERT_TRUE(zv::test::make_clip(src, spec));
    dispatch::Cancellation cancel;
    // Cancelled from the pass's own progress, as a user's tap would come in
    // while the encoder writes.
    const auto out = ZavronaVideo::compress(
        f.env, src, std::nullopt,
        [&](double x) {
            if (x > 0.1) cancel.cancel();
        },
        {}, &cancel);
    EXPECT_FALSE(out);
    EXPECT_TRUE(f.tempFiles().empty());
    EXPECT_FALSE(f.env.gate.busy());
}

}  // namespace
}  // namespace zv::share
