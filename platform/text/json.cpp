#include "text/json.h"

#include <limits>

namespace zv::json {

std::optional<Json> parse(std::string_view text) {
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<Json> parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> dump(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> string_array(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get_ref<const std::string&>());
    }
    return out;
}

std::optional<std::map<std::string, std::string>> string_map(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;
        out.emplace(it.key(), it.value().get_ref<const std::string&>());
    }
    return out;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get_ref<const std::string&>();
}

std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    if (m == nullptr) return std::nullopt;
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (m->is_number_integer()) return m->get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    if (m == nullptr || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

}  // namespace zv::json
