// Any bytes as a push request or as the notification centre's file: both
// always give a value, and a request always gets an identifier.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/host/host.h"
#include "platform/notifications/notifications.h"
#include "platform/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zv::host::parse_push_request(text);
    if (parsed.request.identifier.empty()) std::abort();
    (void)zv::host::handback_line(parsed.request, parsed.request.content);
    if (auto v = zv::json::parse(text)) {
        const auto list = zv::notifications::delivered_from_json(*v);
        (void)zv::notifications::delivered_to_json(list);
    }
    return 0;
}
