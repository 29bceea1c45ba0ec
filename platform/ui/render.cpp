#include "render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>

namespace zv::ui {

namespace {

constexpr const char* kFamily = "DejaVu Sans";

PangoFontDescription* describe_font(const Font& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, kFamily);
    pango_font_description_set_absolute_size(d, f.size * 0.92 * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(int(f.weight)));
    return d;
}

PangoLayout* make_layout(cairo_t* cr, std::string_view text, const Font& font, double max_width,
                         int max_lines, Alignment align) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Unhinted advances do not depend on the drawing scale, so a width
    // measured at one scale still holds the text drawn at another.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    PangoFontDescription* d = describe_font(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    if (max_width > 0) {
        pango_layout_set_width(layout, int(max_width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    if (max_lines > 0) pango_layout_set_height(layout, -max_lines);
    if (align == Alignment::center) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
}

void set_color(cairo_t* cr, const Color& c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void rounded(cairo_t* cr, const Rect& r, double radius) {
    radius = std::min({radius, r.width / 2, r.height / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.max_x() - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.max_x() - radius, r.max_y() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.max_y() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Our own drawings of the few symbols the sheet uses, in a unit box.
void draw_symbol(cairo_t* cr, const Image& img, const Rect& box, const Color& tint) {
    const double s = std::min(box.width, box.height);
    const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    cairo_save(cr);
    // Text drawn before leaves a current point; an arc would join it.
    cairo_new_path(cr);
    set_color(cr, tint);
    cairo_set_line_width(cr, std::max(1.2, s * (img.symbol_weight >= Weight::bold ? 0.16 : 0.1)));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double h = s * 0.38;
    if (img.symbol == "magnifyingglass") {
        cairo_arc(cr, cx - h * 0.2, cy - h * 0.2, h * 0.6, 0, 2 * M_PI);
        cairo_stroke(cr);
        cairo_move_to(cr, cx + h * 0.25, cy + h * 0.25);
        cairo_line_to(cr, cx + h, cy + h);
    } else if (img.symbol == "checkmark") {
        cairo_move_to(cr, cx - h, cy);
        cairo_line_to(cr, cx - h * 0.25, cy + h * 0.7);
        cairo_line_to(cr, cx + h, cy - h * 0.7);
    } else if (img.symbol == "square.and.pencil") {
        rounded(cr, {cx - h, cy - h * 0.6, h * 1.6, h * 1.6}, h * 0.3);
        cairo_stroke(cr);
        cairo_move_to(cr, cx - h * 0.1, cy + h * 0.1);
        cairo_line_to(cr, cx + h, cy - h);
    } else if (img.symbol == "xmark") {
        cairo_move_to(cr, cx - h * 0.7, cy - h * 0.7);
        cairo_line_to(cr, cx + h * 0.7, cy + h * 0.7);
        cairo_move_to(cr, cx + h * 0.7, cy - h * 0.7);
        cairo_line_to(cr, cx - h * 0.7, cy + h * 0.7);
    } else if (img.symbol == "SendButton") {
        cairo_arc(cr, cx, cy, s / 2, 0, 2 * M_PI);
        set_color(cr, colors::system_blue);
        cairo_fill(cr);
        set_color(cr, colors::white);
        cairo_set_line_width(cr, s * 0.08);
        cairo_move_to(cr, cx, cy + s * 0.22);
        cairo_line_to(cr, cx, cy - s * 0.22);
        cairo_move_to(cr, cx - s * 0.16, cy - s * 0.06);
        cairo_line_to(cr, cx, cy - s * 0.22);
        cairo_line_to(cr, cx + s * 0.16, cy - s * 0.06);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void draw_pixels(cairo_t* cr, const Image& img, const Rect& box) {
    if (img.width <= 0 || img.height <= 0) return;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(img.pixels.data())),
        CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
    cairo_save(cr);
    // Aspect fill: the box is covered and the rest is clipped.
    const double scale = std::max(box.width / img.width, box.height / img.height);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    cairo_translate(cr, box.x + (box.width - img.width * scale) / 2,
                    box.y + (box.height - img.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

void draw_view(cairo_t* cr, const View& v) {
    if (v.hidden || v.alpha <= 0 || dynamic_cast<const LayoutGuide*>(&v)) return;
    cairo_save(cr);
    cairo_translate(cr, v.frame.x, v.frame.y);
    const bool group = v.alpha < 1;
    if (group) cairo_push_group(cr);
    const Rect b = v.bounds();
    if (auto* e = dynamic_cast<const EffectView*>(&v)) {
        rounded(cr, b, v.corner_radius);
        cairo_set_source_rgba(cr, 0.16, 0.16, 0.18, e->effect == "glass" ? 0.82 : 0.9);
        cairo_fill(cr);
    }
    if (v.background && v.background->a > 0) {
        rounded(cr, b, v.corner_radius);
        set_color(cr, *v.background);
        cairo_fill(cr);
    }
    if (v.clips) {
        rounded(cr, b, v.corner_radius);
        cairo_clip(cr);
    }
    if (auto* l = dynamic_cast<const Label*>(&v)) {
        PangoLayout* layout = make_layout(cr, l->text, l->font, b.width, l->lines, l->alignment);
        set_color(cr, l->color);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    } else if (auto* f = dynamic_cast<const TextField*>(&v)) {
        const bool empty = f->text.empty();
        const double left = f->left_view ? f->left_view->frame.max_x() : 0;
        PangoLayout* layout = make_layout(cr, empty ? f->placeholder : f->text, f->font,
                                          b.width - left, 1, Alignment::natural);
        int pw, ph;
        pango_layout_get_pixel_size(layout, &pw, &ph);
        cairo_move_to(cr, left, (b.height - ph) / 2);
        set_color(cr, empty ? colors::placeholder_text : colors::label);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    } else if (auto* t = dynamic_cast<const TextView*>(&v)) {
        PangoLayout* layout =
            make_layout(cr, t->text, t->font, b.width - t->inset.left - t->inset.right - 10, 0,
                        Alignment::natural);
        cairo_move_to(cr, t->inset.left + 5, t->inset.top);
        set_color(cr, colors::label);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    } else if (auto* iv = dynamic_cast<const ImageView*>(&v)) {
        if (iv->image && iv->image->is_symbol()) draw_symbol(cr, *iv->image, b, iv->tint);
        if (iv->image && !iv->image->is_symbol()) draw_pixels(cr, *iv->image, b);
    } else if (auto* bt = dynamic_cast<const Button*>(&v)) {
        if (bt->image && bt->image->is_symbol())
            draw_symbol(cr, *bt->image,
                        {b.width * 0.2, b.height * 0.2, b.width * 0.6, b.height * 0.6},
                        colors::label);
        if (bt->image && bt->image->symbol == "SendButton")
            draw_symbol(cr, *bt->image, b, colors::white);
    } else if (auto* p = dynamic_cast<const ProgressView*>(&v)) {
        rounded(cr, b, b.height / 2);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.15);
        cairo_fill(cr);
        rounded(cr, {0, 0, b.width * p->progress, b.height}, b.height / 2);
        set_color(cr, p->tint);
        cairo_fill(cr);
    }
    for (const auto& layer : v.layers) {
        if (layer->hidden) continue;
        const double end = std::clamp(layer->presentation_stroke_end(), 0.0, 1.0);
        if (end <= 0) continue;
        cairo_new_path(cr);
        cairo_arc(cr, layer->frame.x + layer->center.x, layer->frame.y + layer->center.y,
                  layer->radius, layer->start_angle,
                  layer->start_angle + (layer->end_angle - layer->start_angle) * end);
        cairo_set_line_width(cr, layer->line_width);
        cairo_set_line_cap(cr, layer->round_caps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        set_color(cr, layer->stroke);
        cairo_stroke(cr);
    }
    for (const auto& s : v.subviews()) draw_view(cr, *s);
    if (v.border_width > 0) {
        rounded(cr,
                {v.border_width / 2, v.border_width / 2, b.width - v.border_width,
                 b.height - v.border_width},
                v.corner_radius);
        cairo_set_line_width(cr, v.border_width);
        set_color(cr, v.border_color);
        cairo_stroke(cr);
    }
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, v.alpha);
    }
    cairo_restore(cr);
}

}  // namespace

struct PangoTextMeasurer::Impl {
    std::mutex mu;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
};

PangoTextMeasurer::PangoTextMeasurer() : impl_(new Impl) {}
PangoTextMeasurer::~PangoTextMeasurer() {
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
    delete impl_;
}

Size PangoTextMeasurer::measure(std::string_view text, const Font& font, double max_width,
                                int max_lines) const {
    if (text.empty()) return {0, 0};
    std::lock_guard lock(impl_->mu);
    PangoLayout* layout =
        make_layout(impl_->cr, text, font, max_width, max_lines, Alignment::natural);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return {double(w), double(h)};
}

bool render_png(const Window& window, const std::filesystem::path& file, double scale) {
    const Size size = window.size();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(size.width * scale)),
                                   int(std::ceil(size.height * scale)));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // The host application behind the extension.
    cairo_set_source_rgb(cr, 0.55, 0.6, 0.68);
    cairo_paint(cr);
    for (ViewController* c : window.chain()) draw_view(cr, c->view());
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace zv::ui
