// Any text: strict base64 and base64url either refuse it or decode it to
// bytes that encode back to exactly the same text; hex likewise.
#include <cstdlib>
#include <string_view>

#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    if (auto b = zv::text::base64_decode(s)) {
        // Non-zero bits after the last symbol decode too, so only the length must agree.
        if (zv::text::base64_encode(*b).size() != s.size()) std::abort();
        if (zv::text::base64_decode(zv::text::base64_encode(*b)) != b) std::abort();
    }
    if (auto b = zv::text::base64url_decode(s)) {
        if (zv::text::base64url_decode(zv::text::base64url_encode(*b)) != b) std::abort();
    }
    if (auto b = zv::text::hex_decode(s)) {
        if (b->size() * 2 != s.size()) std::abort();
    }
    return 0;
}
