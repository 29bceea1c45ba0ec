#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "letter_keys.h"

// The 2048-byte wake payload every writer of pipe letters builds, and its
// sealing under a minute's key.
namespace zv::letters {

// A U+0000 inside a field would end it early at the receiver and shift every
// later field, so it becomes U+FFFD. Author tags are computed over these texts,
// which are what the receiver sees.
std::string fieldText(std::string_view text);
// The fields as `fieldText` gives them, each ended by one zero byte.
Bytes wakeBody(std::initializer_list<std::string_view> fields);

Bytes zeroBytes(std::size_t n);
// Absent when the payload is longer than 2048 bytes.
std::optional<Bytes> padTo2048(ByteView payload);

// A fresh 12-byte nonce for every call; the key is used as given.
std::optional<Bytes> sealWithFreshNonce(std::span<const std::uint8_t, 32> key, ByteView data);

// The pipe secret for a peer: its own entry, else the secret under the first
// alias (in sorted key order) whose value is the peer, else the secret of the
// conversation the peer is an alias of.
std::optional<SecretBytes> pipeSecrets(const ItemReader& reader, std::string_view peer_id);

using PipeSecretMap = std::map<std::string, SecretBytes, std::less<>>;
// `nsePipeSecrets` by pipe name; absent unless it is a JSON object whose
// values are all base64. No copy of a secret stays in the item's bytes.
std::optional<PipeSecretMap> pipeSecretMap(const ItemReader& items);
// `pipeSecrets` over secrets the caller already read.
std::optional<SecretBytes> pipeSecretFor(const ItemReader& items, std::string_view peer_id,
                                         const PipeSecretMap& secrets);

// Letters held back by the first 8 bytes of the SHA-256 of their last line's
// first 17 or 19 characters; none is held back today.
const std::set<std::string, std::less<>>& retiredLetterDigests();
std::string shortDigestHex(std::string_view text);
bool matchesHashedPrefix(
    std::string_view letter_text,
    const std::set<std::string, std::less<>>& retired = retiredLetterDigests());

}  // namespace zv::letters
