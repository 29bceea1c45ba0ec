// Pictures from outside (chat avatars from the shared chat list, shared
// image bytes): decoding never crashes and never yields an empty picture.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto img = zv::ui::Image::decode({data, size});
    if (img) {
        if (img->width <= 0 || img->height <= 0 ||
            img->pixels.size() != std::size_t(img->width) * std::size_t(img->height))
            std::abort();
        img->scaled_to_fit(64);
    }
    return 0;
}
