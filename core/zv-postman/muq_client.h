#pragma once

// The queue client: registers queues, sends signed messages, fetches and
// acknowledges a queue's messages. Every request opens its own TLS connection
// to the handle's postman, speaks one request and closes it; the handle keeps
// an address, a TLS configuration and the fetched messages not yet handed out,
// kept apart per (route key, queue id).
//
// The exchanges are coroutines so that other senders (the erasure-coded one)
// can run them on the process runtime themselves; the QueueClient methods run
// one exchange through run_blocking, each within the request time limit.

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/secret_buffer.h"
#include "core/zv-overlay/muq.h"
#include "core/zv-rendezvous/tls.h"
#include "protocol.h"
#include "runtime.h"
#include "tls_stream.h"

namespace zv::postman {

using PostmanKey = std::span<const std::uint8_t, kMlkemPublicKeyLen>;
using SigningKey = std::span<const std::uint8_t, kMldsaSecretKeyLen>;

struct PostmanTarget {
    asio::ip::tcp::endpoint address;
    rendezvous::TlsConfig tls;
};

// One connection: TCP, TLS, then the kind byte. Nothing on any failure.
asio::awaitable<std::unique_ptr<TlsStream>> open_request(const PostmanTarget& target,
                                                         RequestKind kind);

// Kind `kind`, one frame, one answer byte.
asio::awaitable<std::optional<std::uint8_t>> byte_exchange(PostmanTarget target, RequestKind kind,
                                                           std::vector<std::uint8_t> frame);
// A queue item (route key, box) through RelaySend; the answer byte.
asio::awaitable<std::optional<std::uint8_t>> send_exchange(PostmanTarget target,
                                                           overlay::Id32 route_key,
                                                           std::vector<std::uint8_t> box);
asio::awaitable<std::optional<overlay::Id16>> nonce_exchange(
    PostmanTarget target, overlay::Id32 route_key,
    std::array<std::uint8_t, kMlkemPublicKeyLen> postman_key, overlay::Id32 queue_id);
// Nonce, signed subscription, the queue's message list.
asio::awaitable<std::optional<std::vector<overlay::QueueMessage>>> recv_exchange(
    PostmanTarget target, overlay::Id32 route_key,
    std::array<std::uint8_t, kMlkemPublicKeyLen> postman_key, overlay::Id32 queue_id,
    std::shared_ptr<const SecretBuffer> receive_key);
asio::awaitable<std::optional<std::uint8_t>> ack_exchange(
    PostmanTarget target, overlay::Id32 route_key,
    std::array<std::uint8_t, kMlkemPublicKeyLen> postman_key, overlay::Id32 queue_id,
    std::shared_ptr<const SecretBuffer> receive_key);

// The send text's signature (3309 bytes), or nothing when signing fails.
std::optional<overlay::MldsaSignature> sign_queue_request(SigningKey key,
                                                          const overlay::Id32& send_address,
                                                          const overlay::Id16& message_id,
                                                          const overlay::Id16& sender_nonce);

struct ClientLimits {
    // The whole of one request: connect, handshake, body and reply.
    std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
};

class QueueClient {
  public:
    // Proves that a TLS 1.3 server answers at the address; nothing otherwise.
    static std::unique_ptr<QueueClient> connect(Runtime& runtime,
                                                const asio::ip::tcp::endpoint& address,
                                                const ClientLimits& limits = {});

    // Each is true only when the handle's postman answered 1.
    bool register_queue(const overlay::Id32& route_key, PostmanKey postman_key,
                        const overlay::QueueRegistration& registration);
    bool register_direct(const overlay::QueueRegistration& registration);
    bool send(const overlay::Id32& route_key, PostmanKey postman_key,
              const overlay::Id32& send_address, SigningKey send_key,
              const overlay::Id16& message_id, ByteView payload);
    // The next message's payload length (0 for none); copied into `out` and
    // handed over only when it fits.
    std::size_t recv(const overlay::Id32& route_key, PostmanKey postman_key,
                     const overlay::Id32& queue_id, std::shared_ptr<const SecretBuffer> receive_key,
                     std::span<std::uint8_t> out);
    bool ack(const overlay::Id32& route_key, PostmanKey postman_key, const overlay::Id32& queue_id,
             std::shared_ptr<const SecretBuffer> receive_key);

    const PostmanTarget& target() const noexcept { return target_; }
    Runtime& runtime() noexcept { return *runtime_; }
    const ClientLimits& limits() const noexcept { return limits_; }
    std::size_t inbox_size(const overlay::Id32& route_key, const overlay::Id32& queue_id);

  private:
    QueueClient() = default;
    using InboxKey = std::array<std::uint8_t, 64>;
    static InboxKey inbox_key(const overlay::Id32& route_key,
                              const overlay::Id32& queue_id) noexcept;
    // Serves the first message of a non-empty inbox; the caller holds the lock.
    static std::size_t serve(std::deque<overlay::QueueMessage>& inbox, std::span<std::uint8_t> out);
    template <typename T>
    std::optional<T> run(asio::awaitable<std::optional<T>> exchange);

    Runtime* runtime_ = nullptr;
    PostmanTarget target_;
    ClientLimits limits_;
    std::mutex inbox_mutex_;
    std::map<InboxKey, std::deque<overlay::QueueMessage>> inboxes_;
};

}  // namespace zv::postman
