// Exports of the queue client.
#include <zavrona/client.h>

#include <cstring>
#include <memory>

#include "core/common/secret_buffer.h"
#include "core/zv-postman/muq_client.h"
#include "core/zv-postman/socket_address.h"
#include "core/zv-pq/pq.h"
#include "guard.h"

struct zv_client {
    std::unique_ptr<zv::postman::QueueClient> impl;
};

namespace {

using zv::bindings::guarded;
using zv::overlay::Id16;
using zv::overlay::Id32;

template <std::size_t N>
std::array<std::uint8_t, N> copy_in(const uint8_t* p) noexcept {
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), p, N);
    return out;
}

zv::postman::PostmanKey postman_key(const uint8_t* p) noexcept {
    return zv::postman::PostmanKey(p, ZV_CLIENT_POSTMAN_KEY_LEN);
}

// Straight into locked memory, with no other copy on the way.
std::shared_ptr<const zv::SecretBuffer> locked_key(const uint8_t* p) {
    auto key = std::make_shared<zv::SecretBuffer>(ZV_CLIENT_SECRET_KEY_LEN);
    std::memcpy(key->data(), p, ZV_CLIENT_SECRET_KEY_LEN);
    return key;
}

// The registration as the postman will read it; nothing when it would refuse it.
std::optional<zv::overlay::QueueRegistration> registration(const uint8_t* p, size_t len) {
    if (len != ZV_CLIENT_REGISTRATION_LEN) return std::nullopt;
    auto decoded = zv::overlay::decode_queue_registration(zv::ByteView(p, len));
    if (!decoded) return std::nullopt;
    return std::move(*decoded.value);
}

int32_t status(bool ok) noexcept {
    return ok ? 0 : -1;
}

}  // namespace

extern "C" {

zv_client* zv_client_connect(const char* addr) noexcept {
    return guarded<zv_client*>(nullptr, [&]() -> zv_client* {
        const auto address = zv::postman::parse_socket_address(addr);
        if (!address) return nullptr;
        zv::postman::Runtime* runtime = zv::postman::process_runtime();
        if (runtime == nullptr) return nullptr;
        auto impl = zv::postman::QueueClient::connect(*runtime, *address);
        if (!impl) return nullptr;
        return new zv_client{std::move(impl)};
    });
}

void zv_client_free(zv_client* client) noexcept {
    delete client;
}

int32_t zv_client_register(zv_client* client, const uint8_t* route_key, const uint8_t* pkey,
                           const uint8_t* reg, size_t reg_len) noexcept {
    if (client == nullptr || route_key == nullptr || pkey == nullptr || reg == nullptr) return -1;
    if (zv::postman::process_runtime() == nullptr) return -1;
    return guarded(-1, [&] {
        const auto r = registration(reg, reg_len);
        if (!r) return -1;
        return status(client->impl->register_queue(copy_in<ZV_CLIENT_ROUTE_KEY_LEN>(route_key),
                                                   postman_key(pkey), *r));
    });
}

int32_t zv_client_register_direct(zv_client* client, const uint8_t* reg, size_t reg_len) noexcept {
    if (client == nullptr || reg == nullptr) return -1;
    if (zv::postman::process_runtime() == nullptr) return -1;
    return guarded(-1, [&] {
        const auto r = registration(reg, reg_len);
        if (!r) return -1;
        return status(client->impl->register_direct(*r));
    });
}

int32_t zv_client_send(zv_client* client, const uint8_t* route_key, const uint8_t* pkey,
                       const uint8_t* send_address, const uint8_t* send_secret_key,
                       const uint8_t* message_id, const uint8_t* payload,
                       size_t payload_len) noexcept {
    if (client == nullptr || route_key == nullptr || pkey == nullptr || send_address == nullptr ||
        send_secret_key == nullptr || message_id == nullptr || payload == nullptr)
        return -1;
    if (zv::postman::process_runtime() == nullptr) return -1;
    return guarded(-1, [&] {
        const auto key = locked_key(send_secret_key);
        return status(client->impl->send(
            copy_in<ZV_CLIENT_ROUTE_KEY_LEN>(route_key), postman_key(pkey),
            copy_in<ZV_CLIENT_SEND_ADDRESS_LEN>(send_address), zv::mldsa_secret_key_view(*key),
            copy_in<ZV_CLIENT_MESSAGE_ID_LEN>(message_id), zv::ByteView(payload, payload_len)));
    });
}

size_t zv_client_recv(zv_client* client, const uint8_t* route_key, const uint8_t* pkey,
                      const uint8_t* queue_id, const uint8_t* receive_secret_key, uint8_t* out,
                      size_t out_cap) noexcept {
    if (client == nullptr || route_key == nullptr || pkey == nullptr || queue_id == nullptr ||
        receive_secret_key == nullptr || out == nullptr)
        return 0;
    if (zv::postman::process_runtime() == nullptr) return 0;
    return guarded<size_t>(0, [&] {
        return client->impl->recv(copy_in<ZV_CLIENT_ROUTE_KEY_LEN>(route_key), postman_key(pkey),
                                  copy_in<ZV_CLIENT_QUEUE_ID_LEN>(queue_id),
                                  locked_key(receive_secret_key),
                                  std::span<std::uint8_t>(out, out_cap));
    });
}

int32_t zv_client_ack(zv_client* client, const uint8_t* route_key, const uint8_t* pkey,
                      const uint8_t* queue_id, const uint8_t* receive_secret_key) noexcept {
    if (client == nullptr || route_key == nullptr || pkey == nullptr || queue_id == nullptr ||
        receive_secret_key == nullptr)
        return -1;
    if (zv::postman::process_runtime() == nullptr) return -1;
    return guarded(-1, [&] {
        return status(client->impl->ack(
            copy_in<ZV_CLIENT_ROUTE_KEY_LEN>(route_key), postman_key(pkey),
            copy_in<ZV_CLIENT_QUEUE_ID_LEN>(queue_id), locked_key(receive_secret_key)));
    });
}

}  // extern "C"

// Erasure-coded send and receive.
#include "core/zv-postman/erasure_exchange.h"

namespace {

std::vector<zv::postman::ShardPostman> shard_postmans(const uint8_t* route_keys,
                                                      const uint8_t* postman_keys, size_t n) {
    std::vector<zv::postman::ShardPostman> list(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(list[i].route_key.data(), route_keys + ZV_CLIENT_ROUTE_KEY_LEN * i,
                    ZV_CLIENT_ROUTE_KEY_LEN);
        std::memcpy(list[i].key.data(), postman_keys + ZV_CLIENT_POSTMAN_KEY_LEN * i,
                    ZV_CLIENT_POSTMAN_KEY_LEN);
    }
    return list;
}

}  // namespace

extern "C" {

int32_t zv_client_send_erasure(zv_client* client, const uint8_t* route_keys,
                               const uint8_t* postman_keys, size_t n, size_t k,
                               const uint8_t* send_address, const uint8_t* send_secret_key,
                               const uint8_t* message_id, const uint8_t* payload,
                               size_t payload_len) noexcept {
    if (client == nullptr || route_keys == nullptr || postman_keys == nullptr ||
        send_address == nullptr || message_id == nullptr || payload == nullptr || n == 0 ||
        send_secret_key == nullptr)
        return -1;
    if (n > ZV_CLIENT_ERASURE_MAX_SHARDS || k == 0 || k >= n) return -1;
    if (zv::postman::process_runtime() == nullptr) return -1;
    return guarded(-1, [&] {
        const auto postmans = shard_postmans(route_keys, postman_keys, n);
        const auto key = locked_key(send_secret_key);
        const auto accepted = zv::postman::send_erasure(
            *client->impl, postmans, k, copy_in<ZV_CLIENT_SEND_ADDRESS_LEN>(send_address),
            zv::mldsa_secret_key_view(*key), copy_in<ZV_CLIENT_MESSAGE_ID_LEN>(message_id),
            zv::ByteView(payload, payload_len));
        return accepted && *accepted >= k ? 0 : -1;
    });
}

size_t zv_client_recv_erasure(zv_client* client, const uint8_t* route_keys,
                              const uint8_t* postman_keys, size_t n, size_t k,
                              const uint8_t* queue_id, const uint8_t* receive_secret_key,
                              uint8_t* out, size_t out_cap) noexcept {
    if (client == nullptr || route_keys == nullptr || postman_keys == nullptr ||
        queue_id == nullptr || out == nullptr || n == 0 || receive_secret_key == nullptr)
        return 0;
    if (n > ZV_CLIENT_ERASURE_MAX_SHARDS || k == 0 || k >= n) return 0;
    if (zv::postman::process_runtime() == nullptr) return 0;
    return guarded<size_t>(0, [&] {
        const auto postmans = shard_postmans(route_keys, postman_keys, n);
        return zv::postman::recv_erasure(
                   *client->impl, postmans, k, copy_in<ZV_CLIENT_QUEUE_ID_LEN>(queue_id),
                   locked_key(receive_secret_key), std::span<uint8_t>(out, out_cap))
            .value_or(0);
    });
}

}  // extern "C"
