#include "tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <string>

#include "core/zv-rendezvous/tls.h"

namespace zv::postman {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

class WireCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "zv.wire"; }
    std::string message(int c) const override {
        switch (static_cast<WireErrc>(c)) {
            case WireErrc::early_eof:
                return "early eof";
            case WireErrc::write_zero:
                return "write zero";
            case WireErrc::tls_failure:
                return "tls failure";
            case WireErrc::frame_too_large:
                return "frame too large";
            case WireErrc::over_budget:
                return "frame buffers full";
        }
        return "wire error";
    }
};

}  // namespace

const std::error_category& wire_category() noexcept {
    static const WireCategory c;
    return c;
}

std::unique_ptr<TlsStream> TlsStream::make(asio::ip::tcp::socket socket, ssl_ctx_st* config,
                                           Role role, const char* server_name) {
    std::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) return nullptr;
    SSL* ssl = SSL_new(config);
    if (ssl == nullptr) return nullptr;
    std::unique_ptr<TlsStream> s(new TlsStream(std::move(socket), ssl));
    if (SSL_set_fd(ssl, s->socket_.native_handle()) != 1) return nullptr;
    if (role == Role::Server) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
        if (server_name != nullptr && SSL_set_tlsext_host_name(ssl, server_name) != 1)
            return nullptr;
    }
    return s;
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);
}

asio::awaitable<std::error_code> TlsStream::settle(int rc, bool writing) {
    const int err = SSL_get_error(ssl_, rc);
    asio::ip::tcp::socket::wait_type wait;
    switch (err) {
        case SSL_ERROR_WANT_READ:
            wait = asio::ip::tcp::socket::wait_read;
            break;
        case SSL_ERROR_WANT_WRITE:
            wait = asio::ip::tcp::socket::wait_write;
            break;
        case SSL_ERROR_ZERO_RETURN:
            co_return WireErrc::early_eof;
        case SSL_ERROR_SYSCALL: {
            const int e = errno;
            ERR_clear_error();
            if (e == 0 || e == EPIPE || e == ECONNRESET) co_return WireErrc::early_eof;
            co_return std::error_code(e, std::system_category());
        }
        default:
            ERR_clear_error();
            co_return WireErrc::tls_failure;
    }
    const bool stalls =
        writing && wait == asio::ip::tcp::socket::wait_write && watchdog_ != nullptr;
    if (stalls) watchdog_->set_write(std::chrono::steady_clock::now() + stall_);
    auto [ec] = co_await socket_.async_wait(wait, kTuple);
    if (stalls) watchdog_->clear_write();
    co_return ec;
}

asio::awaitable<std::error_code> TlsStream::handshake() {
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        if (rc == 1) co_return std::error_code{};
        if (rc == 0) {
            ERR_clear_error();
            co_return WireErrc::tls_failure;
        }
        if (const auto ec = co_await settle(rc, false)) co_return ec;
    }
}

asio::awaitable<std::error_code> TlsStream::read_exact(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ERR_clear_error();
        errno = 0;
        std::size_t n = 0;
        const int rc = SSL_read_ex(ssl_, out.data() + got, out.size() - got, &n);
        if (rc == 1) {
            got += n;
            continue;
        }
        if (const auto ec = co_await settle(rc, false)) co_return ec;
    }
    co_return std::error_code{};
}

asio::awaitable<std::error_code> TlsStream::write_all(ByteView bytes) {
    std::size_t put = 0;
    while (put < bytes.size()) {
        ERR_clear_error();
        errno = 0;
        std::size_t n = 0;
        const int rc = SSL_write_ex(ssl_, bytes.data() + put, bytes.size() - put, &n);
        if (rc == 1) {
            if (n == 0) co_return WireErrc::write_zero;
            put += n;
            continue;
        }
        if (const auto ec = co_await settle(rc, true)) co_return ec;
    }
    co_return std::error_code{};
}

}  // namespace zv::postman

namespace zv::postman {

asio::awaitable<std::unique_ptr<TlsStream>> dial_postman(asio::ip::tcp::endpoint address,
                                                         ssl_ctx_st* config) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(address, kTuple);
    if (ec) co_return nullptr;
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto stream = TlsStream::make(std::move(socket), config, TlsStream::Role::Client,
                                  rendezvous::kPostmanServerName);
    if (!stream) co_return nullptr;
    if (co_await stream->handshake()) co_return nullptr;
    co_return stream;
}

}  // namespace zv::postman
