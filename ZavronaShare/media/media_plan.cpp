#include "media_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace zv::share {

double roundHalfAway(double v) {
    return std::round(v);
}

int outputSide(double side, double scale) {
    return std::max(16, 16 * static_cast<int>(roundHalfAway(side * scale / 16.0)));
}

int planFps(double nominalFps) {
    if (!(nominalFps > 1)) return 30;
    return std::min(30, static_cast<int>(roundHalfAway(nominalFps)));
}

std::int64_t planBitRate(int width, int height, double D, bool hevc) {
    double rate = static_cast<double>(width) * height / kBitRateArea * kBitRateBase;
    if (std::isfinite(D) && D > 0) {
        if (D < 10)
            rate *= 1.4;
        else if (D < 20)
            rate *= 1.25;
        else if (D < 30)
            rate *= 1.1;
    }
    if (hevc) rate *= 0.7;
    const auto truncated = static_cast<std::int64_t>(rate);
    return std::clamp(truncated, kBitRateMin, kBitRateMax);
}

std::optional<VideoPlan> planVideo(double W, double H, double nominalFps, double D, bool hevc) {
    if (!(W >= 1) || !(H >= 1)) return std::nullopt;
    const double S = std::max(W, H);
    const double s = std::min(kLongSideMax / S, 1.0);
    VideoPlan p;
    p.width = outputSide(W, s);
    p.height = outputSide(H, s);
    p.fps = planFps(nominalFps);
    p.keyInterval = 2 * p.fps;
    p.bitRate = planBitRate(p.width, p.height, D, hevc);
    p.codec = hevc ? media::VideoCodec::hevc : media::VideoCodec::h264;
    return p;
}

AudioPlanValues planAudio(int sampleRate, int channels) {
    const int R = sampleRate > 0 ? sampleRate : 44'100;
    const int N = channels != 0 ? channels : 2;
    AudioPlanValues v;
    v.plan.sample_rate = R;
    v.plan.channels = std::min(N, 2);
    v.plan.bit_rate = N == 1 ? 48'000 : 64'000;
    v.layoutTag = N == 1 ? kLayoutMono : kLayoutStereo;
    return v;
}

bool passThrough(bool hasRange, double S, float dataRate, std::string_view extension) {
    if (hasRange || !(S <= kPassThroughSide)) return false;
    if (!(dataRate > 0.0f) || !(dataRate <= kPassThroughDataRate)) return false;
    std::string ext(extension);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == "mp4" || ext == "m4v";
}

media::CompressPlan compressJob(const VideoPlan& plan, const media::AssetInfo& info,
                                const std::filesystem::path& source,
                                const std::filesystem::path& output,
                                std::optional<media::TimeRange> range) {
    media::CompressPlan job;
    job.source = source;
    job.output = output;
    job.width = plan.width;
    job.height = plan.height;
    job.fps = plan.fps;
    job.key_interval = plan.keyInterval;
    job.bit_rate = plan.bitRate;
    job.codec = plan.codec;
    job.range = range;
    if (info.audio) job.audio = planAudio(info.audio->sample_rate, info.audio->channels).plan;
    return job;
}

std::array<double, 3> sampleMoments(double D) {
    const double d = std::isfinite(D) && D > 0 ? D : 1.0;
    return {0.1 * d, 0.5 * d, 0.9 * d};
}

}  // namespace zv::share
