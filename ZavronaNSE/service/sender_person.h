#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nse_context.h"

// Who a banner is from: the avatar picture of a conversation, drawn initials
// when there is none, and the send-message intent that makes the banner a
// message from a person.
namespace zv::nse {

inline constexpr int kAvatarSide = 120;
inline constexpr double kAvatarJpegQuality = 0.9;

std::optional<std::vector<std::uint8_t>> avatarImageData(NseContext& ctx, std::string_view chat,
                                                         std::string_view glyph,
                                                         std::string_view fallbackName);
// The incoming message intent from a person of that handle to "me", donated
// under the conversation identifier.
intents::SendMessageIntent donateMessageIntent(NseContext& ctx, const std::string& title,
                                               const std::string& handle,
                                               const std::string& customIdentifier,
                                               const std::string& conversationIdentifier,
                                               const std::string& body,
                                               std::optional<std::vector<std::uint8_t>> picture);
std::optional<std::vector<std::uint8_t>> initialAvatarData(std::string_view name);
Content senderPerson(NseContext& ctx, const Content& content, std::string_view chat,
                     std::string_view glyph, std::optional<std::string_view> conversationId);

}  // namespace zv::nse
