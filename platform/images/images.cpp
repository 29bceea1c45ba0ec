#include "images/images.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jpeg/jpeg.h"
#include "text/text.h"

namespace zv::images {

struct Picture::Surface {
    cairo_surface_t* s;
};

void Picture::Release::operator()(Surface* s) const noexcept {
    if (s) cairo_surface_destroy(s->s);
    delete s;
}

Picture::Picture(int side) : side_(std::clamp(side, 1, 4096)) {
    surface_.reset(new Surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side_, side_)});
}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

bool Picture::ok() const noexcept {
    return surface_ && cairo_surface_status(surface_->s) == CAIRO_STATUS_SUCCESS;
}

std::uint32_t Picture::pixel(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= side_ || y >= side_) return 0;
    cairo_surface_flush(surface_->s);
    const unsigned char* data = cairo_image_surface_get_data(surface_->s);
    const int stride = cairo_image_surface_get_stride(surface_->s);
    std::uint32_t v;
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return v;
}

namespace {

void fill_disc(cairo_t* cr, int side, Rgb c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 1.0);
    cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0, 0, 2 * M_PI);
    cairo_fill(cr);
}

void centred_text(cairo_t* cr, std::string_view text, int side, Rgb ink, double size_px) {
    if (text.empty()) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    pango_font_description_set_absolute_size(font, std::max(1.0, size_px) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    const std::string safe = text::repair_utf8(text);
    pango_layout_set_text(layout, safe.c_str(), static_cast<int>(safe.size()));
    PangoRectangle ink_rect{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink_rect, &logical);
    cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, 1.0);
    cairo_move_to(cr, (side - logical.width) / 2.0 - logical.x,
                  (side - logical.height) / 2.0 - logical.y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

}  // namespace

Picture draw_text_disc(std::string_view text, int side, Rgb disc, Rgb ink, double type_fraction) {
    Picture p(side);
    if (!p.ok()) return p;
    cairo_t* cr = cairo_create(p.surface()->s);
    fill_disc(cr, p.side(), disc);
    centred_text(cr, text, p.side(), ink, p.side() * type_fraction);
    cairo_destroy(cr);
    return p;
}

Picture drawInitialsImage(std::string_view text, int side) {
    const auto first = text::firstCharacter(text);
    const bool emoji = first && text::isEmojiCharacter(*first);
    return draw_text_disc(text, side, {0, 0, 0}, {1, 1, 1}, emoji ? 0.62 : 0.4);
}

Picture draw_missed_call_glyph(int side) {
    // U+2706 TELEPHONE LOCATION SIGN is a text glyph, so it takes the tint.
    return draw_text_disc("\xE2\x9C\x86", side, {0.16, 0.16, 0.16}, {1.0, 0.23, 0.19}, 56.0 / 128);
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

std::optional<Bytes> encode_png(const Picture& picture) {
    if (!picture.ok()) return std::nullopt;
    Bytes out;
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* o = static_cast<Bytes*>(closure);
        o->insert(o->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(picture.surface()->s, write, &out) !=
        CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return out;
}

std::optional<Bytes> encode_jpeg(const Picture& picture, double quality) {
    if (!picture.ok()) return std::nullopt;
    cairo_surface_t* s = picture.surface()->s;
    cairo_surface_flush(s);
    const int side = picture.side();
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

    return jpeg::encode_rgb(rows.data(), side, side, quality);
}

}  // namespace zv::images

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n"
           "leak:libpango-1.0.so.0\n"
           "leak:libpangoft2-1.0.so.0\n"
           "leak:libpangocairo-1.0.so.0\n"
           "leak:libglib-2.0.so.0\n"
           "leak:libgobject-2.0.so.0\n"
           "leak:libharfbuzz.so.0\n"
           "leak:libcairo.so.2\n";
}
