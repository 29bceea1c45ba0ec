// Address texts from callers and settings: parsed or refused, and a parsed
// address prints as text that parses to the same address.
#include <cstdint>
#include <string_view>

#include "core/zv-postman/socket_address.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ep = zv::postman::parse_socket_address(text);
    if (ep) {
        const auto again =
            zv::postman::parse_socket_address(zv::postman::format_socket_address(*ep));
        zvfuzz::check(again && *again == *ep);
    }
    return 0;
}
