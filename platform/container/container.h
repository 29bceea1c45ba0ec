#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings/settings.h"

// App-group containers and the process's documents directory. Folders are
// private to the user: directories 0700, files 0600, which is what file
// protection amounts to here.
namespace zv::container {

// The folder that holds one container per app group, or none at all (the
// state of a process without the app-group entitlement).
class AppGroupContainers {
  public:
    explicit AppGroupContainers(std::optional<std::filesystem::path> groups_root)
        : root_(std::move(groups_root)) {}
    static AppGroupContainers none() { return AppGroupContainers(std::nullopt); }

    bool available() const noexcept { return root_.has_value(); }
    // groups root / app group id, created when missing; absent without a root
    // or for an id that is not one path component.
    std::optional<std::filesystem::path> container(std::string_view app_group_id) const;

  private:
    std::optional<std::filesystem::path> root_;
};

// ZAVRONA_APP_GROUP_DIR, else $XDG_DATA_HOME/zavrona/groups, else
// ~/.local/share/zavrona/groups.
std::optional<std::filesystem::path> default_groups_root(const settings::Settings& s);

// The process's own documents directory: ZAVRONA_DOCUMENTS_DIR, else
// $XDG_DATA_HOME/zavrona/documents/<bundle id> (same fallback for the data
// home). Not created here.
std::optional<std::filesystem::path> default_documents_dir(const settings::Settings& s,
                                                           std::string_view bundle_id);

}  // namespace zv::container
