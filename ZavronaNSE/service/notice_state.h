#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZavronaNSE/box/previews.h"
#include "nse_context.h"
#include "platform/host/host.h"

// The notice state that lets a push end without a visible banner and cleans
// up after it: the quiet face, the quiet ids the next push removes, blocked
// conversations, silent service words and deletions.
namespace zv::nse {

inline constexpr std::string_view kQuietThread = "zavrona-quiet";
inline constexpr std::size_t kMaxQuietIds = 64;

namespace items {
inline constexpr std::string_view kNseQuietIds = "nseQuietIds";
inline constexpr std::string_view kKeepsDeleted = "keepsDeleted";
inline constexpr std::string_view kUnreadCounts = "unreadCounts";
}  // namespace items

// U+200B leads service words, U+2064 (like U+2063) words that never show.
inline constexpr std::string_view kZwsp = "\xE2\x80\x8B";
inline constexpr std::string_view kInvisiblePlus = "\xE2\x81\xA4";
// The text after the marker (two U+200B, the code); empty without it.
std::string_view afterMarker(std::string_view text, std::string_view code);
bool isLargeTextReference(std::string_view text);

Content quietFace(NseContext& ctx);
void clearQuietNotices(NseContext& ctx);
bool isSilentWord(NseContext& ctx, std::string_view text);
// Takes off the notices of the deleted message in that conversation (unless
// the user keeps deleted messages), then hands the quiet face to the handler.
void keepDeletion(NseContext& ctx, std::string_view deletedMid, std::string_view conversation,
                  const host::ContentHandler& handler);
// The delivered notices of the mid (bare or "mid:" and the mid) that belong
// to the conversation are removed; then the completion runs. A notice belongs
// to it by its "chat" (the conversation's notice alias, or the id itself), a
// bell banner by its "call_token", a rendezvous banner by the push's "from".
void takeOffDeletedNotices(NseContext& ctx, const std::vector<notifications::Delivered>& delivered,
                           std::string_view mid, std::string_view conversation,
                           const std::function<void()>& completion);

// What the common tail of a banner road makes of its letter, in the order it
// decides: the quiet face for a blocked conversation; the same face again,
// passive, for a mid shown before or held; passive for a muted conversation;
// else the banner, counted as unread unless the letter is a silent word.
enum class Face { blocked, repeat, muted, counted, shown };
// `claimed` and `held` are those of the letter's mid (an empty mid claims as
// new and is never held); `blocked` and `muted` those of its conversation.
Face decideFace(bool blocked, bool claimed, bool held, bool muted, bool silent);
// One more unread letter of the conversation in `unreadCounts`, under the
// store's lock so two notification processes never lose each other's count;
// answers the sum of all entries. Nothing for an empty conversation.
std::optional<std::int64_t> bumpUnread(NseContext& ctx, std::string_view conversation);

// A JSON array of texts from a shared item; empty when missing or not one.
std::vector<std::string> itemStrings(NseContext& ctx, std::string_view name);
// Whether the item exists and its first byte is 0.
bool itemFlagOff(NseContext& ctx, std::string_view name);

}  // namespace zv::nse
