// Any bytes as a picture's EXIF block or as a whole JPEG file: the reader
// never reads past what it is given and only answers orientations 1 to 8.
#include <cstdlib>

#include "platform/media/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto o = zv::media::tiff_orientation(bytes); o && (*o < 1 || *o > 8)) std::abort();
    const int o = zv::media::jpeg_exif_orientation(bytes);
    if (o < 1 || o > 8) std::abort();
    return 0;
}
