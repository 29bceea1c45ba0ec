#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "media_env.h"
#include "sealing.h"

// A recording's 60 loudness levels, normalised against its own 92nd
// percentile, for the small waveform its recipients see.
namespace zv::share {

inline constexpr int kWaveformPoints = 60;
inline constexpr int kWaveformWindow = 4'096;
inline constexpr int kWaveformStride = 8;
inline constexpr double kWaveformPercentile = 0.92;
inline constexpr double kWaveformFloor = 0.000001;
inline constexpr double kWaveformExponent = 0.7;

// The level at floor((count - 1) x 0.92) of the sorted levels, at least 1e-6.
double referenceLevel(std::vector<double> levels);
// min(level / ref, 1) ^ 0.7 for each level.
std::vector<float> shapeLevels(const std::vector<double>& levels);
std::optional<std::vector<float>> waveformPeaks(MediaEnv& env, const std::filesystem::path& file,
                                                int n);
std::optional<std::vector<float>> writeWaveform(MediaEnv& env, const MediaSource& source,
                                                std::string_view extension);
std::vector<std::uint8_t> waveformBytes(const std::vector<float>& peaks);

}  // namespace zv::share
