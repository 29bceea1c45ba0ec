#pragma once

// The request kinds of the queue protocol: the first byte of a connection.

#include <cstdint>

namespace zv::postman {

enum class RequestKind : std::uint8_t {
    Session = 1,
    RegisterDirect = 16,
    Send = 17,
    RelaySend = 18,
    RelaySubscribe = 20,
    Subscribe = 21,
    RelayRegister = 22,
    Register = 23,
    RelayNonce = 24,
    Nonce = 25,
    RelayAck = 26,
    Ack = 27,
    Hello = 28,
};

constexpr std::uint8_t kind_byte(RequestKind k) noexcept {
    return static_cast<std::uint8_t>(k);
}

// One request per connection: 16 to 28 without 19.
constexpr bool is_queue_request(std::uint8_t kind) noexcept {
    return kind >= 16 && kind <= 28 && kind != 19;
}

constexpr std::uint8_t kAnswerYes = 1;
constexpr std::uint8_t kAnswerNo = 0;

}  // namespace zv::postman
