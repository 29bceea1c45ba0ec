#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zv::settings {

std::optional<std::string> ProcessSettings::get(std::string_view name) const {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<std::string> MapSettings::get(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

const Settings& process_settings() {
    static const Settings* s = new ProcessSettings();
    return *s;
}

std::optional<std::filesystem::path> home_directory(const Settings& s) {
    if (auto home = s.get("HOME")) return std::filesystem::path(*home);
    if (const passwd* pw = getpwuid(geteuid());
        pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace zv::settings
