#include <cairo.h>
#include <stddef.h>
#include <stdio.h>
// jpeglib needs size_t and FILE first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/jpeg/jpeg.h"
#include "platform/text/text.h"
#include "ui.h"

namespace zv::ui {

std::string num(double v) {
    char buf[32];
    double r = std::round(v * 100) / 100;
    if (r == 0) r = 0;
    std::snprintf(buf, sizeof buf, "%g", r);
    return buf;
}

std::optional<Color> Color::hex(std::string_view t) {
    if (t.size() != 7 || t[0] != '#') return std::nullopt;
    auto bytes = text::hex_decode(t.substr(1));
    if (!bytes) return std::nullopt;
    return Color{(*bytes)[0] / 255.0, (*bytes)[1] / 255.0, (*bytes)[2] / 255.0, 1};
}

std::string Color::describe() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", int(std::lround(r * 255)),
                  int(std::lround(g * 255)), int(std::lround(b * 255)));
    std::string s = buf;
    if (a != 1) s += "@" + num(a);
    return s;
}

namespace {

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) {
    struct Reader {
        std::span<const std::uint8_t> b;
        std::size_t at = 0;
    } reader{bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->b.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->b.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::optional<Image> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        Image img;
        img.width = cairo_image_surface_get_width(s);
        img.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        img.pixels.resize(std::size_t(img.width) * img.height);
        for (int y = 0; y < img.height; ++y)
            std::memcpy(&img.pixels[std::size_t(y) * img.width], data + std::size_t(y) * stride,
                        std::size_t(img.width) * 4);
        out = std::move(img);
    }
    cairo_surface_destroy(s);
    return out;
}

// Stays in a frame of its own with no C++ object in it: libjpeg's error exit
// jumps back here, so the row buffer comes from the decoder's own pool
// (freed by jpeg_destroy_decompress) and the picture belongs to the caller.
bool decode_jpeg_into(std::span<const std::uint8_t> bytes, Image& img) {
    jpeg_decompress_struct cinfo;
    jpeg::ErrorJump err;
    cinfo.err = jpeg::quiet_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        std::uint64_t(cinfo.image_width) * cinfo.image_height > (64u << 20)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img.width = int(cinfo.output_width);
    img.height = int(cinfo.output_height);
    img.pixels.resize(std::size_t(img.width) * img.height);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 3, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const auto y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        const unsigned char* p = row[0];
        for (int x = 0; x < img.width; ++x)
            img.pixels[std::size_t(y) * img.width + x] =
                0xFF000000u | (p[x * 3] << 16) | (p[x * 3 + 1] << 8) | p[x * 3 + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
    Image img;
    if (!decode_jpeg_into(bytes, img)) return std::nullopt;
    return img;
}

}  // namespace

std::optional<Image> Image::decode(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() >= 4 && std::equal(kPng, kPng + 4, bytes.begin())) return decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decode_jpeg(bytes);
    return std::nullopt;
}

Image Image::named_symbol(std::string name, double point_size, Weight w) {
    Image img;
    img.symbol = std::move(name);
    img.symbol_size = point_size;
    img.symbol_weight = w;
    return img;
}

Image Image::scaled_to_fit(int max_side) const {
    const int longer = std::max(width, height);
    if (is_symbol() || longer <= max_side || longer == 0) return *this;
    const double f = double(max_side) / longer;
    Image out;
    out.width = std::max(1, int(std::lround(width * f)));
    out.height = std::max(1, int(std::lround(height * f)));
    out.pixels.resize(std::size_t(out.width) * out.height);
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.data())),
        CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_t* dst = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(out.pixels.data()), CAIRO_FORMAT_ARGB32, out.width,
        out.height, out.width * 4);
    cairo_t* cr = cairo_create(dst);
    cairo_scale(cr, double(out.width) / width, double(out.height) / height);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
    return out;
}

std::optional<std::vector<std::uint8_t>> Image::encode_jpeg(double quality) const {
    if (is_symbol() || width <= 0 || height <= 0) return std::nullopt;
    // Over black, as the premultiplied pixels already are.
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size() && i * 3 < rgb.size(); ++i) {
        rgb[i * 3] = (pixels[i] >> 16) & 0xFF;
        rgb[i * 3 + 1] = (pixels[i] >> 8) & 0xFF;
        rgb[i * 3 + 2] = pixels[i] & 0xFF;
    }
    return jpeg::encode_rgb(rgb.data(), width, height, quality);
}

std::optional<std::vector<std::uint8_t>> Image::encode_png() const {
    if (is_symbol() || width <= 0 || height <= 0) return std::nullopt;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.data())),
        CAIRO_FORMAT_ARGB32, width, height, width * 4);
    std::vector<std::uint8_t> out;
    const auto status = cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(closure);
            o->insert(o->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return out;
}

Size FixedTextMeasurer::measure(std::string_view text, const Font& font, double max_width,
                                int max_lines) const {
    if (text.empty()) return {0, 0};
    const double advance = font.size * 0.5;
    const double line_height = std::round(font.size * 1.2);
    std::size_t per_line =
        max_width > 0 ? std::max<std::size_t>(1, std::size_t(max_width / advance)) : SIZE_MAX;
    std::size_t lines = 0, longest = 0, current = 0;
    for (const auto& g : text::grapheme_clusters(text)) {
        if (g == "\n" || g == "\r\n") {
            longest = std::max(longest, current);
            ++lines;
            current = 0;
            continue;
        }
        if (current == per_line) {
            longest = std::max(longest, current);
            ++lines;
            current = 0;
        }
        ++current;
    }
    longest = std::max(longest, current);
    ++lines;
    if (max_lines > 0) lines = std::min<std::size_t>(lines, std::size_t(max_lines));
    double w = double(longest) * advance;
    if (max_width > 0) w = std::min(w, max_width);
    return {w, double(lines) * line_height};
}

Environment& environment() {
    static auto* env = new Environment{};
    return *env;
}

const TextMeasurer& measurer() {
    static const FixedTextMeasurer fallback;
    return environment().measurer ? *environment().measurer : fallback;
}

double now_seconds() {
    const clock::Clock& c = environment().clock ? *environment().clock : clock::system_clock();
    return std::chrono::duration<double>(c.steady().time_since_epoch()).count();
}

double ShapeLayer::presentation_stroke_end() const {
    auto it = animations.find("fill");
    if (it == animations.end()) {
        for (const auto& [k, a] : animations)
            if (a.key_path == "strokeEnd") it = animations.find(k);
    }
    if (it == animations.end()) return stroke_end;
    const Animation& a = it->second;
    const double t = a.duration > 0 ? (now_seconds() - a.begin) / a.duration : 1;
    if (t >= 1 || t < 0) return stroke_end;
    const double e = a.ease_out ? 1 - (1 - t) * (1 - t) : t;
    return a.from + (a.to - a.from) * e;
}

ConstraintRef equal(Anchor a, Anchor b, double c) {
    return std::make_shared<Constraint>(Constraint{a, b, c, false});
}
ConstraintRef equal(Anchor a, double c) {
    return std::make_shared<Constraint>(Constraint{a, std::nullopt, c, false});
}
void activate(const std::vector<ConstraintRef>& cs) {
    for (const auto& c : cs) {
        if (c->active) continue;
        c->active = true;
        c->first.view->constraints.push_back(c);
    }
}

void View::add_subview(std::shared_ptr<View> v) {
    insert_subview(std::move(v), subviews_.size());
}

void View::insert_subview(std::shared_ptr<View> v, std::size_t index) {
    if (v->superview_) v->remove_from_superview();
    v->superview_ = this;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), std::move(v));
}

void View::remove_from_superview() {
    if (!superview_) return;
    auto& s = superview_->subviews_;
    // The parent may hold the last reference: keep it until nothing here is
    // touched any more.
    std::shared_ptr<View> keep;
    auto it = std::find_if(s.begin(), s.end(), [&](const auto& p) { return p.get() == this; });
    if (it != s.end()) {
        keep = std::move(*it);
        s.erase(it);
    }
    superview_ = nullptr;
}

namespace {
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out + "\"";
}
}  // namespace

Size Label::intrinsic_size(double known_width) const {
    return measurer().measure(text, font, known_width, lines);
}
std::string Label::describe() const {
    std::string s = "text=" + quoted(text) + " font=" + num(font.size);
    if (font.weight != Weight::regular) s += "w" + std::to_string(int(font.weight));
    s += " color=" + color.describe();
    if (lines != 1) s += " lines=" + std::to_string(lines);
    return s;
}

Size ImageView::intrinsic_size(double) const {
    if (!image) return {0, 0};
    if (image->is_symbol()) return {image->symbol_size * 1.25, image->symbol_size * 1.25};
    return {double(image->width), double(image->height)};
}
std::string ImageView::describe() const {
    if (!image) return "image=none";
    if (image->is_symbol()) return "symbol=" + image->symbol + " tint=" + tint.describe();
    return "image=" + std::to_string(image->width) + "x" + std::to_string(image->height);
}

std::string TextField::describe() const {
    std::string s = "text=" + quoted(text) + " placeholder=" + quoted(placeholder);
    if (!enabled) s += " disabled";
    if (first_responder) s += " editing";
    return s;
}
void TextField::layout_subviews() {
    if (left_view) left_view->frame.y = (frame.height - left_view->frame.height) / 2;
}
void TextField::type(std::string t) {
    if (!enabled) return;
    text = std::move(t);
    if (on_editing_changed) on_editing_changed();
}

std::string TextView::describe() const {
    std::string s = "text=" + quoted(text);
    s += scroll_enabled ? " scrolls" : " fixed";
    return s;
}
Size TextView::size_that_fits(Size s) const {
    const double width = s.width - inset.left - inset.right - 10;
    double h = measurer().measure(text, font, std::max(1.0, width), 0).height;
    if (text.empty()) h = measurer().measure("x", font, 0, 1).height;
    return {s.width, h + inset.top + inset.bottom};
}
void TextView::type(std::string t) {
    text = std::move(t);
    if (on_change) on_change();
}

std::string Button::describe() const {
    std::string s;
    if (image) s = image->is_symbol() ? "symbol=" + image->symbol : "image";
    if (!accessibility_label.empty()) s += " label=" + quoted(accessibility_label);
    return s;
}
void Button::tap() {
    if (enabled && user_interaction && !hidden && action) action();
}

void ProgressView::set_progress(double p, bool) {
    progress = std::clamp(p, 0.0, 1.0);
}
std::string ProgressView::describe() const {
    return "progress=" + num(progress);
}

CollectionViewCell::CollectionViewCell() {
    content_view = std::make_shared<View>();
    content_view->name = "content";
    add_subview(content_view);
}
void CollectionViewCell::layout_subviews() {
    content_view->frame = bounds();
}

void CollectionView::register_cell(std::string reuse_id,
                                   std::function<std::shared_ptr<CollectionViewCell>()> make) {
    factories_[std::move(reuse_id)] = std::move(make);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeue(const std::string& reuse_id,
                                                            IndexPath ip) {
    std::shared_ptr<CollectionViewCell> cell;
    auto& pool = pool_[reuse_id];
    if (!pool.empty()) {
        cell = pool.back();
        pool.pop_back();
    } else {
        auto f = factories_.find(reuse_id);
        if (f == factories_.end()) return nullptr;
        cell = f->second();
        cell->reuse_identifier = reuse_id;
    }
    cell->index_path = ip;
    return cell;
}

void CollectionView::reload_data() {
    needs_reload_ = true;
}

void CollectionView::reload_items(const std::vector<IndexPath>& items) {
    for (const auto& ip : items) {
        for (auto& cell : visible_) {
            if (cell->index_path.item != ip.item) continue;
            auto old = cell;
            old->remove_from_superview();
            old->prepare_for_reuse();
            pool_[old->reuse_identifier].push_back(old);
            cell = cell_for_item ? cell_for_item(ip) : nullptr;
            if (cell) {
                cell->frame = old->frame;
                add_subview(cell);
                ui::layout(*cell);
            }
        }
        visible_.erase(std::remove(visible_.begin(), visible_.end(), nullptr), visible_.end());
    }
}

std::vector<Rect> CollectionView::item_frames() const {
    std::vector<Rect> out;
    const int n = number_of_items ? number_of_items() : 0;
    const EdgeInsets in = section_inset ? section_inset() : EdgeInsets{};
    const double avail = frame.width - in.left - in.right;
    double y = in.top;
    int i = 0;
    while (i < n) {
        std::vector<Size> row;
        double used = 0;
        while (i < n) {
            Size s = size_for_item ? size_for_item({0, i}) : Size{50, 50};
            const double need = used + (row.empty() ? 0 : min_interitem_spacing) + s.width;
            if (!row.empty() && need > avail + 1e-9) break;
            used = need;
            row.push_back(s);
            ++i;
        }
        const bool full = i < n && row.size() > 1;
        const double gap = full
                               ? (avail - (used - min_interitem_spacing * double(row.size() - 1))) /
                                     double(row.size() - 1)
                               : min_interitem_spacing;
        double x = in.left, height = 0;
        for (const Size& s : row) {
            out.push_back({x, y, s.width, s.height});
            x += s.width + gap;
            height = std::max(height, s.height);
        }
        y += height + min_line_spacing;
    }
    return out;
}

double CollectionView::content_height() const {
    auto frames = item_frames();
    const EdgeInsets in = section_inset ? section_inset() : EdgeInsets{};
    return frames.empty() ? in.top + in.bottom : frames.back().max_y() + in.bottom;
}

void CollectionView::select(IndexPath ip) {
    if (user_interaction && did_select) did_select(ip);
}

std::string CollectionView::describe() const {
    std::string s = "items=" + std::to_string(number_of_items ? number_of_items() : 0);
    s += " inset.bottom=" + num(content_inset.bottom);
    if (!user_interaction) s += " frozen";
    return s;
}

void CollectionView::layout_subviews() {
    const auto frames = item_frames();
    const double top = content_offset_y, bottom = content_offset_y + frame.height;
    std::vector<int> want;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].max_y() > top && frames[i].y < bottom) want.push_back(int(i));
    std::vector<int> have;
    for (const auto& c : visible_) have.push_back(c->index_path.item);
    if (needs_reload_ || want != have) {
        for (auto& c : visible_) {
            c->remove_from_superview();
            c->prepare_for_reuse();
            pool_[c->reuse_identifier].push_back(c);
        }
        visible_.clear();
        for (int i : want) {
            auto cell = cell_for_item ? cell_for_item({0, i}) : nullptr;
            if (!cell) continue;
            add_subview(cell);
            visible_.push_back(cell);
        }
        needs_reload_ = false;
    }
    for (auto& cell : visible_) {
        const Rect& r = frames[std::size_t(cell->index_path.item)];
        cell->frame = {r.x, r.y - content_offset_y, r.width, r.height};
        cell->content_view->frame = cell->bounds();
        ui::layout(*cell);
    }
}

namespace {
void dump_into(const View& v, int depth, std::ostringstream& out) {
    out << std::string(std::size_t(depth) * 2, ' ') << v.kind();
    if (!v.name.empty()) out << " " << v.name;
    out << " [" << num(v.frame.x) << "," << num(v.frame.y) << " " << num(v.frame.width) << "x"
        << num(v.frame.height) << "]";
    if (v.hidden) out << " hidden";
    if (v.alpha != 1) out << " alpha=" << num(v.alpha);
    if (v.background && v.background->a > 0) out << " bg=" << v.background->describe();
    if (v.corner_radius > 0) out << " radius=" << num(v.corner_radius);
    if (v.border_width > 0) out << " border=" << num(v.border_width) << v.border_color.describe();
    const std::string d = v.describe();
    if (!d.empty()) out << " " << d;
    for (const auto& l : v.layers) {
        out << " layer(";
        if (l->hidden) out << "hidden ";
        out << "end=" << num(l->stroke_end);
        if (!l->animations.empty()) out << " animated";
        out << ")";
    }
    out << "\n";
    for (const auto& s : v.subviews()) dump_into(*s, depth + 1, out);
}
}  // namespace

std::string dump(const View& root) {
    std::ostringstream out;
    dump_into(root, 0, out);
    return out.str();
}

}  // namespace zv::ui
