#include <gtest/gtest.h>

#include "ZavronaShare/media/video_compress.h"
#include "media_fixture.h"
#include "tests/support/media_gen.h"

namespace zv::share {
namespace {

using test::MediaFixture;
namespace fs = std::filesystem;

// A .mov clip of the given size and length.
zv::test::ClipSpec movClip(int width, int height, int fps, double seconds,
                           zv::test::Pattern pattern) {
    zv::test::ClipSpec spec;
    spec.width = width;
    spec.height = height;
    spec.fps = fps;
    spec.seconds = seconds;
    spec.container = "mov";
    spec.pattern = pattern;
    return spec;
}

// The real engine end to end: a portrait 1080p clip stored sideways, with
// 5.1 sound and a location tag.
TEST(CompressReal, RotatedClipComesOutUprightAtThePlannedSize) {
    MediaFixture f(&media::ffmpeg_engine());
    const fs::path src = f.base.tmp.path / "portrait.mov";
    auto spec = movClip(1920, 1080, 5, 1, zv::test::Pattern::top_bright);
    spec.rotation = 90;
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

// Two pictures a day apart: rendered every 1/fps, the pass would encode for
// minutes and write megabytes; bounded, it gives up at once and the source
// is sent.
TEST(CompressReal, TwoFramesADayApartSendTheSource) {
    MediaFixture f(&media::ffmpeg_engine());
    // Unbounded, the pass would run into this limit and give nothing.
    f.env.engineTimeLimit = std::chrono::seconds(30);
    const fs::path src = f.base.tmp.path / "sparse.mov";
    auto spec = movClip(64, 64, 30, 1, zv::test::Pattern::bright);
    spec.frame_times = {0, 86'400};
    ASSERT_TRUE(zv::test::make_clip(src, spec));
    const auto info = f.env.engine->probe(src, {});
    ASSERT_TRUE(info);
    ASSERT_GT(info.value->duration_s, 86'000);
    const auto out = ZavronaVideo::compress(f.env, src, std::nullopt, {}, {});
    EXPECT_EQ(out, src);
    const auto log = f.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("[video] BOUND ")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" — sending the source (0 MB)")) << log[0];
    EXPECT_TRUE(f.tempFiles().empty());
}

TEST(CompressReal, CancelledMidPassLeavesNoFile) {
    MediaFixture f(&media::ffmpeg_engine());
    const fs::path src = f.base.tmp.path / "long.mov";
    ASSERT_TRUE(zv::test::make_clip(src, movClip(320, 240, 10, 4, zv::test::Pattern::texture)));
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
