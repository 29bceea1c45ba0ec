#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media_env.h"

// Pictures re-encoded at a bounded size, the small previews that travel in
// a manifest within a byte budget, and the poster frame of a video.
namespace zv::share {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<double, 5> kJpegQualityLadder = {0.6, 0.6 - 0.15, 0.6 - 0.15 - 0.15,
                                                             0.6 - 0.15 - 0.15 - 0.15, 0.1};
inline constexpr int kPngBudgetFloor = 4'096;
inline constexpr std::string_view kVoiceNotePrefix = "vnote_D";

// Decoded no larger than needed (longer side at most maxPixelSize, never
// scaled up), upright, as JPEG at the quality.
std::optional<Bytes> thumbnailJPEG(MediaEnv& env, std::span<const std::uint8_t> bytes,
                                   double maxPixelSize, double quality);
// Scaled down (never up) to fit a square of the side, at least 1 pixel a
// side; an opaque redraw drops the alpha over black.
std::optional<media::Image> redrawImage(MediaEnv& env, const media::Image& image, bool hasAlpha,
                                        double side);
// PNG for pictures with alpha (shrinking until it fits max(budget, 4,096)),
// else JPEG down the quality ladder (the last step whatever its size).
std::optional<Bytes> encodePreviewImage(MediaEnv& env, const media::Image& image,
                                        std::size_t budget, double side);

// Voice-note clips take the last frame at or before the moment; any other
// video keeps the platform's default of any nearby frame.
struct PosterMoment {
    double seconds = 0.1;
    media::FrameTolerance tolerance = media::FrameTolerance::any_nearby;
};
PosterMoment posterFrame(std::string_view fileName, double durationS);
// The base64 preview of a video from its poster frame.
std::optional<std::string> pickerThumbnail(MediaEnv& env, const std::filesystem::path& video);

}  // namespace zv::share
