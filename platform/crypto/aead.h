#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto.h"

// ChaCha20-Poly1305 (RFC 8439) in the combined layout nonce || ciphertext ||
// tag, with caller-chosen associated data: the host's sealed boxes.
namespace zv::crypto {

constexpr std::size_t kChaChaNonceLen = 12;
constexpr std::size_t kChaChaTagLen = 16;

// Absent when the box is shorter than 28 bytes or does not authenticate.
std::optional<SecretBytes> chacha_open_combined(std::span<const std::uint8_t, 32> key,
                                                ByteView combined, ByteView aad);
// Whether the box's tag verifies under the key, without decrypting: one
// ChaCha20 block and the Poly1305 pass. For searches that try many keys
// against one box and open it only under the key that fits.
bool chacha_tag_matches(std::span<const std::uint8_t, 32> key, ByteView combined, ByteView aad);

// nonce || ciphertext || tag under the given nonce.
std::optional<std::vector<std::uint8_t>> chacha_seal_combined(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kChaChaNonceLen> nonce,
    ByteView plaintext, ByteView aad);

}  // namespace zv::crypto
