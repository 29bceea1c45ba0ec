#include "ZavronaShare/media/waveform.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media_fixture.h"
#include "tests/support/media_gen.h"

namespace zv::share {
namespace {

struct WaveFixture : test::MediaFixture {
    WaveFixture() : MediaFixture(&media::ffmpeg_engine()) {}
    std::filesystem::path wav(const std::string& name, const std::vector<float>& samples,
                              int rate = 8000) {
        const auto p = base.tmp.path / name;
        const auto bytes = zv::test::make_wav(samples, rate, 1);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
};

TEST(Waveform, ShortRecordingsHaveNone) {
    WaveFixture f;
    EXPECT_FALSE(waveformPeaks(f.env, f.wav("256.wav", std::vector<float>(256, 0.5f)), 60));
    const auto p = waveformPeaks(f.env, f.wav("257.wav", zv::test::sine(440, 0.5, 257, 8000)), 60);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 60u);
    EXPECT_FALSE(waveformPeaks(f.env, f.base.tmp.path / "missing.wav", 60));
}

TEST(Waveform, SilenceToneAndAQuieterHalf) {
    WaveFixture f;
    const int rate = 8000, frames = 8000 * 60;  // points 8,000 frames apart, windows of 4,096
    const auto silence =
        waveformPeaks(f.env, f.wav("silence.wav", std::vector<float>(frames, 0.0f)), 60);
    ASSERT_TRUE(silence);
    EXPECT_EQ(waveformBytes(*silence), std::vector<std::uint8_t>(60, 0));

    const auto tone =
        waveformPeaks(f.env, f.wav("tone.wav", zv::test::sine(441, 0.8, frames, rate)), 60);
    ASSERT_TRUE(tone);
    for (auto b : waveformBytes(*tone)) EXPECT_GE(b, 245);

    // The first half at half the amplitude of the second: 0.5 of the
    // reference gives round(0.5^0.7 x 255) = 157.
    auto halves = zv::test::sine(441, 0.8, frames, rate);
    for (int i = 0; i < frames / 2; ++i) halves[i] *= 0.5f;
    const auto bytes = waveformBytes(*waveformPeaks(f.env, f.wav("halves.wav", halves), 60));
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(bytes[i], 157, 3) << i;
    for (int i = 30; i < 60; ++i) EXPECT_GE(bytes[i], 250) << i << " " << int(bytes[i]);
}

TEST(Waveform, InMemoryRecordingLeavesNoCopyBehind) {
    WaveFixture f;
    const auto bytes = zv::test::make_wav(zv::test::sine(300, 0.5, 16000, 8000), 8000, 1);
    for (const std::string ext : {"wav", "", "../x"}) {
        const auto peaks = writeWaveform(f.env, MediaSource::memory(bytes), ext);
        ASSERT_TRUE(peaks) << ext;
        EXPECT_EQ(peaks->size(), 60u);
        EXPECT_TRUE(f.tempFiles().empty()) << ext;
    }
    EXPECT_FALSE(writeWaveform(f.env, MediaSource::memory(zv::test::Bytes(50, 1)), "wav"));
    EXPECT_TRUE(f.tempFiles().empty());
}

}  // namespace
}  // namespace zv::share
