#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the fake relay answers at each endpoint, and what it keeps between
// requests. Not locked: the server holds its own lock around every use.
namespace zv::test {

struct StoredLetter {
    std::string c;  // conversation tag
    std::string e;  // envelope, as posted
    std::int64_t at = 0;
    std::string from_id;
    std::string mid;
};

struct RelayRoutes {
    std::map<std::string, bool> caps{
        {"wake", true}, {"blob", true}, {"fetch", true}, {"diag", true}};
    std::int64_t woken = 1;
    std::map<std::string, std::vector<std::uint8_t>> blobs;
    std::map<std::string, std::vector<StoredLetter>> letters;

    // The normal answer of an endpoint: status and body. Only the last path
    // segment selects the endpoint.
    std::pair<int, std::string> answer(std::string_view method, std::string_view path,
                                       std::string_view request_body);
};

}  // namespace zv::test
