// Exports of the deep-link parser.
#include "core/zv-rendezvous/deeplink.h"

#include <zavrona/deeplink.h>

#include <cstring>

#include "core/common/utf8.h"
#include "guard.h"

static_assert(ZV_DEEPLINK_MAX == zv::rendezvous::kDeepLinkMax);
static_assert(ZV_DEEPLINK_RECORD_HEAD_LEN == zv::rendezvous::kBootstrapHeadLen);

namespace {

std::optional<zv::rendezvous::DeepLink> parse_text(const char* link) {
    if (link == nullptr) return std::nullopt;
    // Never read past the longest link a caller may hand over, plus one to see it is too long.
    const std::string_view text(link, strnlen(link, zv::rendezvous::kDeepLinkMax + 1));
    if (!zv::valid_utf8(text)) return std::nullopt;
    return zv::rendezvous::parse_deeplink(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

extern "C" {

int32_t zv_deeplink_kind(const char* link) noexcept {
    return zv::bindings::guarded<int32_t>(ZV_DEEPLINK_INVALID, [&]() -> int32_t {
        const auto parsed = parse_text(link);
        if (!parsed) return ZV_DEEPLINK_INVALID;
        if (std::holds_alternative<zv::rendezvous::BootstrapRecord>(*parsed))
            return ZV_DEEPLINK_BOOTSTRAP;
        if (std::holds_alternative<zv::rendezvous::AddressLink>(*parsed))
            return ZV_DEEPLINK_ADDRESS;
        return ZV_DEEPLINK_INVALID;
    });
}

size_t zv_deeplink_bootstrap_endpoint(const char* link, uint64_t now, char* out,
                                      size_t out_cap) noexcept {
    return zv::bindings::guarded<size_t>(0, [&]() -> size_t {
        const auto parsed = parse_text(link);
        if (!parsed) return 0;
        const auto* rec = std::get_if<zv::rendezvous::BootstrapRecord>(&*parsed);
        if (rec == nullptr) return 0;
        const auto endpoint = zv::rendezvous::bootstrap_endpoint(*rec, now);
        if (!endpoint) return 0;
        const std::string text = zv::rendezvous::socket_address_text(*endpoint);
        if (out == nullptr || out_cap < text.size()) return 0;
        std::memcpy(out, text.data(), text.size());
        return text.size();
    });
}

}  // extern "C"
