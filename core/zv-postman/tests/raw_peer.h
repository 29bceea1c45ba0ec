#pragma once

// A blocking peer of the queue protocol for tests: one TLS connection on the
// process runtime, written and read byte for byte, and the overlay peer side.

#include <asio/strand.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-messenger-e2e/kem_box.h"
#include "core/zv-overlay/session.h"
#include "core/zv-postman/protocol.h"
#include "core/zv-postman/runtime.h"
#include "core/zv-postman/server.h"
#include "core/zv-postman/tls_stream.h"
#include "core/zv-postman/wire.h"
#include "tests/support/queue_fixtures.h"

namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

inline postman::Runtime& runtime() {
    postman::Runtime* rt = postman::process_runtime();
    if (rt == nullptr) throw std::runtime_error("no runtime");
    return *rt;
}

inline asio::ip::tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::address_v4::loopback(), port};
}

inline std::unique_ptr<postman::Postman> start_postman(
    const postman::PostmanLimits& limits = {}, const asio::ip::tcp::endpoint& at = loopback(0)) {
    auto p = postman::Postman::start(runtime(), at, limits);
    if (!p) throw std::runtime_error("postman did not start");
    return p;
}

class RawPeer {
  public:
    static std::unique_ptr<RawPeer> open(
        const asio::ip::tcp::endpoint& at,
        rendezvous::TlsConfig tls = rendezvous::rendezvous_tls_client_config()) {
        std::unique_ptr<RawPeer> p(new RawPeer());
        p->tls_ = tls;
        auto s = p->run(dial(at, tls));
        if (!s || !*s) return nullptr;
        p->stream_ = std::move(*s);
        return p;
    }

    bool write(ByteView b) {
        return run(write_body(stream_.get(), Bytes(b.begin(), b.end()))).value_or(false);
    }
    bool write_kind(postman::RequestKind k) { return write(Bytes{postman::kind_byte(k)}); }
    bool write_frame(ByteView b) {
        return run(frame_body(stream_.get(), Bytes(b.begin(), b.end()))).value_or(false);
    }
    // Nothing when the stream ends (or fails) first.
    std::optional<Bytes> read(std::size_t n) {
        return run(read_body(stream_.get(), n)).value_or(std::nullopt);
    }
    std::optional<Bytes> read_frame() {
        return run(read_frame_body(stream_.get())).value_or(std::nullopt);
    }
    // True when the other end closes before sending another byte.
    bool closed() { return !read(1).has_value(); }
    postman::TlsStream& stream() { return *stream_; }

  private:
    RawPeer() : strand_(asio::make_strand(runtime().context())) {}

    template <typename T>
    std::optional<T> run(asio::awaitable<T> a) {
        return postman::run_blocking_on(strand_, std::move(a));
    }
    static asio::awaitable<std::unique_ptr<postman::TlsStream>> dial(asio::ip::tcp::endpoint at,
                                                                     rendezvous::TlsConfig tls) {
        co_return co_await postman::dial_postman(at, tls.get());
    }
    static asio::awaitable<bool> write_body(postman::TlsStream* s, Bytes b) {
        co_return !(co_await postman::write_raw(*s, b));
    }
    static asio::awaitable<bool> frame_body(postman::TlsStream* s, Bytes b) {
        co_return !(co_await postman::write_frame(*s, b));
    }
    static asio::awaitable<std::optional<Bytes>> read_body(postman::TlsStream* s, std::size_t n) {
        Bytes b(n);
        if (co_await postman::read_raw(*s, b)) co_return std::nullopt;
        co_return b;
    }
    static asio::awaitable<std::optional<Bytes>> read_frame_body(postman::TlsStream* s) {
        auto f = co_await postman::read_frame(*s);
        if (f.error) co_return std::nullopt;
        co_return std::move(f.payload);
    }

    asio::strand<asio::io_context::executor_type> strand_;
    rendezvous::TlsConfig tls_;
    std::unique_ptr<postman::TlsStream> stream_;
};

inline Bytes seal_to(const postman::KemPublicKey& key, ByteView plaintext) {
    auto box = kem_box_seal(key, plaintext);
    if (!box) throw std::runtime_error("seal failed");
    return *box.box;
}

// A relay item: the route key and a box for the postman it names.
inline Bytes item_for(const postman::Postman& home, ByteView plaintext) {
    return overlay::encode_queue_item(home.key_digest(), seal_to(home.kem_public(), plaintext));
}

// One request of one kind on its own connection; the reply read by `reply`.
template <typename Reply>
auto request(const asio::ip::tcp::endpoint& at, postman::RequestKind kind, ByteView frame,
             Reply reply) {
    auto p = RawPeer::open(at);
    if (!p) throw std::runtime_error("connect failed");
    if (!p->write_kind(kind) || !p->write_frame(frame)) throw std::runtime_error("write failed");
    return reply(*p);
}
inline std::optional<Bytes> answer_byte(RawPeer& p) {
    return p.read(1);
}
inline std::optional<Bytes> answer_nonce(RawPeer& p) {
    return p.read(16);
}
inline std::optional<Bytes> answer_frame(RawPeer& p) {
    return p.read_frame();
}

// The peer side of an overlay session: key, server random, signature over
// this session's channel binding, then the acceptance byte.
inline bool overlay_register(RawPeer& p, const SigningPair& key) {
    if (!p.write_kind(postman::RequestKind::Session) || !p.write(key.public_key)) return false;
    const auto random = p.read(16);
    if (!random) return false;
    const auto binding = rendezvous::export_channel_binding(p.stream().native());
    if (!binding) return false;
    overlay::Id16 r;
    std::copy(random->begin(), random->end(), r.begin());
    const overlay::Id32 tag = overlay::overlay_tag(e2e::account_id(key.public_key));
    if (!p.write(key.sign(overlay::registration_text(tag, r, *binding)))) return false;
    const auto ok = p.read(1);
    return ok && (*ok)[0] == 1;
}

inline overlay::Id32 tag_of(const SigningPair& key) {
    return overlay::overlay_tag(e2e::account_id(key.public_key));
}

inline Bytes session_message(std::uint8_t cls, const overlay::Id32& dest, ByteView payload) {
    Bytes m(overlay::kSessionHeadLen + payload.size());
    ByteWriter w(m);
    w.u8(1);
    w.u8(cls);
    w.bytes(dest);
    w.bytes(id32(0x5e));
    w.bytes(id16(0x1d));
    w.u32le(static_cast<std::uint32_t>(payload.size()));
    w.bytes(payload);
    return m;
}

}  // namespace zv::test
