#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The orientation tag of a picture's EXIF block: the only metadata the
// share extension reads, and it reads it from outside bytes.
namespace zv::media {

// The orientation (1 to 8) in a TIFF structure (an EXIF block without its
// "Exif" header); absent when there is none or the structure is broken.
std::optional<int> tiff_orientation(std::span<const std::uint8_t> tiff);

// The orientation of a JPEG file from its first EXIF block; 1 (as stored)
// when it has none or the block cannot be read.
int jpeg_exif_orientation(std::span<const std::uint8_t> jpeg);

}  // namespace zv::media
