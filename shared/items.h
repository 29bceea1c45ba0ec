#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/context.h"

// The shared item store as the extensions use it, and the names of its items.
namespace zv::shared {

namespace items {
inline constexpr std::string_view kShareChats = "shareChats";
inline constexpr std::string_view kAppLanguage = "AppLanguage";
inline constexpr std::string_view kDiagId = "diagId";
inline constexpr std::string_view kWakeBases = "wakeBases";
inline constexpr std::string_view kWakeBase = "wakeBase";
inline constexpr std::string_view kWakeElected = "wakeElected";
inline constexpr std::string_view kWakeMyAddr = "wakeMyAddr";
inline constexpr std::string_view kWakeMyName = "wakeMyName";
inline constexpr std::string_view kWakeMyGlyph = "wakeMyGlyph";
inline constexpr std::string_view kWakeMyAuthor = "wakeMyAuthor";
inline constexpr std::string_view kNsePipeSecrets = "nsePipeSecrets";
inline constexpr std::string_view kNsePipeAlias = "nsePipeAlias";
inline constexpr std::string_view kWakeOwnToken = "wakeOwnToken";
inline constexpr std::string_view kPendingShare = "pendingShare";
inline constexpr std::string_view kPendingWall = "pendingWall";
inline constexpr std::string_view kBlobKeySeed = "blobKeySeed";
inline constexpr std::string_view kShareDiag = "shareDiag";
inline constexpr std::string_view kDiagSalt = "diagSalt";
inline constexpr std::string_view kNseLog = "nseLog";
inline constexpr std::string_view kNoticeAliases = "noticeAliases";
inline constexpr std::string_view kNseInbox = "nseInbox";
}  // namespace items

using Bytes = std::vector<std::uint8_t>;

// Absent for a missing item and for any failure to read.
std::optional<Bytes> sharedItem(Context& ctx, std::string_view name);
// Replaces the value whole; true when the new value is stored. On failure
// the old value stays.
bool setSharedItem(Context& ctx, std::string_view name, std::span<const std::uint8_t> value);
bool setSharedItem(Context& ctx, std::string_view name, std::string_view text);
// The item as UTF-8 text; absent when missing or not UTF-8.
std::optional<std::string> sharedText(Context& ctx, std::string_view name);

// The relay bases as stored: the non-empty JSON array of texts `wakeBases`,
// else the non-empty UTF-8 text `wakeBase`, else none; nothing is built in.
using ItemLookup = std::function<std::optional<Bytes>(std::string_view name)>;
// The item as UTF-8 text; absent when missing, unreadable or not UTF-8.
std::optional<std::string> itemText(const ItemLookup& item, std::string_view name);
std::vector<std::string> relayBases(const ItemLookup& item);
std::vector<std::string> relayBases(Context& ctx);

// alias -> conversation id; empty unless the item is a JSON object of texts.
std::map<std::string, std::string> loadNoticeAliases(Context& ctx);
std::optional<std::string> resolveAlias(Context& ctx, std::string_view alias);

}  // namespace zv::shared
