#pragma once
// Sealed media blobs (nonce || ciphertext || tag under one key) and the
// padded length of message plaintexts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/bytes.h"
#include "core/common/crypto.h"

namespace zv::e2e {

constexpr std::size_t kBlobOverhead = kAeadNonceLen + kAeadTagLen;

// `out` is exactly data + kBlobOverhead bytes. A plaintext beyond the
// cipher's limit is outside the domain and ends the process.
void seal_blob(Key32 key, Nonce12 nonce, ByteView data, std::span<std::uint8_t> out) noexcept;
// `out` is exactly blob - kBlobOverhead bytes; false (with `out` wiped) for a
// blob that is too short or does not authenticate.
bool open_blob(Key32 key, ByteView blob, std::span<std::uint8_t> out) noexcept;
// The same in two steps, for a caller that allocates only for a blob that
// opens: whether the blob's tag matches under key, checked before anything is
// decrypted (a blob tried under the wrong key costs one Poly1305 pass), then
// the decryption of a blob that matched.
bool blob_tag_matches(Key32 key, ByteView blob) noexcept;
void open_matched_blob(Key32 key, ByteView blob, std::span<std::uint8_t> out) noexcept;

// 256 below 256, otherwise n rounded up to a multiple of 2^(floor(log2 n) - 4).
// An n whose padded length exceeds 64 bits ends the process.
std::uint64_t pad_len(std::uint64_t n) noexcept;

}  // namespace zv::e2e
