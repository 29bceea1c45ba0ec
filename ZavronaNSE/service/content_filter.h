#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nse_context.h"

// The objectionable-word test with its per-text verdict cache, and the
// user's notice preferences applied to a banner.
namespace zv::nse {

namespace items {
inline constexpr std::string_view kNotifSender = "notifSender";
inline constexpr std::string_view kNotifPreview = "notifPreview";
inline constexpr std::string_view kObjectionableFilterOn = "objectionableFilterOn";
inline constexpr std::string_view kNotifSound = "notifSound";
}  // namespace items

namespace ZavronaContentFilter {

inline constexpr std::size_t kCacheLimit = 4096;

// The fixed words of the box library, read once per process.
const std::set<std::string, std::less<>>& words();

// Whole runs of letters and digits, lower-cased, looked up exactly.
bool containsBlockedWord(std::string_view text);
// The cached form; an empty text is never flagged.
bool verdict(std::string_view text);

}  // namespace ZavronaContentFilter

// The item is off exactly when it exists and its first byte is 0.
bool preferenceOn(NseContext& ctx, std::string_view item);
// Sender and preview hiding and the word filter: what every banner that shows
// a letter's text or its sender honours.
void applyTextPrefs(NseContext& ctx, Content& content);
// The text preferences and the sound.
void applyNoticePrefs(NseContext& ctx, Content& content, std::string_view conversation);

}  // namespace zv::nse
