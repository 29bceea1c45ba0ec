#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "context.h"

// The identifiers both extensions share state under, and the app-group
// folders they write into.
namespace zv::shared {

inline constexpr std::string_view kDefaultBundleId = "orvel.zavrona.app";
inline constexpr std::size_t kMaxHandoffIdLength = 40;

// The first three non-empty dot-separated components of the bundle
// identifier (all of them when fewer); the default without one.
std::string deriveBaseId(std::optional<std::string_view> bundle_id);
const std::string& deriveBaseId(const Context& ctx);
const std::string& keychainAccessGroup(const Context& ctx);
const std::string& appGroupId(const Context& ctx);

// The folder inside the app-group container, created (0700) when missing;
// absent only without a container.
std::optional<std::filesystem::path> appGroupFolder(const Context& ctx, std::string_view name);
std::optional<std::filesystem::path> handoffFolder(const Context& ctx);
std::optional<std::filesystem::path> appGroupBlobsFolder(const Context& ctx);

// Letter prefixes that are no longer sent or shown; none is retired.
const std::set<std::string, std::less<>>& retiredLetterPrefixes();

// 1 to 40 characters, each a hexadecimal digit of either case or "-".
bool isHandoffId(std::string_view id) noexcept;
// The hand-off file of that id (which need not exist).
std::optional<std::filesystem::path> handoffURL(const Context& ctx, std::string_view id);
// Copies the file into the hand-off folder under a fresh upper-case UUID and
// answers that id; absent on any failure.
std::optional<std::string> copyToHandoff(const Context& ctx, const std::filesystem::path& source);

}  // namespace zv::shared
