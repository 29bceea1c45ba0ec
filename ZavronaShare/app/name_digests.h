#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Short digests that stand for chat names in the log, so that a log line
// never carries a name.
namespace zv::share {

std::uint32_t fnv1a32(std::string_view text);
std::string nameDigest16(std::string_view text);
// The digests of the first eight names, joined by ".".
std::string namesDigest(const std::vector<std::string>& names);

}  // namespace zv::share
