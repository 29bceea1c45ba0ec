#include "media_binding.h"

#include "ZavronaShare/media/manifest_letter.h"
#include "ZavronaShare/media/previews.h"
#include "ZavronaShare/media/video_compress.h"
#include "ZavronaShare/media/waveform.h"

namespace zv::share {

namespace {

// Premultiplied ARGB of the view layer to the engine's RGB(A) bytes.
media::Image to_engine(const ui::Image& img) {
    media::Image out;
    out.width = img.width;
    out.height = img.height;
    bool alpha = false;
    for (auto p : img.pixels) alpha |= (p >> 24) != 0xFF;
    out.channels = alpha ? 4 : 3;
    out.pixels.reserve(img.pixels.size() * std::size_t(out.channels));
    for (auto p : img.pixels) {
        const unsigned a = p >> 24;
        const auto un = [a](unsigned c) {
            return a ? std::uint8_t(std::min(255u, c * 255 / a)) : 0;
        };
        out.pixels.push_back(un((p >> 16) & 0xFF));
        out.pixels.push_back(un((p >> 8) & 0xFF));
        out.pixels.push_back(un(p & 0xFF));
        if (alpha) out.pixels.push_back(std::uint8_t(a));
    }
    return out;
}

}  // namespace

MediaPort bindMediaPipeline(MediaEnv& m) {
    MediaPort port;
    MediaEnv* env = &m;
    port.byteCount = [](const MediaSource& s) { return byteCount(s); };
    port.sealMedia = [env](const MediaSource& s, Progress progress) {
        return sealMedia(*env, s, std::nullopt, std::nullopt, progress);
    };
    port.albumGrouping = [](std::size_t n) { return albumGrouping(n); };
    port.manifestLetterText = [env](const Bytes& json) {
        ManifestLetter l = manifestLetterText(*env, json);
        return std::make_pair(l.text, l.blobId);
    };
    port.compress = [env](const std::filesystem::path& source, Progress progress) {
        return ZavronaVideo::compress(*env, source, std::nullopt, progress, [] {});
    };
    port.pickerThumbnail = [env](const std::filesystem::path& p) {
        return pickerThumbnail(*env, p);
    };
    port.thumbnailJPEG = [env](const Bytes& b, double max, double q) {
        return thumbnailJPEG(*env, b, max, q);
    };
    port.encodePreviewImage = [env](const ui::Image& img, std::size_t budget, double side) {
        return encodePreviewImage(*env, to_engine(img), budget, side);
    };
    port.jpegData = [env](const ui::Image& img, double quality) -> std::optional<Bytes> {
        if (!env->engine) return std::nullopt;
        return env->engine->encode_jpeg(to_engine(img), quality);
    };
    port.writeWaveform = [env](const MediaSource& s, const std::string& ext) {
        return writeWaveform(*env, s, ext);
    };
    port.waveformBytes = [](const std::vector<float>& peaks) { return waveformBytes(peaks); };
    return port;
}

}  // namespace zv::share
