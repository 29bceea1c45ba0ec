#pragma once

// One-message sealing to the holder of an ML-KEM-768 key pair, with no sender
// identity and no label: ciphertext (1088) || ChaCha20-Poly1305 output.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "constants.h"
#include "core/common/bytes.h"
#include "core/common/secret_buffer.h"
#include "core/common/secure_bytes.h"

namespace zv {

namespace pq {
class MlkemDecapsKey;
}

// `kem_code` is the post-quantum layer's code when encapsulation or
// decapsulation failed, and 0 when the box itself was refused.
struct KemBoxFailure {
    int kem_code = 0;
    bool from_kem() const noexcept { return kem_code != 0; }
};

struct KemBoxSealed {
    std::optional<std::vector<std::uint8_t>> box;
    KemBoxFailure failure;
    explicit operator bool() const noexcept { return box.has_value(); }
};

struct KemBoxOpened {
    std::optional<SecureBytes> plaintext;
    KemBoxFailure failure;
    explicit operator bool() const noexcept { return plaintext.has_value(); }
};

KemBoxSealed kem_box_seal(std::span<const std::uint8_t, e2e::kMlkemPublicLen> recipient_public,
                          ByteView plaintext);

KemBoxOpened kem_box_open(std::span<const std::uint8_t, e2e::kMlkemPrivateLen> recipient_private,
                          ByteView box);
// The same with the recipient's key imported once, for a holder that opens many boxes.
KemBoxOpened kem_box_open(const pq::MlkemDecapsKey& recipient_private, ByteView box);

// Moves a 4032-byte ML-DSA-65 private key into locked memory and wipes the source.
SecretBuffer secret_buffer(std::uint8_t* signing_key);

}  // namespace zv
