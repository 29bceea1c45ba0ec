#include "platform/media/media.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/exif.h"
#include "tests/support/file_bytes.h"
#include "tests/support/media_gen.h"
#include "tests/support/temp_dir.h"

namespace zv::media {
namespace {

using test::ClipSpec;
using test::Pattern;
using test::read_file;

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

double mean_level(const Image& img, int y0, int y1) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < img.width; ++x) {
            sum += img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels];
            ++n;
        }
    return n ? sum / n : 0;
}

class NullObserver final : public PassObserver {
  public:
    void sample(Track t, double) override { ++(t == Track::video ? video : audio); }
    void pump_finished(Track t) override { (t == Track::video ? video_done : audio_done) = true; }
    int video = 0, audio = 0;
    bool video_done = false, audio_done = false;
};

class MediaEngine : public ::testing::Test {
  protected:
    test::TempDir dir{"zv-media"};
    Engine& engine = ffmpeg_engine();
    fs::path clip(const std::string& name, const ClipSpec& spec) {
        const fs::path p = dir.path / name;
        EXPECT_TRUE(test::make_clip(p, spec)) << name;
        return p;
    }
};

TEST_F(MediaEngine, ProbeMeasuresTheFirstTracksUnderTheDisplayMatrix) {
    for (int rotation : {0, 90, 180, 270}) {
        ClipSpec spec;
        spec.rotation = rotation;
        spec.audio = true;
        spec.audio_channels = 1;
        spec.sample_rate = 22050;
        const auto info = engine.probe(clip("r" + std::to_string(rotation) + ".mp4", spec), {});
        ASSERT_TRUE(info) << info.detail;
        ASSERT_TRUE(info.value->video);
        const auto& v = *info.value->video;
        EXPECT_EQ(v.rotation, rotation);
        EXPECT_EQ(v.natural_width(), rotation % 180 ? 96 : 160);
        EXPECT_EQ(v.natural_height(), rotation % 180 ? 160 : 96);
        EXPECT_NEAR(v.nominal_fps, 10, 0.01);
        EXPECT_GT(v.data_rate_bps, 0);
        EXPECT_NEAR(info.value->duration_s, 1.0, 0.15);
        ASSERT_TRUE(info.value->audio);
        EXPECT_EQ(info.value->audio->channels, 1);
        EXPECT_EQ(info.value->audio->sample_rate, 22050);
    }
}

TEST_F(MediaEngine, BadInputIsAClearFailureNeverACrash) {
    ClipSpec spec;
    spec.seconds = 1;
    const fs::path good = clip("good.mp4", spec);
    const Bytes bytes = read_file(good);
    struct Case {
        const char* name;
        Bytes content;
    };
    const Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};
    for (const auto& c :
         {Case{"empty.mp4", {}}, Case{"text.mp4", text},
          Case{"head.mp4", Bytes(bytes.begin(), bytes.begin() + 64)},
          Case{"half.mp4", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)}}) {
        const fs::path p = dir.path / c.name;
        write_file(p, c.content);
        const auto info = engine.probe(p, {});
        if (info) {
            EXPECT_FALSE(info.value->video && info.value->video->coded_width == 0) << c.name;
        }
        CompressPlan plan;
        plan.source = p;
        plan.output = dir.path / (std::string("out_") + c.name);
        plan.width = 64;
        plan.height = 48;
        plan.fps = 10;
        plan.bit_rate = 500000;
        NullObserver obs;
        const auto r = engine.compress(plan, obs, {});
        // A cut clip may still give its first pictures; anything else fails.
        if (r.status == PassStatus::completed) {
            EXPECT_STREQ(c.name, "half.mp4");
        }
        EXPECT_FALSE(engine.grab_frame(p, 0.5, 48, FrameTolerance::any_nearby, {}) &&
                     c.content.size() < 100)
            << c.name;
        EXPECT_EQ(engine.open_audio(p, {}), nullptr) << c.name;
    }
    EXPECT_FALSE(engine.probe(dir.path / "missing.mp4", {}));

    // Sound only: probed, but no pass and no frame.
    const fs::path wav = dir.path / "voice.wav";
    write_file(wav, test::make_wav(test::sine(440, 0.5, 8000, 8000), 8000, 1));
    const auto info = engine.probe(wav, {});
    ASSERT_TRUE(info);
    EXPECT_FALSE(info.value->video);
    ASSERT_TRUE(info.value->audio);
    CompressPlan plan;
    plan.source = wav;
    plan.output = dir.path / "voice.mp4";
    plan.width = 64;
    plan.height = 48;
    NullObserver obs;
    const auto r = engine.compress(plan, obs, {});
    EXPECT_EQ(r.status, PassStatus::failed);
    EXPECT_EQ(r.failure, Failure::no_video);
    EXPECT_FALSE(engine.grab_frame(wav, 0.1, 48, FrameTolerance::any_nearby, {}));
}

TEST_F(MediaEngine, CompressWritesThePlanAndNothingOfTheSource) {
    ClipSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 24;
    spec.seconds = 0.5;
    spec.audio = true;
    spec.audio_channels = 6;
    spec.sample_rate = 48000;
    spec.tags = {{"location", "+48.8584+002.2945/"}, {"title", "holiday"}, {"comment", "secret"}};
    const fs::path src = clip("src.mp4", spec);
    const auto src_info = engine.probe(src, {});
    ASSERT_TRUE(src_info);
    ASSERT_TRUE(src_info.value->tags.count("format:title"));

    for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        if (codec == VideoCodec::hevc && !engine.hevc_encoder_available()) continue;
        CompressPlan plan;
        plan.source = src;
        plan.output = dir.path / (codec == VideoCodec::hevc ? "out_hevc.mp4" : "out_avc.mp4");
        plan.width = 160;
        plan.height = 96;
        plan.fps = 12;
        plan.key_interval = 24;
        plan.bit_rate = 500000;
        plan.codec = codec;
        plan.audio = AudioPlan{2, 48000, 64000};
        NullObserver obs;
        const auto r = engine.compress(plan, obs, {});
        ASSERT_EQ(r.status, PassStatus::completed) << r.detail << " " << static_cast<int>(codec);
        EXPECT_TRUE(obs.video_done && obs.audio_done);
        EXPECT_EQ(obs.video, 6);
        const auto out = engine.probe(plan.output, {});
        ASSERT_TRUE(out);
        const auto& v = *out.value->video;
        EXPECT_EQ(v.coded_width, 160);
        EXPECT_EQ(v.coded_height, 96);
        EXPECT_NEAR(v.nominal_fps, 12, 0.01);
        EXPECT_EQ(v.codec_tag, codec == VideoCodec::hevc ? "hvc1" : "avc1");
        EXPECT_EQ(v.profile, codec == VideoCodec::hevc ? "Main" : "High");
        EXPECT_EQ(v.max_b_frames, 0);
        EXPECT_EQ(v.color_primaries, "bt709");
        EXPECT_EQ(v.color_matrix, "bt709");
        EXPECT_EQ(v.color_range, "tv");
        EXPECT_TRUE(out.value->index_first);
        ASSERT_TRUE(out.value->audio);
        EXPECT_EQ(out.value->audio->codec, "aac");
        EXPECT_EQ(out.value->audio->channels, 2);
        for (const auto& [k, value] : out.value->tags) {
            EXPECT_EQ(k.find("location"), std::string::npos) << k;
            EXPECT_NE(value, "holiday") << k;
            EXPECT_NE(value, "secret") << k;
        }
    }
}

TEST_F(MediaEngine, CancellingAPassEndsItAtOnce) {
    ClipSpec spec;
    spec.seconds = 3;
    const fs::path src = clip("long.mp4", spec);
    CompressPlan plan;
    plan.source = src;
    plan.output = dir.path / "cancelled.mp4";
    plan.width = 160;
    plan.height = 96;
    plan.fps = 10;
    plan.bit_rate = 500000;
    dispatch::Cancellation cancel;
    // Cancelled by the first sample.
    class CancelOnSample final : public PassObserver {
      public:
        explicit CancelOnSample(dispatch::Cancellation& c) : c_(c) {}
        void sample(Track, double) override { c_.cancel(); }
        void pump_finished(Track) override {}

      private:
        dispatch::Cancellation& c_;
    } obs(cancel);
    const auto r = engine.compress(plan, obs, {&cancel});
    EXPECT_EQ(r.status, PassStatus::cancelled);
    EXPECT_EQ(r.failure, Failure::cancelled);

    // A time limit that has run out ends the call as well.
    NullObserver quiet;
    const auto late = engine.compress(plan, quiet, {nullptr, std::chrono::milliseconds(0)});
    EXPECT_EQ(late.status, PassStatus::failed);
}

TEST_F(MediaEngine, FrameGrabIsUprightAndFitted) {
    for (int rotation : {0, 90, 180, 270}) {
        ClipSpec spec;
        spec.width = 192;
        spec.height = 96;
        spec.rotation = rotation;
        spec.pattern = Pattern::top_bright;
        const fs::path p = clip("g" + std::to_string(rotation) + ".mp4", spec);
        for (const auto tol : {FrameTolerance::any_nearby, FrameTolerance::at_or_before}) {
            const auto img = engine.grab_frame(p, 0.5, 48, tol, {});
            ASSERT_TRUE(img) << rotation;
            EXPECT_EQ(img->width, rotation % 180 ? 24 : 48) << rotation;
            EXPECT_EQ(img->height, rotation % 180 ? 48 : 24) << rotation;
            EXPECT_GT(mean_level(*img, 0, img->height / 2 - 2), 200) << rotation;
            EXPECT_LT(mean_level(*img, img->height / 2 + 2, img->height), 40) << rotation;
        }
    }
}

TEST_F(MediaEngine, PicturesDecodeUprightScaledAndNeverUp) {
    struct Case {
        int orientation, w, h, max, want_w, want_h;
    };
    for (const auto c : {Case{1, 400, 300, 160, 160, 120}, Case{6, 400, 300, 160, 160, 120},
                         Case{3, 400, 300, 0, 400, 300}, Case{8, 300, 400, 100, 75, 100},
                         Case{1, 100, 50, 200, 100, 50}}) {
        const auto jpeg = test::make_jpeg(c.w, c.h, c.orientation);
        const auto img = engine.decode_image(jpeg, c.max);
        ASSERT_TRUE(img) << c.orientation;
        EXPECT_EQ(img->width, c.want_w) << c.orientation;
        EXPECT_EQ(img->height, c.want_h) << c.orientation;
        EXPECT_GT(mean_level(*img, 0, img->height / 2 - 2), 200) << c.orientation;
        EXPECT_LT(mean_level(*img, img->height / 2 + 2, img->height), 50) << c.orientation;
    }
    const auto png = engine.decode_image(test::make_png(300, 200, true), 150);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->has_alpha());
    EXPECT_EQ(png->width, 150);
    EXPECT_EQ(png->height, 100);
    EXPECT_FALSE(engine.decode_image(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}, 100));
    EXPECT_FALSE(engine.decode_image(Bytes(64, 0x42), 100));
    const auto truncated = test::make_png(64, 64, false);
    EXPECT_FALSE(engine.decode_image(std::span(truncated).first(truncated.size() / 2), 0));
}

// A shared GIF is routed as a picture: it decodes to its first frame, fitted
// like any other picture; a broken one is refused.
TEST_F(MediaEngine, GifDecodesToItsFirstFrame) {
    struct Case {
        int w, h, frames, max, want_w, want_h;
    };
    for (const auto c : {Case{120, 80, 2, 0, 120, 80}, Case{120, 80, 3, 60, 60, 40},
                         Case{40, 90, 1, 200, 40, 90}}) {
        const auto gif = test::make_gif(c.w, c.h, c.frames);
        ASSERT_FALSE(gif.empty());
        const auto img = engine.decode_image(gif, c.max);
        ASSERT_TRUE(img) << c.w << "x" << c.h;
        EXPECT_EQ(img->width, c.want_w);
        EXPECT_EQ(img->height, c.want_h);
        EXPECT_FALSE(img->has_alpha());
        EXPECT_GT(mean_level(*img, 0, img->height / 2 - 2), 200);
        EXPECT_LT(mean_level(*img, img->height / 2 + 2, img->height), 50);
    }
    const auto gif = test::make_gif(64, 64);
    EXPECT_FALSE(engine.decode_image(std::span(gif).first(13), 0));
    EXPECT_FALSE(engine.decode_image(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 0));
}

// A phone's HEIC photo is routed as a picture too: one HEVC item or a grid
// of tiles, turned upright as the file says, fitted like any other picture.
TEST_F(MediaEngine, HeicDecodesItsPrimaryPictureUpright) {
    struct Case {
        int w, h, tile, irot;
        bool idat;
        int max, want_w, want_h;
    };
    for (const auto c :
         {Case{120, 80, 0, 0, false, 0, 120, 80}, Case{80, 120, 0, 1, false, 0, 80, 120},
          Case{80, 120, 0, 3, false, 0, 80, 120}, Case{200, 136, 64, 0, false, 0, 200, 136},
          Case{200, 136, 64, 1, true, 0, 200, 136}, Case{136, 200, 64, 2, false, 100, 68, 100}}) {
        const auto heic = test::make_heic(c.w, c.h, c.tile, c.irot, c.idat);
        ASSERT_FALSE(heic.empty());
        const auto img = engine.decode_image(heic, c.max);
        ASSERT_TRUE(img) << c.w << "x" << c.h << " tile " << c.tile << " irot " << c.irot;
        EXPECT_EQ(img->width, c.want_w);
        EXPECT_EQ(img->height, c.want_h);
        EXPECT_GT(mean_level(*img, 0, img->height / 2 - 2), 200) << c.irot;
        EXPECT_LT(mean_level(*img, img->height / 2 + 2, img->height), 50) << c.irot;
    }
    const auto heic = test::make_heic(200, 136, 64);
    EXPECT_FALSE(engine.decode_image(std::span(heic).first(heic.size() - 40), 0));
    EXPECT_FALSE(engine.decode_image(std::span(heic).first(300), 0));
    Bytes tiles_lost = heic;
    tiles_lost.resize(heic.size() / 2);
    EXPECT_FALSE(engine.decode_image(tiles_lost, 0));
}

TEST_F(MediaEngine, EncodersWriteNoMetadata) {
    const auto tagged = test::make_jpeg(64, 32, 6);
    const auto img = engine.decode_image(tagged, 0);
    ASSERT_TRUE(img);
    const auto jpeg = engine.encode_jpeg(*img, 0.85);
    ASSERT_TRUE(jpeg);
    for (std::size_t i = 0; i + 1 < jpeg->size(); ++i) {
        // No APP1 (EXIF or XMP) segment before the picture data.
        if ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xDA) break;
        EXPECT_FALSE((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xE1) << i;
    }
    EXPECT_EQ(jpeg_exif_orientation(*jpeg), 1);
    const auto png = engine.encode_png(*img);
    ASSERT_TRUE(png);
    const auto back = engine.decode_image(*png, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, img->width);
    EXPECT_EQ(back->pixels, img->pixels);
}

TEST_F(MediaEngine, AudioReadsTheFirstChannelAtAPosition) {
    // Left: a ramp of sample indices; right: silence.
    const int rate = 8000, frames = 16000;
    std::vector<float> stereo(frames * 2);
    for (int i = 0; i < frames; ++i) stereo[i * 2] = static_cast<float>(i % 1000) / 1000.0f;
    const fs::path p = dir.path / "ramp.wav";
    write_file(p, test::make_wav(stereo, rate, 2));
    auto reader = engine.open_audio(p, {});
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->length_frames(), frames);
    EXPECT_EQ(reader->sample_rate(), rate);
    const auto got = reader->read_first_channel(12345, 100);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_NEAR(got[0], 0.345f, 0.001f);
    EXPECT_NEAR(got[99], 0.444f, 0.001f);
    EXPECT_EQ(reader->read_first_channel(15990, 100).size(), 10u);
}

}  // namespace
}  // namespace zv::media
