#include "previews.h"

#include <algorithm>
#include <cmath>

#include "platform/text/text.h"

namespace zv::share {

std::optional<Bytes> thumbnailJPEG(MediaEnv& env, std::span<const std::uint8_t> bytes,
                                   double maxPixelSize, double quality) {
    const int max = static_cast<int>(maxPixelSize);
    if (max < 1) return std::nullopt;
    const auto image = env.engine->decode_image(bytes, max);
    if (!image) return std::nullopt;
    return env.engine->encode_jpeg(*image, quality);
}

std::optional<media::Image> redrawImage(MediaEnv& env, const media::Image& image, bool hasAlpha,
                                        double x) {
    const double w = image.width, h = image.height;
    const double side = std::max(x, 1.0);
    const double k = std::min({1.0, side / std::max(w, 1.0), side / std::max(h, 1.0)});
    const int tw = std::max(1, static_cast<int>(std::lround(std::max(k * w, 1.0))));
    const int th = std::max(1, static_cast<int>(std::lround(std::max(k * h, 1.0))));
    auto out = env.engine->resize(image, tw, th);
    if (!out) return std::nullopt;
    if (!hasAlpha && out->has_alpha()) {
        media::Image opaque;
        opaque.width = out->width;
        opaque.height = out->height;
        opaque.channels = 3;
        opaque.pixels.resize(static_cast<std::size_t>(out->width) * out->height * 3);
        for (std::size_t i = 0, n = opaque.pixels.size() / 3; i < n; ++i) {
            const unsigned a = out->pixels[i * 4 + 3];
            for (int c = 0; c < 3; ++c)
                opaque.pixels[i * 3 + c] =
                    static_cast<std::uint8_t>((out->pixels[i * 4 + c] * a + 127) / 255);
        }
        return opaque;
    }
    return out;
}

std::optional<Bytes> encodePreviewImage(MediaEnv& env, const media::Image& image,
                                        std::size_t budget, double x) {
    if (image.has_alpha()) {
        const std::size_t limit = std::max<std::size_t>(budget, kPngBudgetFloor);
        while (x > 16) {
            if (const auto r = redrawImage(env, image, true, x)) {
                const auto png = env.engine->encode_png(*r);
                if (png && png->size() <= limit) return png;
            }
            x = std::max(std::floor(x * 0.7), 16.0);
        }
        const auto last = redrawImage(env, image, true, 16);
        if (!last) return std::nullopt;
        return env.engine->encode_png(*last);
    }
    const auto r = redrawImage(env, image, false, x);
    if (!r) return std::nullopt;
    for (std::size_t i = 0; i < kJpegQualityLadder.size(); ++i) {
        auto jpeg = env.engine->encode_jpeg(*r, kJpegQualityLadder[i]);
        if (!jpeg) return std::nullopt;
        if (jpeg->size() <= budget || i + 1 == kJpegQualityLadder.size()) return jpeg;
    }
    return std::nullopt;
}

PosterMoment posterFrame(std::string_view fileName, double durationS) {
    PosterMoment m;
    if (fileName.starts_with(kVoiceNotePrefix)) {
        const double t = durationS - 0.05;
        m.seconds = std::isfinite(durationS) && t >= 0 ? t : 0;
        m.tolerance = media::FrameTolerance::at_or_before;
    }
    return m;
}

std::optional<std::string> pickerThumbnail(MediaEnv& env, const std::filesystem::path& video) {
    const auto info = env.engine->probe(video, env.limits());
    const double duration = info ? info.value->duration_s : NAN;
    const auto moment = posterFrame(video.filename().string(), duration);
    const auto frame =
        env.engine->grab_frame(video, moment.seconds, 640, moment.tolerance, env.limits());
    if (!frame) return std::nullopt;
    const auto jpeg = env.engine->encode_jpeg(*frame, 0.8);
    if (!jpeg) return std::nullopt;
    const auto decoded = env.engine->decode_image(*jpeg, 0);
    if (!decoded) return std::nullopt;
    const auto preview = encodePreviewImage(env, *decoded, 12'000, 320);
    if (!preview) return std::nullopt;
    return text::base64_encode(*preview);
}

}  // namespace zv::share
