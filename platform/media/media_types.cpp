#include "media/media_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zv::media::types {
namespace {

struct Type {
    std::string_view id;
    std::array<std::string_view, 2> parents;
};

// Every type names at most two parents; the walk ends at the item type.
constexpr std::array<Type, 23> kTypes = {{
    {kItem, {}},
    {kData, {kItem, {}}},
    {kContent, {kItem, {}}},
    {kAudiovisual, {kData, kContent}},
    {kMovie, {kAudiovisual, {}}},
    {kVideo, {kMovie, {}}},
    {kMpeg4Movie, {kMovie, {}}},
    {"public.m4v-video", {kVideo, {}}},
    {"public.quicktime-movie", {kMovie, {}}},
    {"public.avi", {kMovie, {}}},
    {"public.matroska-video", {kMovie, {}}},
    {"public.webm-video", {kMovie, {}}},
    {kAudio, {kAudiovisual, {}}},
    {kMpeg4Audio, {kAudio, {}}},
    {"public.mp3", {kAudio, {}}},
    {"public.aac-audio", {kAudio, {}}},
    {"public.wav-audio", {kAudio, {}}},
    {"public.flac-audio", {kAudio, {}}},
    {"public.aiff-audio", {kAudio, {}}},
    {"public.caf-audio", {kAudio, {}}},
    {kImage, {kData, kContent}},
    {"public.jpeg", {kImage, {}}},
    {"public.png", {kImage, {}}},
}};

struct Extension {
    std::string_view ext;
    std::string_view id;
};

constexpr std::array<Extension, 21> kExtensions = {{
    {"mp4", kMpeg4Movie},
    {"m4v", "public.m4v-video"},
    {"mov", "public.quicktime-movie"},
    {"qt", "public.quicktime-movie"},
    {"avi", "public.avi"},
    {"mkv", "public.matroska-video"},
    {"webm", "public.webm-video"},
    {"m4a", kMpeg4Audio},
    {"mp3", "public.mp3"},
    {"aac", "public.aac-audio"},
    {"wav", "public.wav-audio"},
    {"flac", "public.flac-audio"},
    {"aif", "public.aiff-audio"},
    {"aiff", "public.aiff-audio"},
    {"caf", "public.caf-audio"},
    {"jpg", "public.jpeg"},
    {"jpeg", "public.jpeg"},
    {"png", "public.png"},
    {"m4b", kMpeg4Audio},
    {"m4r", kMpeg4Audio},
    {"jpe", "public.jpeg"},
}};

const Type* find(std::string_view id) {
    const auto it =
        std::find_if(kTypes.begin(), kTypes.end(), [&](const Type& t) { return t.id == id; });
    return it == kTypes.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> identifier_for_extension(std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : kExtensions)
        if (e.ext == lower) return e.id;
    return std::nullopt;
}

bool conforms_to(std::string_view type, std::string_view other) {
    if (type == other) return true;
    const Type* t = find(type);
    if (!t) return other == kItem || other == kData;
    for (const auto parent : t->parents)
        if (!parent.empty() && conforms_to(parent, other)) return true;
    return false;
}

MediaKind media_kind(std::string_view extension) {
    const auto id = identifier_for_extension(extension);
    if (!id) return MediaKind::other;
    if (conforms_to(*id, kMovie)) return MediaKind::movie;
    if (conforms_to(*id, kAudio)) return MediaKind::audio;
    if (conforms_to(*id, kImage)) return MediaKind::image;
    return MediaKind::other;
}

}  // namespace zv::media::types
