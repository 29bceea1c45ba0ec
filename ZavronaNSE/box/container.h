#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/context.h"

// The notification service's own folders in the app-group container: sealed
// cargo pieces ("blobs"), one marker per message that already made a notice
// ("shown"), and its diary ("diary").
namespace zv::nse {

inline constexpr std::size_t kShownMidsCap = 300;
inline constexpr std::uintmax_t kDiaryRotateBytes = 262'144;
inline constexpr std::int64_t kShownMarkLifetimeSeconds = 86'400;

// The message id without one leading "mid:".
std::string_view withoutMidPrefix(std::string_view mid) noexcept;

// 64 hexadecimal digits of either case.
bool isPieceName(std::string_view name) noexcept;

// blobs / id for a proper piece name (case kept); absent otherwise or
// without a container.
std::optional<std::filesystem::path> blobFileURL(const shared::Context& ctx, std::string_view id);
// shown / lowercase hex SHA-256 of the id without "mid:"; absent for an empty
// id or without a container.
std::optional<std::filesystem::path> shownMarkURL(const shared::Context& ctx, std::string_view mid);

// True the first time a message id is claimed (the caller shows its notice),
// false for a repeat. Falls back to the item `nseShownMids` when no marker
// file can be made.
bool claimMid(shared::Context& ctx, std::string_view mid);

// Removes markers older than a day: regular files with piece names only.
void sweepShownMarks(const shared::Context& ctx);

// Appends the line and a line feed to "nse.log", first moving a file past
// 262,144 bytes to "nse.old.log". Control characters become U+FFFD so a line
// stays one line. Anything at that path but a regular file (a FIFO, a device,
// a link) takes no line, and never blocks the caller.
void diary(const shared::Context& ctx, std::string_view line);
// "t=", the time of day in UTC, a space and the event text, through `diary`.
void nseLog(const shared::Context& ctx, std::string_view event);

}  // namespace zv::nse
