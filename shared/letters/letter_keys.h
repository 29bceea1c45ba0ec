#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.h"
#include "shared/item_reader.h"

// What both ends of a pipe derive from its secret and the clock: day keys,
// conversation and subscriber tags, per-minute sealing keys and author tags.
// Every byte here is protocol.
namespace zv::letters {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using crypto::SecretBytes;
using crypto::SecretKey32;

using shared::ItemReader;

// The first day whose key is derived (2026-10-29 UTC); before it the day key is
// the secret itself and author tags are keyed to the plain secret.
constexpr std::int64_t kCutOverDay = 20755;
// The ratchet never advances further, so from day 57354 on the day key is fixed.
constexpr std::uint64_t kRatchetCap = 36600;
constexpr std::size_t kRatchetMemoLimit = 256;

constexpr std::size_t kAuthorKeyLen = 32;
constexpr std::size_t kAuthorTagBytes = 16;
constexpr std::size_t kAuthorTagTextLen = 24;
constexpr std::size_t kWakePayloadLen = 2048;
constexpr std::size_t kWakeFields = 8;
// Shared with every program that writes or checks author tags.
inline constexpr std::string_view kAuthorTagLabel = "zv-letter-author";

// The day keys already walked to, per secret, so a new day costs one hash.
class RatchetMemo {
  public:
    SecretBytes dayKey(ByteView secret, std::int64_t day);
    void clear();
    std::size_t size() const;

  private:
    struct Less {
        using is_transparent = void;
        bool operator()(ByteView a, ByteView b) const noexcept;
    };
    struct Entry {
        std::uint64_t steps;
        SecretBytes value;
    };
    mutable std::mutex mu_;
    std::map<SecretBytes, Entry, Less> entries_;
};

// The process's memo; never destroyed.
RatchetMemo& processRatchetMemo();

SecretKey32 convRoot(ByteView secret);
SecretBytes pipeRatchet(ByteView secret, std::int64_t day);
SecretBytes pipeRatchet(RatchetMemo& memo, ByteView secret, std::int64_t day);

// label, 00, root, day as 8 bytes little-endian; 64 lowercase hex digits.
std::string labelledDayTag(ByteView root, std::int64_t day, std::string_view label);
std::string wakeConvTag(ByteView root, std::int64_t day);
std::string rendezvousWakeTag(ByteView rendezvous_id, std::int64_t day);
std::string wakeSubTag(std::string_view conv_tag, std::string_view own_address);
SecretKey32 pipeKey(ByteView dayKey, std::int64_t minute);

std::string sha256Hex(const crypto::Digest& digest);

// The first 16 bytes of the author MAC over label, 00, root, message id, 00,
// letter text: what the writer appends and the checker compares.
std::array<std::uint8_t, kAuthorTagBytes> authorMac(ByteView author_key, ByteView root,
                                                    std::string_view message_id,
                                                    std::string_view letter_text);

// The body with the author tag as its eighth field, or the body as given when
// it cannot be tagged (no 32-byte key, more than seven fields, over 2048 bytes).
Bytes letterAuthorTag(ByteView body, std::optional<ByteView> author_key, ByteView secret,
                      std::string_view message_id, std::string_view letter_text, std::int64_t day);

// `wakeMyAuthor`, only when it is exactly 32 bytes.
std::optional<SecretKey32> myAuthorKey(const ItemReader& reader);

}  // namespace zv::letters
