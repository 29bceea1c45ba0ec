#include "images.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "draw_module.h"
#include "platform/text/text.h"

namespace zv::images {
namespace {

// A program of the build tree opens the build's module; any other program,
// the module an install lays beside its bin folder. Nothing is searched for
// by name, so no folder outside these two can give the process code.
void* open_module() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    const bool built = program.string().starts_with(std::string(ZV_BUILD_TREE) + "/");
    const auto module = built ? std::filesystem::path(ZV_BUILD_MODULE)
                              : program.parent_path().parent_path() / ZV_INSTALL_MODULE;
    return ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Opened on the first picture and kept; null when the module is missing, and
// then nothing is drawn (a notice goes without its picture).
const zv_draw_table* drawing() {
    static const zv_draw_table* table = []() -> const zv_draw_table* {
        void* module = open_module();
        if (module == nullptr) return nullptr;
        auto* get = reinterpret_cast<const zv_draw_table* (*)()>(::dlsym(module, ZV_DRAW_TABLE));
        return get ? get() : nullptr;
    }();
    return table;
}

void append_to(void* to, const unsigned char* data, std::size_t length) {
    auto* out = static_cast<Bytes*>(to);
    out->insert(out->end(), data, data + length);
}

}  // namespace

struct Picture::Surface {
    void* handle;
};

void Picture::Release::operator()(Surface* s) const noexcept {
    if (s && drawing()) drawing()->release(s->handle);
    delete s;
}

Picture::Picture(int side) : side_(std::clamp(side, 1, 4096)) {
    if (const auto* d = drawing()) surface_.reset(new Surface{d->make(side_)});
}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

bool Picture::ok() const noexcept {
    return surface_ && drawing()->ok(surface_->handle);
}

std::uint32_t Picture::pixel(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= side_ || y >= side_) return 0;
    return drawing()->pixel(surface_->handle, x, y);
}

Picture draw_text_disc(std::string_view text, int side, Rgb disc, Rgb ink, double type_fraction) {
    Picture p(side);
    if (!p.ok()) return p;
    const std::string safe = text::repair_utf8(text);
    const double disc_rgb[3] = {disc.r, disc.g, disc.b};
    const double ink_rgb[3] = {ink.r, ink.g, ink.b};
    drawing()->text_disc(p.surface()->handle, safe.data(), safe.size(), disc_rgb, ink_rgb,
                         p.side() * type_fraction);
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
    if (const auto* d = drawing()) d->warm_up_fonts();
}

std::optional<Bytes> encode_png(const Picture& picture) {
    if (!picture.ok()) return std::nullopt;
    Bytes out;
    if (drawing()->encode_png(picture.surface()->handle, append_to, &out) != 0) return std::nullopt;
    return out;
}

std::optional<Bytes> encode_jpeg(const Picture& picture, double quality) {
    if (!picture.ok()) return std::nullopt;
    Bytes out;
    if (drawing()->encode_jpeg(picture.surface()->handle, quality, append_to, &out) != 0)
        return std::nullopt;
    return out;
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
