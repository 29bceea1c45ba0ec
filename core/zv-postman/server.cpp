#include "server.h"

#include <fcntl.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "connection.h"
#include "core/common/crypto.h"
#include "core/common/secure_bytes.h"
#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-messenger-e2e/kem_box.h"
#include "core/zv-pq/pq.h"
#include "protocol.h"
#include "wire.h"

namespace zv::postman {

using namespace asio::experimental::awaitable_operators;
using overlay::Id16;
using overlay::Id32;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// A failed accept (no descriptors left) is retried after this pause, not at once.
constexpr auto kAcceptBackoff = 50ms;

// Holds one of the postman's connection slots for as long as a connection lives.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::shared_ptr<PostmanState> s) : state_(std::move(s)) {}
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() { state_->connections.fetch_sub(1, std::memory_order_relaxed); }
    PostmanState& state() noexcept { return *state_; }

  private:
    std::shared_ptr<PostmanState> state_;
};

std::optional<SecureBytes> open_box(PostmanState& st, ByteView box) {
    auto opened = kem_box_open(st.kem_secret, box);
    if (!opened) return std::nullopt;
    return std::move(*opened.plaintext);
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(ByteView b) {
    std::array<std::uint8_t, N> out;
    std::copy_n(b.begin(), N, out.begin());
    return out;
}

bool accept_registration(PostmanState& st, ByteView bytes) {
    const auto reg = overlay::decode_queue_registration(bytes);
    if (!reg) return false;
    const std::uint64_t minute = overlay::minutes_since_epoch();
    std::lock_guard lock(st.host_mutex);
    return st.host.register_queue(*reg.value, minute);
}

asio::awaitable<void> answer(TlsStream& s, std::uint8_t byte) {
    const std::uint8_t b[1] = {byte};
    co_await write_raw(s, b);
}

asio::awaitable<void> serve_direct(TlsStream& s, RequestKind kind, PostmanState& st) {
    switch (kind) {
        case RequestKind::RegisterDirect: {
            std::array<std::uint8_t, overlay::kRegistrationLen> raw;
            if (co_await read_raw(s, raw)) co_return;
            co_await answer(s, accept_registration(st, raw) ? kAnswerYes : kAnswerNo);
            co_return;
        }
        case RequestKind::Hello: {
            if (co_await write_raw(s, st.kem_public)) co_return;
            std::optional<Id32> first;
            {
                std::lock_guard lock(st.host_mutex);
                first = st.host.first_send_address();
            }
            co_await write_raw(s, first.value_or(Id32{}));
            co_return;
        }
        default:
            break;
    }
    FrameRead f = co_await read_frame(s, &st.frames);
    if (f.error) co_return;
    const auto plain = open_box(st, f.payload);
    f = {};  // the connection's share goes to the reply
    const auto a = answer_opened(kind, plain, st);
    if (!a) co_return;
    if (kind == RequestKind::Subscribe)
        co_await write_frame(s, a->bytes);
    else
        co_await write_raw(s, a->bytes);
}

asio::awaitable<void> connection_body(TlsStream& s, Watchdog& wd,
                                      std::shared_ptr<SessionRegistry> registry, PostmanState& st) {
    if (co_await s.handshake()) co_return;
    wd.after(st.limits.idle_timeout);
    std::uint8_t kind = 0;
    if (co_await read_raw(s, std::span<std::uint8_t>(&kind, 1))) co_return;
    if (kind == kind_byte(RequestKind::Session)) {
        co_await run_overlay_session(s, wd, std::move(registry), st.limits);
        co_return;
    }
    if (!is_queue_request(kind)) co_return;
    wd.after(st.limits.request_timeout);
    co_await serve_queue_request(s, kind, st);
}

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, rendezvous::TlsConfig tls,
                                       std::shared_ptr<SessionRegistry> registry,
                                       std::unique_ptr<ConnectionSlot> slot) {
    PostmanState& st = slot->state();
    auto stream = TlsStream::make(std::move(socket), tls.get(), TlsStream::Role::Server);
    if (!stream) co_return;
    Watchdog wd(co_await asio::this_coro::executor);
    wd.after(st.limits.handshake_timeout);
    co_await (connection_body(*stream, wd, std::move(registry), st) || wd.run());
}

}  // namespace

std::optional<SealedAnswer> answer_sealed(RequestKind kind, ByteView body, PostmanState& st) {
    return answer_opened(kind, open_box(st, body), st);
}

std::optional<SealedAnswer> answer_opened(RequestKind kind, const std::optional<SecureBytes>& plain,
                                          PostmanState& st) {
    switch (kind) {
        case RequestKind::Send: {
            bool stored = false;
            if (plain) {
                const auto env = overlay::decode_queue_envelope(plain->span());
                if (env) {
                    const std::uint64_t minute = overlay::minutes_since_epoch();
                    std::lock_guard lock(st.host_mutex);
                    stored = st.host.store(*env.value, minute) == overlay::StoreResult::Stored;
                }
            }
            return SealedAnswer{{stored ? kAnswerYes : kAnswerNo}, {}};
        }
        case RequestKind::Register:
            return SealedAnswer{
                {plain && accept_registration(st, plain->span()) ? kAnswerYes : kAnswerNo}, {}};
        case RequestKind::Nonce: {
            Id16 nonce{};
            if (plain && plain->size() == overlay::kQueueIdLen) {
                std::optional<Id16> issued;
                {
                    std::lock_guard lock(st.host_mutex);
                    issued = st.host.issue_nonce(array_of<32>(plain->span()));
                }
                // A generator that fails gives no nonce at all, not a guessable one.
                if (!issued) return std::nullopt;
                nonce = *issued;
            }
            return SealedAnswer{{nonce.begin(), nonce.end()}, {}};
        }
        case RequestKind::Subscribe: {
            // The reply may wait long on a slow reader, so it is held against the
            // frame budget from before it is built, and cut to what the budget gives.
            const std::size_t share = st.frames.share();
            SealedAnswer a{{}, st.frames.take_up_to(kFrameMax - std::min(share, kFrameMax))};
            {
                std::vector<overlay::QueueMessage> messages;
                if (const auto q =
                        plain ? overlay::decode_queue_request(plain->span()) : std::nullopt) {
                    std::lock_guard lock(st.host_mutex);
                    if (auto got = st.host.check_subscribe(q->queue_id, q->nonce, q->signature,
                                                           a.hold.bytes() + share))
                        messages = std::move(*got);
                }
                a.bytes = overlay::encode_u16_list(messages);
            }
            a.hold.shrink(a.bytes.size() > share ? a.bytes.size() - share : 0);
            return a;
        }
        case RequestKind::Ack: {
            bool acked = false;
            if (const auto q =
                    plain ? overlay::decode_queue_request(plain->span()) : std::nullopt) {
                std::lock_guard lock(st.host_mutex);
                acked = st.host.ack(q->queue_id, q->nonce, q->signature);
            }
            return SealedAnswer{{acked ? kAnswerYes : kAnswerNo}, {}};
        }
        default:
            return std::nullopt;
    }
}

asio::awaitable<void> serve_queue_request(TlsStream& s, std::uint8_t kind, PostmanState& st) {
    switch (static_cast<RequestKind>(kind)) {
        case RequestKind::RelaySend:
        case RequestKind::RelaySubscribe:
        case RequestKind::RelayRegister:
        case RequestKind::RelayNonce:
        case RequestKind::RelayAck:
            co_await relay_request(s, kind, st);
            break;
        default:
            co_await serve_direct(s, static_cast<RequestKind>(kind), st);
            break;
    }
}

void RouteTable::add(const Id32& key, const asio::ip::tcp::endpoint& address) {
    std::lock_guard lock(mutex_);
    routes_[key] = address;
}

std::optional<asio::ip::tcp::endpoint> RouteTable::lookup(const Id32& key) const {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(key);
    if (it == routes_.end()) return std::nullopt;
    return it->second;
}

asio::ip::tcp::endpoint self_route_address(const asio::ip::tcp::endpoint& bound) {
    asio::ip::address a = bound.address();
    if (a.is_unspecified())
        a = a.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                      : asio::ip::address(asio::ip::address_v4::loopback());
    return {a, bound.port()};
}

// The accept loop and the purge task, on one strand; stop closes both and
// waits until they have let go of the state.
struct Postman::Listener {
    explicit Listener(Runtime::Strand s) : strand(std::move(s)), acceptor(strand), purge(strand) {}

    Runtime::Strand strand;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer purge;
    bool stopped = false;  // on the strand only

    std::mutex mutex;
    std::condition_variable done;
    int running = 0;

    void finished() {
        std::lock_guard lock(mutex);
        --running;
        done.notify_all();
    }
};

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<Postman::Listener> l,
                                  std::shared_ptr<PostmanState> st,
                                  std::shared_ptr<SessionRegistry> registry,
                                  rendezvous::TlsConfig tls, Runtime& runtime) {
    asio::steady_timer backoff(l->strand);
    while (!l->stopped) {
        auto [ec, socket] =
            co_await l->acceptor.async_accept(asio::make_strand(runtime.context()), kTuple);
        if (l->stopped) break;
        if (ec) {
            backoff.expires_after(kAcceptBackoff);
            co_await backoff.async_wait(kTuple);
            continue;
        }
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        const auto family = socket.local_endpoint(ec).protocol().family();
        if (ec || (family != AF_INET && family != AF_INET6)) continue;
        if (st->connections.fetch_add(1, std::memory_order_relaxed) >= st->limits.max_connections) {
            st->connections.fetch_sub(1, std::memory_order_relaxed);
            continue;  // the socket closes here
        }
        auto slot = std::make_unique<ConnectionSlot>(st);
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        auto ex = socket.get_executor();
        asio::co_spawn(ex, serve_connection(std::move(socket), tls, registry, std::move(slot)),
                       asio::detached);
    }
}

asio::awaitable<void> purge_task(std::shared_ptr<Postman::Listener> l,
                                 std::shared_ptr<PostmanState> st) {
    while (!l->stopped) {
        {
            const std::uint64_t minute = overlay::minutes_since_epoch();
            std::lock_guard lock(st->host_mutex);
            st->host.purge_expired(minute);
        }
        if (l->stopped) break;
        l->purge.expires_after(st->limits.purge_interval);
        co_await l->purge.async_wait(kTuple);
    }
}

struct Started {
    std::shared_ptr<PostmanState> state;
    asio::ip::tcp::endpoint address;
};

// Everything that can fail at start, in the order it is made.
std::optional<Started> build_postman(Postman::Listener& l, const asio::ip::tcp::endpoint& bind,
                                     const PostmanLimits& limits) {
    std::error_code ec;
    l.acceptor.open(bind.protocol(), ec);
    if (!ec) l.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) l.acceptor.bind(bind, ec);
    if (!ec) l.acceptor.listen(128, ec);
    if (ec) return std::nullopt;
    ::fcntl(l.acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    auto st = std::make_shared<PostmanState>(limits);
    st->relay_tls = rendezvous::rendezvous_tls_client_config();
    if (!st->relay_tls) return std::nullopt;
    Secret<kMlkemSeedLen> seed;
    // Without its key the postman cannot run: the start fails, the process goes on.
    if (!limits.key_seed_source(seed.span())) return std::nullopt;
    auto kp = mlkem_keypair_secure(seed.span());
    if (!kp) return std::nullopt;
    st->kem_public = kp.value->public_key;
    // The locked copy is wiped when the key pair goes; the library keeps its own.
    if (st->kem_secret.import(mlkem_secret_key_view(kp.value->secret_key)) != pq::kOk)
        return std::nullopt;
    const auto address = l.acceptor.local_endpoint(ec);
    if (ec) return std::nullopt;
    return Started{std::move(st), address};
}

}  // namespace

std::unique_ptr<Postman> Postman::start(Runtime& runtime, const asio::ip::tcp::endpoint& bind,
                                        const PostmanLimits& limits) {
    auto listener = std::make_shared<Listener>(runtime.strand());
    auto tls = rendezvous::postman_tls_server_config();
    if (!tls) return nullptr;
    struct Body {
        static asio::awaitable<std::optional<Started>> run(std::shared_ptr<Listener> l,
                                                           asio::ip::tcp::endpoint b,
                                                           PostmanLimits lim) {
            co_return build_postman(*l, b, lim);
        }
    };
    auto started = run_blocking(runtime, Body::run(listener, bind, limits));
    if (!started || !*started) return nullptr;
    std::unique_ptr<Postman> p(new Postman());
    p->address_ = (*started)->address;
    p->state_ = std::move((*started)->state);
    p->listener_ = listener;
    p->state_->self_key = kem_pubkey_digest(p->state_->kem_public);
    p->state_->self_route = self_route_address(p->address_);
    p->state_->routes.add(p->state_->self_key, p->state_->self_route);
    auto registry = std::make_shared<SessionRegistry>(p->state_->frames);
    listener->running = 2;
    asio::co_spawn(listener->strand, accept_loop(listener, p->state_, registry, tls, runtime),
                   [listener](std::exception_ptr) { listener->finished(); });
    asio::co_spawn(listener->strand, purge_task(listener, p->state_),
                   [listener](std::exception_ptr) { listener->finished(); });
    return p;
}

Postman::~Postman() {
    if (!listener_) return;
    auto l = listener_;
    asio::post(l->strand, [l] {
        l->stopped = true;
        std::error_code ignored;
        l->acceptor.close(ignored);
        l->purge.cancel();
    });
    // A worker cannot wait for the strand it may itself be needed for.
    if (!Runtime::on_worker()) {
        std::unique_lock lock(l->mutex);
        l->done.wait(lock, [&] { return l->running == 0; });
    }
}

Id32 Postman::key_digest() const noexcept {
    return kem_pubkey_digest(state_->kem_public);
}

void Postman::add_route(const Id32& key, const asio::ip::tcp::endpoint& address) {
    state_->routes.add(key, address);
}

}  // namespace zv::postman
