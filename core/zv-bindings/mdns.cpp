// Exports of LAN discovery.
#include "core/zv-rendezvous/mdns.h"

#include <zavrona/mdns.h>

#include <cstring>

#include "core/common/utf8.h"

static_assert(ZV_MDNS_INSTANCE_MAX == zv::rendezvous::dns::kMaxLabel);

struct MdnsHandle {
    std::unique_ptr<zv::rendezvous::mdns::Advertiser> advertiser;
};

extern "C" {

MdnsHandle* zv_mdns_advertise(uint16_t port, const char* instance_name) noexcept {
    std::string_view name = zv::rendezvous::mdns::kDefaultInstance;
    if (instance_name != nullptr) {
        // One byte past the longest name is enough to refuse it.
        name = std::string_view(instance_name, strnlen(instance_name, ZV_MDNS_INSTANCE_MAX + 1));
        if (!zv::valid_utf8(name)) return nullptr;
    }
    auto advertiser = zv::rendezvous::mdns::Advertiser::start(name, port);
    if (!advertiser) return nullptr;
    return new MdnsHandle{std::move(advertiser)};
}

void zv_mdns_stop(MdnsHandle* handle) noexcept {
    delete handle;
}

size_t zv_mdns_browse(uint32_t timeout_ms, char* out, size_t out_cap) noexcept {
    const auto entries = zv::rendezvous::mdns::browse(timeout_ms);
    if (!entries) return 0;
    if (out != nullptr && out_cap != 0) {
        std::string text;
        for (const std::string& e : *entries) {
            if (!text.empty()) text += '\n';
            text += e;
        }
        if (text.size() + 1 <= out_cap) std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return entries->size();
}

}  // extern "C"
