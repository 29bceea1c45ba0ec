#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Strict typed access to JSON from outside: a value of the wrong type fails
// the whole read, never a part of it. Nothing here throws.
namespace zv::json {

using Json = nlohmann::json;

// Arrays and objects nest at most this deep (a scalar has depth 0, `[]` 1).
// No record of ours comes near it; a deeper document is not JSON here, from
// whatever source, because the library copies, compares and writes values
// by recursion, which a hostile document could drive off the stack.
inline constexpr std::size_t kMaxDepth = 128;

// The whole input must be one JSON value, in UTF-8, at most kMaxDepth deep.
std::optional<Json> parse(std::string_view text);
std::optional<Json> parse(std::span<const std::uint8_t> bytes);

// Compact text; absent when a string in the value is not UTF-8 or the value
// nests deeper than kMaxDepth, so nothing is written that parse would refuse.
std::optional<std::string> dump(const Json& value);

// How deep arrays and objects nest in the value; counted without recursion.
std::size_t depth(const Json& value);

std::optional<std::vector<std::string>> string_array(const Json& value);
std::optional<std::map<std::string, std::string>> string_map(const Json& value);

// Members of an object; absent when the value is not an object, the member is
// missing, or it has another type. Integers exclude fractions and values
// outside 64 bits.
std::optional<std::string> string_member(const Json& object, std::string_view key);
std::optional<std::int64_t> integer_member(const Json& object, std::string_view key);
std::optional<bool> bool_member(const Json& object, std::string_view key);
const Json* member(const Json& object, std::string_view key);

}  // namespace zv::json
