// Pictures from outside (chat avatars from the shared chat list, shared
// image bytes): decoding never crashes and never yields an empty picture.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/ui.h"

// cairo itself loses two small blocks (320 bytes) when it paints a picture
// scaled down very far with its good filter, as a panorama of 65,000 by 38
// scaled to 64 wide is; plain cairo calls do the same. Only cairo's own
// allocations are let through, nothing of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcairo.so.2\n";
}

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
