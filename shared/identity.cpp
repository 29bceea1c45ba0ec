#include "identity.h"

#include <sys/stat.h>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::shared {

std::string deriveBaseId(std::optional<std::string_view> bundle_id) {
    const std::string_view id = bundle_id ? *bundle_id : kDefaultBundleId;
    std::string out;
    int kept = 0;
    std::size_t at = 0;
    while (at <= id.size() && kept < 3) {
        std::size_t dot = id.find('.', at);
        if (dot == std::string_view::npos) dot = id.size();
        if (dot > at) {
            if (kept > 0) out += '.';
            out.append(id.substr(at, dot - at));
            ++kept;
        }
        at = dot + 1;
    }
    return out;
}

const std::string& deriveBaseId(const Context& ctx) {
    return ctx.identity().base_id;
}
const std::string& keychainAccessGroup(const Context& ctx) {
    return ctx.identity().keychain_access_group;
}
const std::string& appGroupId(const Context& ctx) {
    return ctx.identity().app_group_id;
}

std::optional<std::filesystem::path> appGroupFolder(const Context& ctx, std::string_view name) {
    auto root = ctx.containers().container(appGroupId(ctx));
    if (!root) return std::nullopt;
    std::filesystem::path p = *root / std::string(name);
    std::error_code ec;
    // A failure to create shows in the later write, which handles it.
    if (!std::filesystem::exists(p, ec)) files::make_private_directories(p);
    return p;
}

std::optional<std::filesystem::path> handoffFolder(const Context& ctx) {
    return appGroupFolder(ctx, "handoff");
}
std::optional<std::filesystem::path> appGroupBlobsFolder(const Context& ctx) {
    return appGroupFolder(ctx, "blobs");
}

const std::set<std::string, std::less<>>& retiredLetterPrefixes() {
    static const auto* none = new std::set<std::string, std::less<>>();
    return *none;
}

bool isHandoffId(std::string_view id) noexcept {
    if (id.empty() || id.size() > kMaxHandoffIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == '-'))
            return false;
    return true;
}

std::optional<std::filesystem::path> handoffURL(const Context& ctx, std::string_view id) {
    if (!isHandoffId(id)) return std::nullopt;
    auto folder = handoffFolder(ctx);
    if (!folder) return std::nullopt;
    return *folder / std::string(id);
}

std::optional<std::string> copyToHandoff(const Context& ctx, const std::filesystem::path& source) {
    const std::string id = text::random_uuid();
    auto target = handoffURL(ctx, id);
    if (!target) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::copy_file(source, *target, std::filesystem::copy_options::none, ec) ||
        ec) {
        std::filesystem::remove(*target, ec);
        return std::nullopt;
    }
    ::chmod(target->c_str(), 0600);
    return id;
}

}  // namespace zv::shared
