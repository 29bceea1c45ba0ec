#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZavronaShare/media/media_key.h"
#include "ZavronaShare/media/sealing.h"
#include "platform/ui/ui.h"

// What the send needs of the media pipeline, as one set of calls, so the
// sheet and the intake can be tested with fakes and bound to the pipeline in
// one place (media_binding.cpp). Pictures cross as images of the view layer.
namespace zv::share {

struct MediaPort {
    std::function<std::uint64_t(const MediaSource&)> byteCount;
    // Seals in 512 KiB chunks under a fresh key, storing each chunk file.
    std::function<std::optional<SealedMedia>(const MediaSource&, Progress)> sealMedia;
    std::function<std::vector<std::optional<AlbumSlot>>(std::size_t)> albumGrouping;
    // The letter text of a manifest's JSON bytes (and the blob id of a
    // reference letter).
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const Bytes&)>
        manifestLetterText;
    // The compressed copy, the source itself, or nothing.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, Progress)>
        compress;
    std::function<std::optional<std::string>(const std::filesystem::path&)> pickerThumbnail;
    std::function<std::optional<Bytes>(const Bytes&, double max_pixels, double quality)>
        thumbnailJPEG;
    std::function<std::optional<Bytes>(const ui::Image&, std::size_t budget, double side)>
        encodePreviewImage;
    std::function<std::optional<Bytes>(const ui::Image&, double quality)> jpegData;
    std::function<std::optional<std::vector<float>>(const MediaSource&, const std::string& ext)>
        writeWaveform;
    std::function<Bytes(const std::vector<float>&)> waveformBytes;
};

}  // namespace zv::share
