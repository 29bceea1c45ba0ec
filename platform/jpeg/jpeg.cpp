#include "jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zv::jpeg {

jpeg_error_mgr* quiet_errors(ErrorJump& e) noexcept {
    jpeg_error_mgr* mgr = jpeg_std_error(&e.mgr);
    mgr->error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
    };
    mgr->emit_message = [](j_common_ptr, int) {};
    mgr->output_message = [](j_common_ptr) {};
    return mgr;
}

namespace {

// Its own frame, so the jump back finds only what it set up itself; the
// output buffer lives on the heap, as locals changed after setjmp may not
// survive the jump.
bool compress(const std::uint8_t* rgb, int width, int height, int quality,
              std::vector<std::uint8_t>& out) {
    jpeg_compress_struct cinfo;
    ErrorJump err;
    cinfo.err = quiet_errors(err);
    struct Dest {
        unsigned char* mem = nullptr;
        unsigned long len = 0;
    };
    auto* dest = new Dest();
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(dest->mem);
        delete dest;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &dest->mem, &dest->len);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(dest->mem, dest->mem + dest->len);
    std::free(dest->mem);
    delete dest;
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_rgb(const std::uint8_t* rgb, int width, int height,
                                                    double quality) {
    if (rgb == nullptr || width <= 0 || height <= 0) return std::nullopt;
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    std::vector<std::uint8_t> out;
    if (!compress(rgb, width, height, q, out)) return std::nullopt;
    return out;
}

}  // namespace zv::jpeg
