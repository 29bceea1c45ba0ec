#pragma once

// One TLS 1.3 stream over a non-blocking TCP socket, driven by OpenSSL on the
// socket's descriptor with no intermediate buffers, so an idle connection
// costs little more than its SSL object. Every operation on one stream runs
// on one strand.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <system_error>

#include "core/common/bytes.h"
#include "watchdog.h"

struct ssl_ctx_st;
struct ssl_st;

namespace zv::postman {

enum class WireErrc { early_eof = 1, write_zero, tls_failure, frame_too_large, over_budget };
const std::error_category& wire_category() noexcept;
inline std::error_code make_error_code(WireErrc e) noexcept {
    return {static_cast<int>(e), wire_category()};
}

class TlsStream {
  public:
    enum class Role { Client, Server };

    // Nothing when the SSL object cannot be made.
    static std::unique_ptr<TlsStream> make(asio::ip::tcp::socket socket, ssl_ctx_st* config,
                                           Role role, const char* server_name = nullptr);
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;
    ~TlsStream();

    asio::awaitable<std::error_code> handshake();
    asio::awaitable<std::error_code> read_exact(std::span<std::uint8_t> out);
    asio::awaitable<std::error_code> write_all(ByteView bytes);

    ssl_st* native() noexcept { return ssl_; }
    asio::ip::tcp::socket& socket() noexcept { return socket_; }
    // While a write waits for the peer to read, the watchdog's write limit is
    // kept at `stall` after the last progress.
    void watch_writes(Watchdog* watchdog, std::chrono::steady_clock::duration stall) noexcept {
        watchdog_ = watchdog;
        stall_ = stall;
    }

  private:
    TlsStream(asio::ip::tcp::socket socket, ssl_st* ssl) : socket_(std::move(socket)), ssl_(ssl) {}
    // Waits for what the last SSL call asked for; the error of a call that failed otherwise.
    asio::awaitable<std::error_code> settle(int rc, bool writing);

    asio::ip::tcp::socket socket_;
    ssl_st* ssl_;
    Watchdog* watchdog_ = nullptr;
    std::chrono::steady_clock::duration stall_{};
};

// Opens a TCP connection with TCP_NODELAY and runs the TLS client handshake
// with the postman server name; nothing on any failure. Runs on the caller's
// executor, so the caller's watchdog bounds it.
asio::awaitable<std::unique_ptr<TlsStream>> dial_postman(asio::ip::tcp::endpoint address,
                                                         ssl_ctx_st* config);

}  // namespace zv::postman

template <>
struct std::is_error_code_enum<zv::postman::WireErrc> : std::true_type {};
