// Any bytes as a HEIF photo: the reader never reads past what it is given,
// and what it answers holds together (a tile for every cell of the grid).
#include <cstdlib>

#include "platform/media/heif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pic = zv::media::read_heif({data, size});
    if (!pic) return 0;
    if (pic->tiles.empty() || pic->config.empty() || pic->width <= 0 || pic->height <= 0 ||
        pic->tiles.size() != static_cast<std::size_t>(pic->rows) * pic->columns)
        std::abort();
    for (const auto& t : pic->tiles)
        if (t.empty() || t.size() > size) std::abort();
    return 0;
}
