#pragma once

#include <memory>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "platform/providers/providers.h"

// "My wall": the shared texts and file copies laid aside in `pendingWall`
// for the main application, and the notice that leads the person there.
namespace zv::share {

inline constexpr std::size_t kWallFileLimit = 10;

// Runs off the main actor; true when a post was laid.
bool handItemsToWall(const ShareEnv& env,
                     const std::vector<std::shared_ptr<providers::ItemProvider>>& attachments);
void postWallNotice(const ShareEnv& env);

// Removes the hand-off copy a record names, when the name is one of ours.
void removeHandoffCopy(const ShareEnv& env, const json::Json& record);

}  // namespace zv::share
