// Exports of queue identities and the node hello.
#include <zavrona/queue.h>

#include <cstring>

#include "core/common/utf8.h"
#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-overlay/muq.h"
#include "core/zv-overlay/queue_identity.h"
#include "core/zv-postman/erasure_exchange.h"
#include "core/zv-postman/socket_address.h"
#include "guard.h"

static_assert(ZV_QUEUE_REGISTRATION_LEN == zv::overlay::kRegistrationLen);
static_assert(ZV_QUEUE_PUBLIC_KEY_LEN == zv::kMldsaPublicKeyLen);
static_assert(ZV_QUEUE_SECRET_KEY_LEN == zv::kMldsaSecretKeyLen);
static_assert(ZV_QUEUE_POSTMAN_KEY_LEN == zv::kMlkemPublicKeyLen);
static_assert(ZV_QUEUE_REGISTRATION_OWNER_OFFSET == 32 + 32 + 2 * zv::kMldsaPublicKeyLen);

extern "C" {

int32_t zv_muq_gen_queue_id(uint8_t* out) noexcept {
    if (out == nullptr) return -1;
    std::array<std::uint8_t, ZV_QUEUE_ID_LEN> id;
    if (!zv::entropy::os_random(id)) return -1;
    std::memcpy(out, id.data(), id.size());
    return 0;
}

int32_t zv_muq_derive_queue_keys(const uint8_t* master, uint64_t index, uint8_t* receive_public_out,
                                 uint8_t* receive_secret_out, uint8_t* send_public_out,
                                 uint8_t* send_secret_out) noexcept {
    if (master == nullptr || receive_public_out == nullptr || receive_secret_out == nullptr ||
        send_public_out == nullptr || send_secret_out == nullptr)
        return -1;
    return zv::bindings::guarded(-1, [&] {
        const auto keys = zv::overlay::derive_queue_keys(
            std::span<const std::uint8_t, ZV_QUEUE_MASTER_LEN>(master, ZV_QUEUE_MASTER_LEN), index);
        if (!keys) return -1;
        std::memcpy(receive_public_out, keys->receive.public_key.data(), ZV_QUEUE_PUBLIC_KEY_LEN);
        std::memcpy(receive_secret_out, keys->receive.secret_key.data(), ZV_QUEUE_SECRET_KEY_LEN);
        std::memcpy(send_public_out, keys->send.public_key.data(), ZV_QUEUE_PUBLIC_KEY_LEN);
        std::memcpy(send_secret_out, keys->send.secret_key.data(), ZV_QUEUE_SECRET_KEY_LEN);
        return 0;
    });
}

size_t zv_muq_queue_serialize(const uint8_t* queue_id, const uint8_t* send_address,
                              const uint8_t* receive_key, const uint8_t* send_key,
                              uint64_t owner_value, uint32_t capacity, uint8_t* out,
                              size_t out_cap) noexcept {
    if (queue_id == nullptr || send_address == nullptr || receive_key == nullptr ||
        out == nullptr || out_cap < ZV_QUEUE_REGISTRATION_LEN)
        return 0;
    zv::overlay::QueueRegistration r;
    std::memcpy(r.queue_id.data(), queue_id, ZV_QUEUE_ID_LEN);
    std::memcpy(r.send_address.data(), send_address, ZV_QUEUE_SEND_ADDRESS_LEN);
    std::memcpy(r.receive_key.data(), receive_key, ZV_QUEUE_PUBLIC_KEY_LEN);
    if (send_key != nullptr) {
        r.send_key.emplace();
        std::memcpy(r.send_key->data(), send_key, ZV_QUEUE_PUBLIC_KEY_LEN);
    }
    r.owner_value = owner_value;
    r.capacity = capacity;
    const auto bytes = zv::overlay::encode_queue_registration(r);
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

int32_t zv_node_hello(const char* addr, uint8_t* postman_key_out,
                      uint8_t* send_address_out) noexcept {
    if (addr == nullptr || postman_key_out == nullptr || send_address_out == nullptr) return -1;
    return zv::bindings::guarded(-1, [&] {
        const auto address = zv::postman::parse_socket_address(addr);
        if (!address) return -1;
        zv::postman::Runtime* runtime = zv::postman::process_runtime();
        if (runtime == nullptr) return -1;
        const auto hello = zv::postman::node_hello(*runtime, *address);
        if (!hello) return -1;
        std::memcpy(postman_key_out, hello->postman_key.data(), hello->postman_key.size());
        std::memcpy(send_address_out, hello->send_address.data(), hello->send_address.size());
        return 0;
    });
}

}  // extern "C"
