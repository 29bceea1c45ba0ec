#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "bytes.h"
#include "secure_bytes.h"

struct evp_md_ctx_st;

namespace zv {

constexpr std::size_t kAeadKeyLen = 32;
constexpr std::size_t kAeadNonceLen = 12;
constexpr std::size_t kAeadTagLen = 16;
// RFC 8439's limit on one message: 2^38 - 64 bytes.
constexpr std::uint64_t kAeadMaxPlaintext = (std::uint64_t{1} << 38) - 64;

using Key32 = std::span<const std::uint8_t, 32>;
using Nonce12 = std::span<const std::uint8_t, 12>;
using Digest = std::array<std::uint8_t, 32>;

// ChaCha20-Poly1305 (RFC 8439). `out` must be exactly plaintext + 16 bytes and
// may be the plaintext's own memory (in-place). A plaintext beyond the RFC's
// limit is outside the domain and ends the process.
void aead_seal_into(Key32 key, Nonce12 nonce, ByteView plaintext, ByteView ad,
                    std::span<std::uint8_t> out) noexcept;
// The same over a plaintext in parts, sealed in order as one message; a part
// may lie in place in `out`, where its ciphertext goes.
void aead_seal_into(Key32 key, Nonce12 nonce, std::initializer_list<ByteView> plaintext,
                    ByteView ad, std::span<std::uint8_t> out) noexcept;
SecureBytes aead_seal(Key32 key, Nonce12 nonce, ByteView plaintext, ByteView ad);

// Opens ciphertext||tag into `out` (exactly ciphertext length). The library
// checks the tag in constant time; on failure `out` is wiped and false returned.
bool aead_open_into(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad,
                    std::span<std::uint8_t> out) noexcept;
std::optional<SecureBytes> aead_open(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad);

// The same open in two steps, for callers that try many keys and should pay
// only for the tag of each: whether the tag of ciphertext||tag matches
// (constant-time), without decrypting; then the decryption of a ciphertext
// whose tag has matched into `out` (exactly ciphertext length).
bool aead_tag_matches(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad) noexcept;
void aead_decrypt_checked(Key32 key, Nonce12 nonce, ByteView ciphertext,
                          std::span<std::uint8_t> out) noexcept;

// Streaming SHA-256 (FIPS 180-4). Whole blocks go straight from the caller's
// buffer; only the tail is kept.
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();
    Sha256& update(ByteView data) noexcept;
    // label || 0x00, the start of a labelled digest.
    Sha256& labelled(Label label) noexcept;
    // Every digest of the core is finished here.
    void finalize(std::span<std::uint8_t, 32> out) noexcept;
    Digest finalize() noexcept;

  private:
    evp_md_ctx_st* ctx_;
};

Digest sha256(ByteView data) noexcept;
void sha256_finalize(Sha256& h, std::span<std::uint8_t, 32> out) noexcept;

// HMAC-SHA256 (RFC 2104) with a key of any length, absorbed once: after each
// finalize the object starts over under the same key, so one keying serves
// many messages. Allocates nothing; wipes its states on release.
class HmacSha256 {
  public:
    explicit HmacSha256(ByteView key) noexcept;
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    ~HmacSha256();
    void rekey(ByteView key) noexcept;
    HmacSha256& update(ByteView data) noexcept;
    void finalize(std::span<std::uint8_t, 32> out) noexcept;
    Secret<32> finalize() noexcept;

  private:
    // Each state on a cache line of its own: copied and hashed in 16-byte
    // pieces, a state that straddles lines costs split loads and stores on
    // every MAC.
    alignas(64) SHA256_CTX inner_;  // after key ^ ipad
    alignas(64) SHA256_CTX outer_;  // after key ^ opad
    alignas(64) SHA256_CTX work_;
};

Secret<32> hmac_sha256(ByteView key, ByteView message) noexcept;
Secret<32> hmac_sha256(Key32 key, ByteView message) noexcept;
Secret<32> hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) noexcept;

// HKDF-SHA256 (RFC 5869). The general forms answer nothing for an output
// longer than 255 blocks; the 32-byte-salt forms are the ones the core's
// derivations use (the _into form writes a caller's buffer, allocating nothing).
std::optional<SecureBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                       std::size_t length);
SecureBytes hkdf_sha256(Key32 salt, ByteView ikm, ByteView info, std::size_t length);
void hkdf_sha256_into(Key32 salt, ByteView ikm, ByteView info,
                      std::span<std::uint8_t> out) noexcept;
Secret<32> hkdf_extract(ByteView salt, ByteView ikm) noexcept;
std::optional<SecureBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length);
bool hkdf_expand_into(ByteView prk, ByteView info, std::span<std::uint8_t> out) noexcept;

// SHA-256(label || 0x00 || parts...), label at most 63 bytes, one or two parts.
Digest labelled_hash(Label label, std::initializer_list<ByteView> parts) noexcept;
constexpr std::size_t kMlKem768PublicKeyLen = 1184;
Digest kem_pubkey_digest(std::span<const std::uint8_t, kMlKem768PublicKeyLen> public_key) noexcept;

// Constant-time comparison of equal-length byte strings.
bool equal_ct(ByteView a, ByteView b) noexcept;

}  // namespace zv
