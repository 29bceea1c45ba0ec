// Deep links from outside: every text gets a kind or -1, and an endpoint is
// only ever a bracketed public IPv6 socket address.
#include <zavrona/deeplink.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t now = 0;
    for (int i = 0; i < 8; ++i) now = now << 8 | data[i];
    // Half the inputs get the scheme and the bootstrap prefix, so the record parser is reached.
    std::string link = (data[0] & 1) ? "zavrona://b/" : "";
    link.append(reinterpret_cast<const char*>(data + 8), size - 8);
    link = link.c_str();  // stop at an embedded NUL, as a C caller's string does
    const int32_t kind = zv_deeplink_kind(link.c_str());
    if (kind < -1 || kind > 1) std::abort();
    char out[ZV_DEEPLINK_ENDPOINT_TEXT_MAX];
    const size_t n = zv_deeplink_bootstrap_endpoint(link.c_str(), now, out, sizeof out);
    if (n != 0 && (kind != 0 || out[0] != '[' || n > sizeof out)) std::abort();
    return 0;
}
