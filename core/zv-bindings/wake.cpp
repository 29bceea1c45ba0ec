// Exports of wake handles and the registry.
#include "core/zv-wake/wake.h"

#include <zavrona/wake.h>

#include <algorithm>
#include <new>

#include "core/zv-entropy/entropy_sources.h"
#include "guard.h"

static_assert(ZV_WAKE_HANDLE_ID_LEN == zv::wake::kHandleIdLen);
static_assert(ZV_WAKE_KEY_LEN == zv::wake::kKeyLen);
static_assert(ZV_WAKE_HANDLE_LEN == zv::wake::kHandleLen);
static_assert(ZV_WAKE_INLINE_LEN == zv::wake::kInlineLen);

struct WakeRegistry {
    zv::wake::Registry registry{
        [](std::span<std::uint8_t> out) { return zv::entropy::os_random(out); }};
};

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> copy_in(const uint8_t* p) noexcept {
    std::array<std::uint8_t, N> a;
    std::copy_n(p, N, a.begin());
    return a;
}

}  // namespace

extern "C" {

int32_t zv_wake_handle_encode(const uint8_t* id, uint64_t number, uint8_t* out) noexcept {
    if (id == nullptr || out == nullptr) return 0;
    const auto bytes = zv::wake::encode_handle({copy_in<zv::wake::kHandleIdLen>(id), number});
    std::copy(bytes.begin(), bytes.end(), out);
    return 1;
}

int32_t zv_wake_handle_decode(const uint8_t* in, size_t in_len, uint8_t* id_out,
                              uint64_t* number_out) noexcept {
    if (in == nullptr || id_out == nullptr || number_out == nullptr) return 0;
    const auto h = zv::wake::decode_handle({in, in_len});
    if (!h) return 0;
    std::copy(h->id.begin(), h->id.end(), id_out);
    *number_out = h->number;
    return 1;
}

int32_t zv_wake_inline_encode(const uint8_t* key, uint64_t number, uint8_t* out) noexcept {
    if (key == nullptr || out == nullptr) return 0;
    const auto bytes = zv::wake::encode_inline({copy_in<zv::wake::kKeyLen>(key), number});
    std::copy(bytes.begin(), bytes.end(), out);
    return 1;
}

int32_t zv_wake_inline_decode(const uint8_t* in, size_t in_len, uint8_t* key_out,
                              uint64_t* number_out) noexcept {
    if (in == nullptr || key_out == nullptr || number_out == nullptr) return 0;
    const auto r = zv::wake::decode_inline({in, in_len});
    if (!r) return 0;
    std::copy(r->key.begin(), r->key.end(), key_out);
    *number_out = r->number;
    return 1;
}

WakeRegistry* zv_wake_registry_new(void) noexcept {
    return new (std::nothrow) WakeRegistry;
}

void zv_wake_registry_free(WakeRegistry* registry) noexcept {
    delete registry;
}

int32_t zv_wake_register(WakeRegistry* registry, const uint8_t* key, uint8_t* id_out) noexcept {
    if (registry == nullptr || key == nullptr || id_out == nullptr) return 0;
    return zv::bindings::guarded<int32_t>(0, [&]() -> int32_t {
        const auto id = registry->registry.register_key(copy_in<zv::wake::kKeyLen>(key));
        if (!id) return 0;
        std::copy(id->begin(), id->end(), id_out);
        return 1;
    });
}

int32_t zv_wake_handle_of(const WakeRegistry* registry, const uint8_t* key,
                          uint8_t* id_out) noexcept {
    if (registry == nullptr || key == nullptr || id_out == nullptr) return 0;
    return zv::bindings::guarded<int32_t>(0, [&]() -> int32_t {
        const auto id = registry->registry.handle_of(copy_in<zv::wake::kKeyLen>(key));
        if (!id) return 0;
        std::copy(id->begin(), id->end(), id_out);
        return 1;
    });
}

int32_t zv_wake_select_rung(int32_t first, int32_t second, int32_t third) noexcept {
    return zv::wake::select_rung(first != 0, second != 0, third != 0);
}

}  // extern "C"
