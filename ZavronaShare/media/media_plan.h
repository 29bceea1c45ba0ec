#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/media/media.h"

// The numbers of a compression pass, apart from any engine: output size,
// frame rate, bit rate, codec, audio plan, the pass-through test and the
// moments the validation samples.
namespace zv::share {

inline constexpr double kLongSideMax = 848;
inline constexpr double kBitRateArea = 405'344;  // 848 x 478 gets 1.6 Mbit/s
inline constexpr double kBitRateBase = 1'600'000;
inline constexpr std::int64_t kBitRateMax = 4'000'000;
inline constexpr std::int64_t kBitRateMin = 500'000;
inline constexpr double kPassThroughSide = 848 * 1.05;
inline constexpr float kPassThroughDataRate = 3'250'000.0f;
inline constexpr std::uint32_t kLayoutMono = 6'553'601;
inline constexpr std::uint32_t kLayoutStereo = 6'619'138;

struct VideoPlan {
    int width = 0;
    int height = 0;
    int fps = 30;
    int keyInterval = 60;
    std::int64_t bitRate = 0;
    media::VideoCodec codec = media::VideoCodec::h264;
};

struct AudioPlanValues {
    media::AudioPlan plan;
    std::uint32_t layoutTag = kLayoutStereo;
};

// Halves away from zero, as the plan rounds.
double roundHalfAway(double v);
// max(16, 16 x round(side x s / 16)).
int outputSide(double side, double scale);
int planFps(double nominalFps);
std::int64_t planBitRate(int width, int height, double durationS, bool hevc);
// W and H are the upright (absolute) sides; nothing when either is below 1.
std::optional<VideoPlan> planVideo(double W, double H, double nominalFps, double durationS,
                                   bool hevc);
// From the first audio description: rate (0 when unknown) and channels.
AudioPlanValues planAudio(int sampleRate, int channels);
bool passThrough(bool hasRange, double S, float dataRate, std::string_view extension);
// The engine's job for a plan: the video values, and the audio plan of the
// source's first audio track when it has one.
media::CompressPlan compressJob(const VideoPlan& plan, const media::AssetInfo& source_info,
                                const std::filesystem::path& source,
                                const std::filesystem::path& output,
                                std::optional<media::TimeRange> range);
// 10 %, 50 % and 90 % of the duration (1 s when it is not a positive number).
std::array<double, 3> sampleMoments(double durationS);

}  // namespace zv::share
