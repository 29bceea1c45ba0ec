#include "fake_engine.h"

#include <fstream>

#include "images.h"

namespace zv::media {
namespace {

bool write_stub(const fs::path& p) {
    std::ofstream out(p, std::ios::binary);
    out << "stub";
    return static_cast<bool>(out);
}

}  // namespace

std::vector<CompressPlan> FakeEngine::compress_calls() const {
    std::lock_guard lock(mu_);
    return compress_calls_;
}

std::vector<fs::path> FakeEngine::export_calls() const {
    std::lock_guard lock(mu_);
    return export_calls_;
}

Result<AssetInfo> FakeEngine::probe(const fs::path& file, const CallLimits&) {
    const auto it = assets.find(file);
    if (it == assets.end()) return {std::nullopt, Failure::not_media, "fake: unknown file"};
    return {it->second, Failure::none, {}};
}

PassResult FakeEngine::compress(const CompressPlan& plan, PassObserver& observer,
                                const CallLimits& limits) {
    {
        std::lock_guard lock(mu_);
        compress_calls_.push_back(plan);
    }
    if (on_compress) return on_compress(plan, observer, limits);
    if (!write_stub(plan.output)) return {PassStatus::failed, Failure::io, "fake: output"};
    observer.sample(Track::video, 0);
    observer.pump_finished(Track::video);
    if (plan.audio) {
        observer.sample(Track::audio, 0);
        observer.pump_finished(Track::audio);
    }
    return {PassStatus::completed, Failure::none, {}};
}

PassResult FakeEngine::export_1280x720(const fs::path& source, const fs::path& output,
                                       const std::function<void(double)>&,
                                       const CallLimits& limits) {
    {
        std::lock_guard lock(mu_);
        export_calls_.push_back(source);
    }
    if (on_export) return on_export(source, output, limits);
    if (!write_stub(output)) return {PassStatus::failed, Failure::io, "fake: output"};
    return {PassStatus::completed, Failure::none, {}};
}

std::optional<Image> FakeEngine::grab_frame(const fs::path& file, double seconds, int max_side,
                                            FrameTolerance tolerance, const CallLimits&) {
    if (on_grab) return on_grab(file, seconds, max_side, tolerance);
    return std::nullopt;
}

std::optional<Image> FakeEngine::decode_image(std::span<const std::uint8_t> bytes,
                                              int max_pixel_size) {
    return decode_picture(bytes, max_pixel_size, [](const Image& i, int w, int h) {
        return std::optional(resize_nearest(i, w, h));
    });
}

std::optional<Bytes> FakeEngine::encode_jpeg(const Image& image, double quality) {
    return encode_jpeg_bytes(image, quality);
}

std::optional<Bytes> FakeEngine::encode_png(const Image& image) {
    return encode_png_bytes(image);
}

std::optional<Image> FakeEngine::resize(const Image& image, int width, int height) {
    if (width < 1 || height < 1 || image.width < 1 || image.height < 1) return std::nullopt;
    return resize_nearest(image, width, height);
}

std::unique_ptr<AudioReader> FakeEngine::open_audio(const fs::path& file, const CallLimits&) {
    return on_audio ? on_audio(file) : nullptr;
}

Image flat_image(int width, int height, std::uint8_t level) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = 3;
    img.pixels.assign(static_cast<std::size_t>(width) * height * 3, level);
    return img;
}

Image resize_nearest(const Image& image, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.pixels.resize(static_cast<std::size_t>(width) * height * image.channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<std::int64_t>(x) * image.width / width);
            const int sy = static_cast<int>(static_cast<std::int64_t>(y) * image.height / height);
            for (int c = 0; c < image.channels; ++c)
                out.pixels[(static_cast<std::size_t>(y) * width + x) * image.channels + c] =
                    image
                        .pixels[(static_cast<std::size_t>(sy) * image.width + sx) * image.channels +
                                c];
        }
    return out;
}

}  // namespace zv::media
