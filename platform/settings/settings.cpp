#include "settings/settings.h"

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

}  // namespace zv::settings
