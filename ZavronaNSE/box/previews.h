#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/json.h"
#include "records.h"
#include "shared/context.h"

// One line of user text for every kind of letter text: banner bodies, the
// chat-list overlay's preview, and which letters enter the overlay at all.
// The coded forms (markers, chess, coin and password letters) never show raw.
namespace zv::nse {

// Two U+200B, a two-letter code and ":" (9 bytes).
std::string letterMarker(std::string_view code);
bool hasMarker(std::string_view text, std::string_view code);
inline constexpr std::size_t kMarkerBytes = 9;

inline constexpr std::string_view kHiddenTextPrefix = "\xE2\x81\xA3LB:";  // U+2063 "LB:"
inline constexpr std::string_view kInvisibleSeparator = "\xE2\x81\xA3";   // U+2063
inline constexpr std::string_view kCoinPrefix = "\xF0\x9F\xAA\x99 ";      // U+1FA99 and a space
inline constexpr std::string_view kKeyPrefix = "\xF0\x9F\x94\x91 ";       // U+1F511 and a space
inline constexpr std::string_view kCoinLink = "zavrona://coin/1/";
inline constexpr std::string_view kSecretLink = "zavrona://secret/1/";
inline constexpr std::size_t kMaxCoinLetterBytes = 512;

// Fills each "%lld" (and "%@") of a looked-up format from the values in turn;
// the text is never handed to a printf-style call.
std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values);

std::optional<std::string> letterPreview(shared::Context& ctx, std::string_view text,
                                         bool withCaption = false);
std::string previewText(shared::Context& ctx, std::string_view text);
std::optional<std::string> chessText(shared::Context& ctx, const ZVChessLetter& letter);
std::string clockText(shared::Context& ctx, std::int64_t seconds);
std::optional<std::int64_t> coinAmount(std::string_view text);
std::string wallCardSnippet(shared::Context& ctx, std::string_view postText,
                            const std::optional<std::string>& kind);
std::optional<json::Json> mediaManifest(std::string_view text);
std::string mediaPreview(shared::Context& ctx, std::string_view text, bool withCaption);
std::string mediaKindText(shared::Context& ctx, std::string_view kind, bool round,
                          const std::optional<std::string>& caption,
                          const std::optional<std::string>& name, bool withCaption);
bool entersOverlay(std::string_view text);
inline bool overlayPreview(std::string_view text) {
    return entersOverlay(text);
}
std::optional<std::string> overlayMediaKind(std::string_view text);

}  // namespace zv::nse
