#include "app/helpers.h"

#include <cstdio>

#include "text/text.h"

namespace zv::share {

std::uint32_t fnv1a32(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char b : text) h = (h ^ b) * 16777619u;
    return h;
}

int paletteIndex(std::string_view text) {
    return int(fnv1a32(text) & 7u);
}

std::string nameDigest16(std::string_view text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned(fnv1a32(text) & 0xFFFFu));
    return buf;
}

std::string namesDigest(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        if (i) out += ".";
        out += nameDigest16(names[i]);
    }
    return out;
}

std::string avatarInitial(std::string_view display_name, std::string_view id) {
    const auto id_chars = text::grapheme_clusters(id);
    if (id_chars.size() > 4) {
        const std::string lower = std::string(id.substr(0, 2));
        if ((lower[0] == 'z' || lower[0] == 'Z') && (lower[1] == 'v' || lower[1] == 'V'))
            return text::uppercase(id_chars[2] + id_chars[3]);
    }
    const std::string_view s = display_name.empty() ? id : display_name;
    const auto first = text::firstCharacter(s);
    if (!first) return {};
    if (text::isEmojiCharacter(*first)) return *first;
    return text::uppercase(*first);
}

std::shared_ptr<ui::EffectView> glassBackground(bool interactive, double corner_radius,
                                                int system_major) {
    auto v = std::make_shared<ui::EffectView>();
    v->name = "glass";
    if (system_major >= kGlassSystemVersion)
        v->effect = interactive ? "glass.interactive" : "glass";
    else
        v->effect = "blur.dark";
    v->clips = true;
    v->user_interaction = false;
    v->corner_radius = corner_radius;
    return v;
}

}  // namespace zv::share
