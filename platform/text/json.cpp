#include "json.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace zv::json {
namespace {

// Brackets outside strings, counted before the library builds anything: it
// would build a value of any depth.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"': {
                // To the closing quote; an escape takes the byte after it.
                std::size_t end = i + 1;
                for (;;) {
                    end = text.find_first_of("\\\"", end);
                    if (end == std::string_view::npos) return false;
                    if (text[end] == '"') break;
                    end += 2;
                }
                i = end;
                break;
            }
            case '[':
            case '{':
                if (++open > limit) return true;
                break;
            case ']':
            case '}':
                if (open > 0) --open;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
    if (nests_deeper_than(text, kMaxDepth)) return std::nullopt;
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::optional<Json> parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::size_t depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, at] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, at + 1);
        for (const auto& child : *v) pending.emplace_back(&child, at + 1);
    }
    return deepest;
}

std::optional<std::string> dump(const Json& value) {
    if (depth(value) > kMaxDepth) return std::nullopt;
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
