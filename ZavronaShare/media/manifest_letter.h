#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "media_env.h"
#include "platform/crypto/crypto.h"

// A media item reaches its recipients as a short letter: the manifest inline
// behind the marker, or, beyond the inline limit, a reference to the
// manifest sealed under a fresh key and posted to the relays as one blob.
namespace zv::share {

// Two U+200B and "MD:".
inline constexpr std::string_view kManifestMarker = "\xE2\x80\x8B\xE2\x80\x8BMD:";
inline constexpr std::size_t kInlineLimit = 1'900;

struct ManifestLetter {
    std::optional<std::string> text;
    std::optional<std::string> blobId;  // only for a reference letter
};

ManifestLetter manifestLetterText(MediaEnv& env, std::span<const std::uint8_t> manifestJson);

// What a reader finds behind the marker.
struct InlineManifest {
    std::string json;
};
struct ManifestReference {
    std::string mref;  // 64 lowercase hexadecimal digits
    crypto::SecretKey32 mk;
    std::optional<std::int64_t> sz;
};
using ParsedManifestLetter = std::variant<InlineManifest, ManifestReference>;

// Nothing when the text is not a manifest letter: no marker, an inline part
// that is not a JSON object, or a reference whose id or key is malformed.
std::optional<ParsedManifestLetter> parseManifestLetter(std::string_view text);

}  // namespace zv::share
