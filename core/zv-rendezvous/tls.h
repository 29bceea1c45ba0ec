#pragma once

// TLS 1.3 of the queue transport. The certificate says nothing about who a
// postman is (its ML-KEM key does), so a client accepts any certificate whose
// key the server proves to hold in the handshake, and the server issues no
// session tickets. Overlay sessions bind their signatures to the TLS session
// through an exported channel binding.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

struct ssl_ctx_st;
struct ssl_st;

namespace zv::rendezvous {

constexpr char kPostmanServerName[] = "zavrona-postman";
constexpr char kChannelBindingLabel[] = "zv-overlay-channel";
constexpr std::size_t kChannelBindingLen = 32;

using TlsConfig = std::shared_ptr<ssl_ctx_st>;

// TLS 1.3 only, the library's suites and groups, any certificate accepted
// once its key has signed the handshake. Empty on failure.
TlsConfig rendezvous_tls_client_config();

// TLS 1.3 only, with a new self-signed ECDSA P-256 certificate for the name
// above, no client certificate and no tickets. Empty on failure.
TlsConfig postman_tls_server_config();

// The 32 bytes exported under the channel-binding label with no context;
// absent until the handshake is complete.
std::optional<std::array<std::uint8_t, kChannelBindingLen>> export_channel_binding(
    ssl_st* ssl) noexcept;

}  // namespace zv::rendezvous
