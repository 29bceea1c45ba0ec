#pragma once

// What one accepted connection runs after its kind byte; internal to the postman.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "protocol.h"
#include "server.h"
#include "tls_stream.h"
#include "watchdog.h"

namespace zv::postman {

// What a sealed direct kind (17, 21, 23, 25, 27) answers to its frame's
// payload: the byte, the 16 nonce bytes or the message list, with the list's
// share of the frame budget. Nothing when the request ends unanswered.
struct SealedAnswer {
    std::vector<std::uint8_t> bytes;
    ByteBudget::Hold hold;
};
std::optional<SealedAnswer> answer_sealed(RequestKind kind, ByteView body, PostmanState& state);
// The same for a body already opened (nothing when it did not open).
std::optional<SealedAnswer> answer_opened(RequestKind kind, const std::optional<SecureBytes>& plain,
                                          PostmanState& state);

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
