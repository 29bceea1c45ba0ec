#include "container.h"

#include "platform/files/files.h"

namespace zv::container {
namespace {

bool one_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> data_home(const settings::Settings& s) {
    if (auto d = s.get("XDG_DATA_HOME")) return std::filesystem::path(*d);
    auto home = settings::home_directory(s);
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace

std::optional<std::filesystem::path> AppGroupContainers::container(
    std::string_view app_group_id) const {
    if (!root_ || !one_component(app_group_id)) return std::nullopt;
    std::filesystem::path p = *root_ / std::string(app_group_id);
    // A failure to create shows later, in the write that needs the folder.
    files::make_private_directories(p);
    return p;
}

std::optional<std::filesystem::path> default_groups_root(const settings::Settings& s) {
    if (auto d = s.get("ZAVRONA_APP_GROUP_DIR")) return std::filesystem::path(*d);
    auto home = data_home(s);
    if (!home) return std::nullopt;
    return *home / "zavrona" / "groups";
}

std::optional<std::filesystem::path> default_documents_dir(const settings::Settings& s,
                                                           std::string_view bundle_id) {
    if (auto d = s.get("ZAVRONA_DOCUMENTS_DIR")) return std::filesystem::path(*d);
    auto home = data_home(s);
    if (!home || !one_component(bundle_id)) return std::nullopt;
    return *home / "zavrona" / "documents" / std::string(bundle_id);
}

}  // namespace zv::container
