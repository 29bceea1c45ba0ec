#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "ZavronaShare/app/share_env.h"
#include "ZavronaShare/media/media_env.h"
#include "platform/providers/providers.h"
#include "platform/ui/ui.h"

// Item-provider loaders: each turns one provider call into one answer, or
// nothing on any failure. They block their caller until the provider's
// completion ran (or the wait ran out), so the sheet calls them through
// ShareEnv::await.
namespace zv::share {

using Provider = providers::ItemProvider;
using HandoffRecord = std::map<std::string, std::string>;

inline constexpr std::size_t kTextFileLimit = 64000;
inline constexpr std::chrono::seconds kLoadWait{120};

std::string suggestedFileName(const Provider& provider, const std::filesystem::path& url);

std::optional<std::pair<std::filesystem::path, std::string>> fileURL(
    const Provider& p, std::string_view type, const std::filesystem::path& temp_dir);
struct LoadedFile {
    Bytes bytes;
    std::string extension;
    std::string name;
};
std::optional<LoadedFile> file(const Provider& p, std::string_view type);
std::optional<ui::Image> image(const Provider& p, std::string_view type);
std::optional<std::string> text(const Provider& p, std::string_view type);
std::optional<std::string> textFace(const Provider& p);
std::optional<HandoffRecord> shelve(shared::Context& ctx, const Provider& p, std::string_view type);

using Shelved = std::variant<std::monostate, std::string, HandoffRecord>;
Shelved shelveAttachment(const ShareEnv& env, const Provider& p);

// The first three registered types joined by ",".
std::string firstTypes(const Provider& p);

}  // namespace zv::share
