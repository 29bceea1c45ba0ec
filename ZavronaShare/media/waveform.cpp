#include "waveform.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::share {

double referenceLevel(std::vector<double> levels) {
    if (levels.empty()) return kWaveformFloor;
    std::sort(levels.begin(), levels.end());
    const auto at = static_cast<std::size_t>(
        std::floor(static_cast<double>(levels.size() - 1) * kWaveformPercentile));
    return std::max(levels[at], kWaveformFloor);
}

std::vector<float> shapeLevels(const std::vector<double>& levels) {
    const double ref = std::max(referenceLevel(levels), kWaveformFloor);
    std::vector<float> peaks;
    peaks.reserve(levels.size());
    for (double level : levels)
        peaks.push_back(
            static_cast<float>(std::pow(std::min(level / ref, 1.0), kWaveformExponent)));
    return peaks;
}

std::optional<std::vector<float>> waveformPeaks(MediaEnv& env, const std::filesystem::path& file,
                                                int n) {
    if (n < 1) return std::nullopt;
    auto reader = env.engine->open_audio(file, env.limits());
    if (!reader) return std::nullopt;
    const std::int64_t L = reader->length_frames();
    if (L <= 256) return std::nullopt;
    std::vector<double> levels(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const auto position = static_cast<std::int64_t>(std::floor(static_cast<double>(L) * i / n));
        const auto samples = reader->read_first_channel(position, kWaveformWindow);
        if (samples.empty()) continue;
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t k = 0; k < samples.size(); k += kWaveformStride) {
            sum += std::fabs(samples[k]);
            ++count;
        }
        levels[static_cast<std::size_t>(i)] = sum / static_cast<double>(count);
    }
    return shapeLevels(levels);
}

std::optional<std::vector<float>> writeWaveform(MediaEnv& env, const MediaSource& source,
                                                std::string_view extension) {
    if (source.kind == MediaSource::Kind::file)
        return waveformPeaks(env, source.path, kWaveformPoints);
    std::string name = "wave_" + text::random_uuid();
    // Only a plain extension names the file; the decoder needs no other.
    if (isSafeExtension(extension)) name += "." + std::string(extension);
    const auto copy = env.tempDir / name;
    env.temporaries->track(copy);
    if (!files::write_file_atomic(copy, source.bytes)) {
        env.temporaries->remove(copy);
        return std::nullopt;
    }
    auto peaks = waveformPeaks(env, copy, kWaveformPoints);
    env.temporaries->remove(copy);
    return peaks;
}

std::vector<std::uint8_t> waveformBytes(const std::vector<float>& peaks) {
    std::vector<std::uint8_t> out;
    out.reserve(peaks.size());
    for (float p : peaks) {
        const double v = std::round(static_cast<double>(p) * 255.0);
        out.push_back(static_cast<std::uint8_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0)));
    }
    return out;
}

}  // namespace zv::share
