#include "name_digests.h"

#include <cstdio>

namespace zv::share {

std::uint32_t fnv1a32(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char b : text) h = (h ^ b) * 16777619u;
    return h;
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

}  // namespace zv::share
