#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shared/context.h"

// What the main application keeps about conversations and messages that
// decides whether and how a notice shows: muted and held lists, the listed
// digests, the filter words, titles without a leading emoji, the share
// sheet's chat order and the notice aliases.
namespace zv::nse {

inline constexpr std::size_t kMaxListedTextBytes = 65'536;

bool isMutedChat(shared::Context& ctx, std::string_view chat);
bool isHeldMid(shared::Context& ctx, std::string_view mid);
bool textDigestListed(std::string_view text);
std::string dropLeadingEmoji(std::string_view title);
// Strips leading and trailing white space but no line ends.
std::string trimSpacesKeepingLineEnds(std::string_view s);
void promoteShareChat(shared::Context& ctx, std::string_view name);
// "n:" and 32 lowercase hex digits, made once per conversation and kept in
// `noticeAliases`; the empty id is returned as it is.
std::string noticeAliasFor(shared::Context& ctx, std::string_view chat);
// The conversation's alias when it has one; never makes one.
std::optional<std::string> noticeAliasOf(shared::Context& ctx, std::string_view chat);
inline std::string nseResolveAlias(shared::Context& ctx, std::string_view chat) {
    return noticeAliasFor(ctx, chat);
}

// The filter's words, compiled into the program from
// resources/filter_words.txt; the set is made once per process.
const std::set<std::string, std::less<>>& filterWords();

}  // namespace zv::nse
