#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/ui.h"

// What the send needs of the media pipeline, as one set of calls, so the
// sheet and the intake can be tested with fakes and bound to the pipeline in
// one place (media_port.cpp).
namespace zv::share {

using Bytes = std::vector<std::uint8_t>;
using MediaSource = std::variant<Bytes, std::filesystem::path>;

struct ChunkRecord {
    std::string bid;
    std::uint64_t cs = 0;
};
struct SealedMedia {
    std::array<std::uint8_t, 32> key{};
    std::vector<ChunkRecord> chunks;
};
struct AlbumSlot {
    std::string key;
    int index = 0, size = 0;
};
using Progress = std::function<void(double)>;

struct MediaPort {
    std::function<std::uint64_t(const MediaSource&)> byteCount;
    // Seals in 512 KiB chunks under a fresh key, storing each chunk file.
    std::function<std::optional<SealedMedia>(const MediaSource&, Progress)> sealMedia;
    std::function<std::vector<std::optional<AlbumSlot>>(std::size_t)> albumGrouping;
    // The letter text of a manifest's JSON bytes (and the blob id of a
    // reference letter).
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const Bytes&)>
        manifestLetterText;
    // The compressed copy, or nothing (the source is then sent unchanged).
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, Progress)>
        compress;
    std::function<std::optional<std::string>(const std::filesystem::path&)> pickerThumbnail;
    std::function<std::optional<Bytes>(const Bytes&, double max_pixels, double quality)>
        thumbnailJPEG;
    std::function<std::optional<Bytes>(const ui::Image&, std::size_t budget, double side)>
        encodePreviewImage;
    std::function<std::optional<Bytes>(const ui::Image&, double quality)> jpegData;
    std::function<std::optional<std::vector<double>>(const MediaSource&, const std::string& ext)>
        writeWaveform;
    std::function<Bytes(const std::vector<double>&)> waveformBytes;
};

}  // namespace zv::share
