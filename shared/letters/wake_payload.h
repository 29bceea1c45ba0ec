#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shared/letters/letter_keys.h"

// The 2048-byte wake payload every writer of pipe letters builds, and its
// sealing under a minute's key.
namespace zv::letters {

// A U+0000 inside a field would end it early at the receiver and shift every
// later field, so it becomes U+FFFD. Author tags are computed over these texts,
// which are what the receiver sees.
std::string field_text(std::string_view text);
// The fields as `field_text` gives them, each ended by one zero byte.
Bytes wake_body(std::initializer_list<std::string_view> fields);

Bytes zero_bytes(std::size_t n);
// Absent when the payload is longer than 2048 bytes.
std::optional<Bytes> pad_to_2048(ByteView payload);

// A fresh 12-byte nonce for every call; the key is used as given.
std::optional<Bytes> seal_with_fresh_nonce(std::span<const std::uint8_t, 32> key, ByteView data);

// The pipe secret for a peer: its own entry, else the secret under the first
// alias (in sorted key order) whose value is the peer, else the secret of the
// conversation the peer is an alias of.
std::optional<SecretBytes> pipe_secrets(const ItemReader& items, std::string_view peer_id);

// Letters held back by the first 8 bytes of the SHA-256 of their last line's
// first 17 or 19 characters; none is held back today.
const std::set<std::string, std::less<>>& retired_letter_digests();
std::string short_digest_hex(std::string_view text);
bool matches_hashed_prefix(std::string_view letter_text,
                           const std::set<std::string, std::less<>>& retired = retired_letter_digests());

}  // namespace zv::letters
