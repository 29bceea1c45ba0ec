#pragma once

#include <optional>
#include <string_view>

// The type identifiers of media files and what each conforms to: the part
// of the platform's type registry that decides whether a shared file takes
// the video, audio or picture route. MPEG-4 audio (.m4a) is audio: it does
// not conform to the movie type, although it shares the MPEG-4 container.
namespace zv::media::types {

inline constexpr std::string_view kItem = "public.item";
inline constexpr std::string_view kData = "public.data";
inline constexpr std::string_view kContent = "public.content";
inline constexpr std::string_view kAudiovisual = "public.audiovisual-content";
inline constexpr std::string_view kMovie = "public.movie";
inline constexpr std::string_view kVideo = "public.video";
inline constexpr std::string_view kMpeg4Movie = "public.mpeg-4";
inline constexpr std::string_view kAudio = "public.audio";
inline constexpr std::string_view kMpeg4Audio = "public.mpeg-4-audio";
inline constexpr std::string_view kImage = "public.image";

// The identifier of a file extension (any case); none for one we do not know.
std::optional<std::string_view> identifier_for_extension(std::string_view extension);
// Whether the type is the other one or conforms to it through its parents.
bool conforms_to(std::string_view type, std::string_view other);

enum class MediaKind { movie, audio, image, other };
MediaKind media_kind(std::string_view extension);

}  // namespace zv::media::types
