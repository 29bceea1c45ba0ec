// The drawing module: the one place that calls cairo, pango and fontconfig
// for the notification pictures, and libjpeg through the platform's writer.
#include "draw_module.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/jpeg/jpeg.h"

namespace {

cairo_surface_t* surface_of(const void* p) {
    return static_cast<cairo_surface_t*>(const_cast<void*>(p));
}

void* make(int side) {
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
}

void release(void* p) {
    if (p) cairo_surface_destroy(surface_of(p));
}

int ok(const void* p) {
    return p && cairo_surface_status(surface_of(p)) == CAIRO_STATUS_SUCCESS;
}

uint32_t pixel(const void* p, int x, int y) {
    cairo_surface_t* s = surface_of(p);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::uint32_t v;
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return v;
}

void text_disc(void* p, const char* text, size_t length, const double disc[3], const double ink[3],
               double type_px) {
    cairo_surface_t* s = surface_of(p);
    const int side = cairo_image_surface_get_width(s);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, disc[0], disc[1], disc[2], 1.0);
    cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0, 0, 2 * M_PI);
    cairo_fill(cr);
    if (length > 0) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
        pango_font_description_set_absolute_size(font, std::max(1.0, type_px) * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text, static_cast<int>(length));
        PangoRectangle ink_rect{}, logical{};
        pango_layout_get_pixel_extents(layout, &ink_rect, &logical);
        cairo_set_source_rgba(cr, ink[0], ink[1], ink[2], 1.0);
        cairo_move_to(cr, (side - logical.width) / 2.0 - logical.x,
                      (side - logical.height) / 2.0 - logical.y);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
}

struct SinkTo {
    zv_draw_sink sink;
    void* to;
};

int encode_png(const void* p, zv_draw_sink sink, void* to) {
    SinkTo out{sink, to};
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* o = static_cast<SinkTo*>(closure);
        o->sink(o->to, data, length);
        return CAIRO_STATUS_SUCCESS;
    };
    return cairo_surface_write_to_png_stream(surface_of(p), write, &out) == CAIRO_STATUS_SUCCESS
               ? 0
               : -1;
}

int encode_jpeg(const void* p, double quality, zv_draw_sink sink, void* to) {
    cairo_surface_t* s = surface_of(p);
    cairo_surface_flush(s);
    const int side = cairo_image_surface_get_width(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);

    // Flattened on white: JPEG has no transparency.
    std::vector<unsigned char> rows(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint32_t v;
            std::memcpy(&v, data + y * stride + x * 4, 4);
            const unsigned a = v >> 24;
            unsigned char* px = &rows[(static_cast<std::size_t>(y) * side + x) * 3];
            px[0] = static_cast<unsigned char>(((v >> 16) & 0xff) + (255 - a));
            px[1] = static_cast<unsigned char>(((v >> 8) & 0xff) + (255 - a));
            px[2] = static_cast<unsigned char>((v & 0xff) + (255 - a));
        }
    const auto jpeg = zv::jpeg::encode_rgb(rows.data(), side, side, quality);
    if (!jpeg) return -1;
    sink(to, jpeg->data(), jpeg->size());
    return 0;
}

void warm_up_fonts() {
    if (!FcInit()) return;
    // Matching once fills the configuration's caches the drawing will use.
    if (FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("Sans:bold"))) {
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult r;
        if (FcFontSet* set = FcFontSort(nullptr, p, FcTrue, nullptr, &r)) FcFontSetDestroy(set);
        FcPatternDestroy(p);
    }
}

constexpr zv_draw_table kTable{make,      release,    ok,          pixel,
                               text_disc, encode_png, encode_jpeg, warm_up_fonts};

}  // namespace

extern "C" const zv_draw_table* zv_draw_table_v1(void) {
    return &kTable;
}
