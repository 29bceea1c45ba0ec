#include <gtest/gtest.h>

#include <cmath>

#include "ZavronaShare/media/media_plan.h"
#include "ZavronaShare/media/previews.h"
#include "ZavronaShare/media/waveform.h"

namespace zv::share {
namespace {

TEST(VideoPlan, SizesFrameRatesAndCodecs) {
    struct Case {
        double W, H, fps;
        int w, h, want_fps;
    };
    for (const auto c : {Case{1920, 1080, 30, 848, 480, 30}, Case{1080, 1920, 29.97, 480, 848, 30},
                         Case{640, 360, 24, 640, 368, 24}, Case{10, 8, 59.94, 16, 16, 30},
                         Case{890, 500, 0, 848, 480, 30}, Case{200, 100, 1, 208, 96, 30},
                         Case{200, 100, 1.4, 208, 96, 1}}) {
        const auto p = planVideo(c.W, c.H, c.fps, 12, true);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(p->height, c.h) << c.W << "x" << c.H;
        EXPECT_EQ(p->fps, c.want_fps) << c.fps;
        EXPECT_EQ(p->keyInterval, 2 * c.want_fps);
        EXPECT_EQ(p->codec, media::VideoCodec::hevc);
    }
    EXPECT_EQ(planVideo(1280, 720, 30, 5, false)->codec, media::VideoCodec::h264);
    EXPECT_FALSE(planVideo(0, 1080, 30, 5, true));
    EXPECT_FALSE(planVideo(1920, 0.5, 30, 5, true));
    EXPECT_FALSE(planVideo(NAN, 100, 30, 5, true));
}

TEST(VideoPlan, BitRates) {
    struct Case {
        int w, h;
        double D;
        bool hevc;
        std::int64_t want;
    };
    for (const auto c :
         {Case{848, 480, 8, true, 1'574'560}, Case{848, 480, 60, false, 1'606'694},
          Case{848, 478, 30, false, 1'600'000}, Case{848, 478, 10, false, 2'000'000},
          Case{848, 478, 19.99, false, 2'000'000}, Case{848, 478, 20, false, 1'760'000},
          Case{848, 478, 0, false, 1'600'000}, Case{848, 478, -3, false, 1'600'000},
          Case{848, 478, INFINITY, false, 1'600'000}, Case{848, 478, NAN, true, 1'120'000},
          Case{3840, 2160, 5, false, 4'000'000}, Case{160, 96, 60, false, 500'000}})
        EXPECT_EQ(planBitRate(c.w, c.h, c.D, c.hevc), c.want) << c.w << "x" << c.h << " D=" << c.D;
}

TEST(AudioPlan, ChannelsRatesAndLayouts) {
    struct Case {
        int rate, channels, want_rate, want_channels;
        std::int64_t bit_rate;
        std::uint32_t layout;
    };
    for (const auto c :
         {Case{48000, 6, 48000, 2, 64000, kLayoutStereo},
          Case{22050, 1, 22050, 1, 48000, kLayoutMono}, Case{0, 0, 44100, 2, 64000, kLayoutStereo},
          Case{44100, 2, 44100, 2, 64000, kLayoutStereo}}) {
        const auto a = planAudio(c.rate, c.channels);
        EXPECT_EQ(a.plan.sample_rate, c.want_rate);
        EXPECT_EQ(a.plan.channels, c.want_channels);
        EXPECT_EQ(a.plan.bit_rate, c.bit_rate);
        EXPECT_EQ(a.layoutTag, c.layout);
    }
}

TEST(VideoPlan, PassThrough) {
    struct Case {
        bool range;
        double S;
        float rate;
        const char* ext;
        bool want;
    };
    for (const auto c :
         {Case{false, 870, 2.5e6f, "mp4", true}, Case{false, 870, 2.5e6f, "MOV", false},
          Case{false, 870, 2.5e6f, "M4V", true}, Case{true, 870, 2.5e6f, "mp4", false},
          Case{false, 890.4000000000001, 3.25e6f, "mp4", true},
          Case{false, 890.41, 1e6f, "mp4", false}, Case{false, 870, 3'250'001.0f, "mp4", false},
          Case{false, 870, 0, "mp4", false}})
        EXPECT_EQ(passThrough(c.range, c.S, c.rate, c.ext), c.want)
            << c.S << " " << c.rate << " " << c.ext;
}

TEST(Validation, SampleMoments) {
    EXPECT_EQ(sampleMoments(1), (std::array<double, 3>{0.1, 0.5, 0.9}));
    for (double unknown : {0.0, -1.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(sampleMoments(unknown), sampleMoments(1));
    EXPECT_EQ(sampleMoments(20), (std::array<double, 3>{2, 10, 18}));
}

TEST(Previews, QualityLadderAndPosterMoments) {
    EXPECT_EQ(kJpegQualityLadder,
              (std::array<double, 5>{0.6, 0.44999999999999996, 0.29999999999999993,
                                     0.14999999999999994, 0.1}));
    struct Case {
        const char* name;
        double duration, want;
        media::FrameTolerance tol;
    };
    for (const auto c : {Case{"vnote_D123.mp4", 4.0, 3.95, media::FrameTolerance::at_or_before},
                         Case{"vnote_Dx.mov", 0.03, 0, media::FrameTolerance::at_or_before},
                         Case{"vnote_Dx.mov", NAN, 0, media::FrameTolerance::at_or_before},
                         Case{"clip.mp4", 4.0, 0.1, media::FrameTolerance::any_nearby},
                         Case{"vnote_d.mp4", 4.0, 0.1, media::FrameTolerance::any_nearby}}) {
        const auto m = posterFrame(c.name, c.duration);
        EXPECT_DOUBLE_EQ(m.seconds, c.want) << c.name;
        EXPECT_EQ(m.tolerance, c.tol);
    }
}

TEST(Waveform, ReferenceShapeAndBytes) {
    std::vector<double> levels(60, 0.2);
    for (int i = 0; i < 30; ++i) levels[i] = 0.1;  // half the reference
    levels[59] = 0.9;                              // louder than the reference
    EXPECT_DOUBLE_EQ(referenceLevel(levels), 0.2);
    const auto bytes = waveformBytes(shapeLevels(levels));
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[0], 157);  // round(0.5^0.7 x 255)
    EXPECT_EQ(bytes[40], 255);
    EXPECT_EQ(bytes[59], 255);
    const auto silence = waveformBytes(shapeLevels(std::vector<double>(60, 0.0)));
    EXPECT_EQ(silence, std::vector<std::uint8_t>(60, 0));
    EXPECT_DOUBLE_EQ(referenceLevel({0.0}), 0.000001);
    EXPECT_EQ(waveformBytes({-0.2f, 0.001f, 0.5f, 1.7f, NAN}),
              (std::vector<std::uint8_t>{0, 0, 128, 255, 0}));
}

}  // namespace
}  // namespace zv::share
