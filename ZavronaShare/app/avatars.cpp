#include "avatars.h"

#include "name_digests.h"
#include "platform/text/text.h"

namespace zv::share {

int paletteIndex(std::string_view text) {
    return int(fnv1a32(text) & 7u);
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

}  // namespace zv::share
