#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/json.h"

// Strict decoding of typed records from outside (letters, store items, the
// main application's files): a missing required member, a wrong type or an
// unknown enumeration text fails the whole record; unknown members are
// ignored; null counts as absent for optional members.
namespace zv::shared::fields {

using json::Json;

// What a strict decoder of typed records makes of one member: absent (or
// null), present with the right type, or a failure of the whole record.
template <typename T>
struct Field {
    bool bad = false;
    std::optional<T> value;
};

inline const Json* present(const Json& o, std::string_view key) {
    const Json* m = json::member(o, key);
    return (m == nullptr || m->is_null()) ? nullptr : m;
}

inline Field<std::string> text_field(const Json& o, std::string_view key) {
    const Json* m = present(o, key);
    if (m == nullptr) return {};
    if (!m->is_string()) return {true, {}};
    return {false, m->get<std::string>()};
}

// Integers, and floating-point numbers with no fraction inside 64 bits, as
// the platform's decoder takes them.
inline Field<std::int64_t> int_field(const Json& o, std::string_view key) {
    const Json* m = present(o, key);
    if (m == nullptr) return {};
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return {true, {}};
        return {false, static_cast<std::int64_t>(u)};
    }
    if (m->is_number_integer()) return {false, m->get<std::int64_t>()};
    if (m->is_number_float()) {
        const double d = m->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 ||
            d >= 9.2233720368547758e18)
            return {true, {}};
        return {false, static_cast<std::int64_t>(d)};
    }
    return {true, {}};
}

inline Field<double> double_field(const Json& o, std::string_view key) {
    const Json* m = present(o, key);
    if (m == nullptr) return {};
    if (!m->is_number()) return {true, {}};
    return {false, m->get<double>()};
}

inline Field<bool> bool_field(const Json& o, std::string_view key) {
    const Json* m = present(o, key);
    if (m == nullptr) return {};
    if (!m->is_boolean()) return {true, {}};
    return {false, m->get<bool>()};
}

inline Field<std::vector<std::string>> texts_field(const Json& o, std::string_view key) {
    const Json* m = present(o, key);
    if (m == nullptr) return {};
    auto v = json::string_array(*m);
    if (!v) return {true, {}};
    return {false, std::move(*v)};
}

template <typename E, std::size_t N>
std::optional<E> enum_from(const std::string& s, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (s == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

// Collects fields and remembers whether any was malformed.
struct Reader {
    const Json& o;
    bool bad = false;
    template <typename T>
    std::optional<T> opt(Field<T> f) {
        bad = bad || f.bad;
        return f.value;
    }
    template <typename T>
    T req(Field<T> f) {
        bad = bad || f.bad || !f.value;
        return f.value.value_or(T{});
    }
};

}  // namespace zv::shared::fields
