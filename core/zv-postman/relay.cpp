// Relaying: a request for a queue of another postman is forwarded one hop,
// as its direct kind, to the postman its route key names, and that postman's
// answer is passed back.
#include "connection.h"
#include "protocol.h"
#include "wire.h"

namespace zv::postman {

namespace {

// The raw answer, or the frame's payload for Subscribe; a frame keeps its
// share of the frame budget until it has been passed on to the client.
using HomeAnswer = SealedAnswer;

asio::awaitable<std::optional<std::unique_ptr<TlsStream>>> dial_home(asio::ip::tcp::endpoint home,
                                                                     rendezvous::TlsConfig tls) {
    auto s = co_await dial_postman(home, tls.get());
    if (!s) co_return std::nullopt;
    co_return s;
}

asio::awaitable<std::optional<HomeAnswer>> ask_home(asio::ip::tcp::endpoint home,
                                                    rendezvous::TlsConfig tls, RequestKind direct,
                                                    std::vector<std::uint8_t> body,
                                                    ByteBudget* budget,
                                                    std::chrono::steady_clock::duration connect) {
    auto dialled = co_await within(connect, dial_home(home, std::move(tls)));
    if (!dialled) co_return std::nullopt;
    auto& home_stream = *dialled;
    const std::uint8_t kind[1] = {kind_byte(direct)};
    if (co_await write_raw(*home_stream, kind)) co_return std::nullopt;
    if (co_await write_frame(*home_stream, body)) co_return std::nullopt;
    if (direct == RequestKind::Subscribe) {
        FrameRead f = co_await read_frame(*home_stream, budget);
        if (f.error) co_return std::nullopt;
        co_return HomeAnswer{std::move(f.payload), std::move(f.hold)};
    }
    HomeAnswer raw{std::vector<std::uint8_t>(direct == RequestKind::Nonce ? overlay::kNonceLen : 1),
                   {}};
    if (co_await read_raw(*home_stream, raw.bytes)) co_return std::nullopt;
    co_return raw;
}

RequestKind direct_kind(std::uint8_t relay_kind) noexcept {
    return relay_kind == kind_byte(RequestKind::RelaySend)
               ? RequestKind::Send
               : static_cast<RequestKind>(relay_kind + 1);
}

}  // namespace

asio::awaitable<void> relay_request(TlsStream& s, std::uint8_t kind, PostmanState& st) {
    const RequestKind direct = direct_kind(kind);
    // Sends and registrations always get an answer byte; the others get the
    // home postman's answer or none at all.
    const bool answers_byte = direct == RequestKind::Send || direct == RequestKind::Register;
    FrameRead f = co_await read_frame(s, &st.frames);
    if (f.error) co_return;
    auto item = overlay::decode_queue_item(f.payload);
    // The item holds its own copy; the frame's hold stays for it.
    f.payload = {};
    const auto home = item ? st.routes.lookup(item.value->route_key) : std::nullopt;
    if (!home) {
        if (answers_byte) {
            const std::uint8_t no[1] = {kAnswerNo};
            co_await write_raw(s, no);
        }
        co_return;
    }
    // Our own route: the answer the hop over loopback would bring back, without the hop.
    std::optional<HomeAnswer> a;
    if (item.value->route_key == st.self_key && *home == st.self_route)
        a = answer_sealed(direct, item.value->bytes, st);
    else
        a = co_await within(st.limits.relay_timeout,
                            ask_home(*home, st.relay_tls, direct, std::move(item.value->bytes),
                                     &st.frames, st.limits.relay_connect_timeout));
    if (answers_byte) {
        // The home postman's own answer, so a refusal there never reads as success.
        const std::uint8_t b[1] = {a && a->bytes[0] == kAnswerYes ? kAnswerYes : kAnswerNo};
        co_await write_raw(s, b);
        co_return;
    }
    if (!a) co_return;
    if (direct == RequestKind::Subscribe)
        co_await write_frame(s, a->bytes);
    else
        co_await write_raw(s, a->bytes);
}

}  // namespace zv::postman
