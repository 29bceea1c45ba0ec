#pragma once

// What one accepted connection runs after its kind byte; internal to the postman.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "zv-postman/server.h"
#include "zv-postman/tls_stream.h"
#include "zv-postman/watchdog.h"

namespace zv::postman {

// Kinds 16 to 28: reads the body, acts, answers; the connection then ends.
asio::awaitable<void> serve_queue_request(TlsStream& stream, std::uint8_t kind,
                                          PostmanState& state);
// The relay kinds 18, 20, 22, 24 and 26.
asio::awaitable<void> relay_request(TlsStream& stream, std::uint8_t kind, PostmanState& state);
// Kind 1, until the peer leaves or a limit ends it.
asio::awaitable<void> run_overlay_session(TlsStream& stream, Watchdog& watchdog,
                                          std::shared_ptr<SessionRegistry> registry,
                                          const PostmanLimits& limits);

}  // namespace zv::postman
