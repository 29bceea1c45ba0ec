// Any bytes as the JSON of a shared item or a relay answer: the strict
// accessors never crash, and a value they accept dumps and parses back alike.
#include <cstdlib>

#include "platform/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = zv::json::parse(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    (void)zv::json::string_array(*v);
    (void)zv::json::string_map(*v);
    for (const char* key : {"data", "woken", "letters", "caps", "c", "e", "at"}) {
        (void)zv::json::string_member(*v, key);
        (void)zv::json::integer_member(*v, key);
        (void)zv::json::bool_member(*v, key);
    }
    auto text = zv::json::dump(*v);
    if (!text) std::abort();  // parsed text is UTF-8, so it must dump
    auto again = zv::json::parse(std::string_view(*text));
    if (!again || *again != *v) std::abort();
    return 0;
}
