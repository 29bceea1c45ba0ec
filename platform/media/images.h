#pragma once

#include <functional>
#include <optional>
#include <span>

#include "media.h"

// The picture codecs behind the engine.
namespace zv::media {

using Resizer = std::function<std::optional<Image>(const Image&, int, int)>;

// JPEG (decoded at the smallest scale that is still large enough) or PNG
// (shrunk a row at a time), upright per the EXIF orientation, then fitted
// inside max_pixel_size with `resize`; never scaled up. GIF (its first
// frame) and HEIC (its primary picture, turned as the file says) go through
// FFmpeg's decoders.
std::optional<Image> decode_picture(std::span<const std::uint8_t> bytes, int max_pixel_size,
                                    const Resizer& resize);
std::optional<Bytes> encode_jpeg_bytes(const Image& image, double quality);
std::optional<Bytes> encode_png_bytes(const Image& image);

}  // namespace zv::media
