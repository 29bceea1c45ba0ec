#pragma once

// The postman: a TLS server that hosts queues, relays requests one hop by its
// route table and switches overlay sessions. It runs on the process runtime
// from start until stop; connections that are open at the stop finish their
// exchange within their time limits.

#include <array>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/common/secret_buffer.h"
#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-overlay/queue_host.h"
#include "core/zv-overlay/session.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq_sizes.h"
#include "core/zv-rendezvous/tls.h"
#include "runtime.h"
#include "wire.h"

namespace zv::postman {

using namespace std::chrono_literals;

// Every accepted connection and every relay dial is bounded in time, and the
// number of connections is capped; an overlay peer that stops reading loses
// messages once its queue is full and is closed once a write has made no
// progress for session_write_stall.
struct PostmanLimits {
    std::size_t max_connections = 16'384;
    std::chrono::steady_clock::duration handshake_timeout = 10s;
    std::chrono::steady_clock::duration idle_timeout = 30s;  // handshake done, no kind byte yet
    std::chrono::steady_clock::duration request_timeout =
        60s;  // kind byte to reply, relay included
    std::chrono::steady_clock::duration relay_timeout =
        20s;  // dial and exchange with the home postman
    // The hop's TCP connect and TLS handshake alone: a home postman that takes
    // the connection and never answers costs a sender this, not the whole
    // relay limit. Three seconds cover one lost SYN (resent after 1 s) and a
    // handshake over a slow path.
    std::chrono::steady_clock::duration relay_connect_timeout = 3s;
    std::chrono::steady_clock::duration session_idle_timeout = 10min;
    std::chrono::steady_clock::duration session_write_stall = 10s;
    std::size_t session_queue_frames = 256;
    std::size_t session_queue_bytes = 8u << 20;
    std::chrono::steady_clock::duration purge_interval = 60s;
    // Frame buffers of all connections together, overlay queues included,
    // charged as bytes arrive.
    std::uint64_t max_buffered_bytes = 512ull << 20;
    // The first bytes of each frame a connection reads, outside that budget:
    // enough for every request but a send of more than about 11 KiB, so others
    // filling the budget cannot shut a client out.
    std::size_t frame_share = 16u << 10;
    // Where the seed of the ML-KEM key pair comes from; tests make it fail.
    bool (*key_seed_source)(std::span<std::uint8_t>) noexcept = &entropy::os_random;
    overlay::QueueHostLimits host;
};

using KemPublicKey = std::array<std::uint8_t, kMlkemPublicKeyLen>;

class RouteTable {
  public:
    void add(const overlay::Id32& key, const asio::ip::tcp::endpoint& address);
    std::optional<asio::ip::tcp::endpoint> lookup(const overlay::Id32& key) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<overlay::Id32, asio::ip::tcp::endpoint, overlay::Id32Hash> routes_;
};

// Shared by the handle, the accept loop, the purge task and every connection;
// the last of them to let go wipes the KEM secret.
struct PostmanState {
    // Imported into the library once at start: every sealed request opens
    // with it, and a fresh import would be most of each decapsulation.
    pq::MlkemDecapsKey kem_secret;
    std::mutex host_mutex;
    overlay::QueueHost host;
    RouteTable routes;
    KemPublicKey kem_public{};
    PostmanLimits limits;
    rendezvous::TlsConfig relay_tls;  // client side of relay dials
    std::atomic<std::size_t> connections{0};
    ByteBudget frames;
    // The postman's own route, set at start before any connection: a request
    // relayed to it is served in-process rather than over a second connection.
    overlay::Id32 self_key{};
    asio::ip::tcp::endpoint self_route;

    explicit PostmanState(const PostmanLimits& l)
        : host(l.host), limits(l), frames(l.max_buffered_bytes, l.frame_share) {}
};

class SessionWriter;

struct SessionRegistry {
    explicit SessionRegistry(ByteBudget& b) : frames(b) {}
    ByteBudget& frames;  // the postman's, which outlives every session
    std::mutex mutex;
    overlay::SessionTables tables;
    std::unordered_map<overlay::SessionNumber, std::shared_ptr<SessionWriter>> writers;
    overlay::SessionNumber next_session = 0;
};

class Postman {
  public:
    // Nothing when the address cannot be bound, the runtime is unavailable,
    // or the certificate or key pair cannot be made.
    static std::unique_ptr<Postman> start(Runtime& runtime, const asio::ip::tcp::endpoint& bind,
                                          const PostmanLimits& limits = {});
    Postman(const Postman&) = delete;
    Postman& operator=(const Postman&) = delete;
    // Stops accepting, ends the purge task and lets go of the state.
    ~Postman();

    const asio::ip::tcp::endpoint& address() const noexcept { return address_; }
    const KemPublicKey& kem_public() const noexcept { return state_->kem_public; }
    overlay::Id32 key_digest() const noexcept;
    void add_route(const overlay::Id32& key, const asio::ip::tcp::endpoint& address);
    // For tests: the shared state, as the connections see it.
    const std::shared_ptr<PostmanState>& state() const noexcept { return state_; }
    std::weak_ptr<PostmanState> watch_state() const noexcept { return state_; }

    struct Listener;

  private:
    Postman() = default;

    asio::ip::tcp::endpoint address_;
    std::shared_ptr<PostmanState> state_;
    std::shared_ptr<Listener> listener_;
};

// The endpoint a postman bound to reaches itself at: loopback for a wildcard
// address, the address itself otherwise.
asio::ip::tcp::endpoint self_route_address(const asio::ip::tcp::endpoint& bound);

}  // namespace zv::postman
