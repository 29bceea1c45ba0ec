#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nse_context.h"
#include "platform/host/host.h"

// Group rooms and calls: the texts of room words, the guard against repeated
// room invitations, and the missed-call notice with its call token.
namespace zv::nse {

namespace items {
inline constexpr std::string_view kNseRoomRang = "nseRoomRang";
inline constexpr std::string_view kMissedCallSeeds = "missedCallSeeds";
inline constexpr std::string_view kCallNoticeTokens = "callNoticeTokens";
inline constexpr std::string_view kMissedUnseen = "missedUnseen";
}  // namespace items

inline constexpr std::size_t kMaxCallNoticeTokens = 256;

struct RoomNotice {
    std::string title, body, conversation;
    std::optional<std::string> mid;
};

std::optional<RoomNotice> roomNoticeText(NseContext& ctx, std::string_view text,
                                         bool showSenderNames);
bool roomMayRing(NseContext& ctx, std::string_view roomConversation);
std::optional<std::string> roomKeyOf(std::string_view text);
std::optional<std::string> groupWordSignal(std::string_view text);
// "grp:" and the group id of a group word.
std::optional<std::string> roomConversationOf(std::string_view text);

bool missedBell(NseContext& ctx, std::string_view text, std::string_view mid,
                std::string_view conversation, std::string_view sender,
                const host::ContentHandler& handler);
Content missedCallNotice(NseContext& ctx, std::string_view conversation, std::string_view title,
                         bool video);
std::string callToken(NseContext& ctx, std::string_view conversation);
// The conversation `callNoticeTokens` lists for the token.
std::optional<std::string> callTokenConversation(NseContext& ctx, std::string_view token);

struct CallSeed {
    std::string state;
    double at = 0;
};
std::map<std::string, CallSeed> loadMissedCallSeeds(NseContext& ctx);
std::optional<std::string> isKnownCall(NseContext& ctx, std::string_view seed);
void setCallSeedState(NseContext& ctx, std::string_view seed, std::string_view state);

// The shortest decimal text that reads back as the same number.
std::string shortestNumberText(double v);
// "bell-" and the first 12 letters and digits of the seed.
std::string bellNoticeId(std::string_view seed);
// Seconds since 1970 with their fraction.
double unixSecondsNow(NseContext& ctx);

}  // namespace zv::nse
