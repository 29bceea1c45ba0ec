// Exports of the postman server.
#include <zavrona/postman.h>

#include <cstring>
#include <memory>

#include "core/zv-postman/server.h"
#include "core/zv-postman/socket_address.h"
#include "guard.h"

struct zv_postman {
    std::unique_ptr<zv::postman::Postman> impl;
};

extern "C" {

zv_postman* zv_postman_start(const char* bind, char* out, size_t out_len) noexcept {
    return zv::bindings::guarded<zv_postman*>(nullptr, [&]() -> zv_postman* {
        const auto address = zv::postman::parse_socket_address(bind);
        if (!address) return nullptr;
        zv::postman::Runtime* runtime = zv::postman::process_runtime();
        if (runtime == nullptr) return nullptr;
        auto impl = zv::postman::Postman::start(*runtime, *address);
        if (!impl) return nullptr;
        const std::string text = zv::postman::format_socket_address(impl->address());
        auto* handle = new zv_postman{std::move(impl)};
        if (out != nullptr && out_len != 0 && text.size() < out_len)
            std::memcpy(out, text.c_str(), text.size() + 1);
        return handle;
    });
}

void zv_postman_stop(zv_postman* postman) noexcept {
    if (postman == nullptr) return;
    // In a child forked from the running postman its tasks and sockets are the
    // parent's: stopping them here could take the parent's listener off its
    // event queue, so the child lets go of the handle alone.
    if (zv::postman::process_runtime_lost()) (void)postman->impl.release();
    delete postman;
}

uint16_t zv_postman_port(const zv_postman* postman) noexcept {
    return postman == nullptr ? 0 : postman->impl->address().port();
}

size_t zv_postman_kem_pubkey(const zv_postman* postman, uint8_t* dst, size_t dst_len) noexcept {
    if (postman == nullptr || dst == nullptr || dst_len < ZV_POSTMAN_KEM_PUBKEY_LEN) return 0;
    const auto& key = postman->impl->kem_public();
    std::memcpy(dst, key.data(), key.size());
    return key.size();
}

int32_t zv_postman_add_route(zv_postman* postman, const uint8_t* key, const char* addr) noexcept {
    if (postman == nullptr || key == nullptr || addr == nullptr) return -1;
    return zv::bindings::guarded(-1, [&] {
        const auto address = zv::postman::parse_socket_address(addr);
        if (!address) return -1;
        zv::overlay::Id32 k;
        std::memcpy(k.data(), key, k.size());
        postman->impl->add_route(k, *address);
        return 0;
    });
}

}  // extern "C"
