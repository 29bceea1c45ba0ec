#pragma once

// The records of the queue protocol: envelopes, items, registrations, message
// lists and the texts their signatures cover. Integers inside are little-endian.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/zv-pq/pq_sizes.h"

namespace zv::overlay {

constexpr std::size_t kQueueIdLen = 32;
constexpr std::size_t kSendAddressLen = 32;
constexpr std::size_t kRouteKeyLen = 32;
constexpr std::size_t kMessageIdLen = 16;
constexpr std::size_t kNonceLen = 16;
constexpr std::size_t kSenderNonceLen = 16;
constexpr std::size_t kSigTailLen = 32;

// The largest frame payload; every record that travels in one frame fits it.
constexpr std::size_t kFrameMax = 2'101'248;
constexpr std::size_t kMaxPayload = 2'097'152;

constexpr std::size_t kEnvelopeHeadLen = 74;
constexpr std::size_t kEnvelopeOverhead = kEnvelopeHeadLen + kMldsaSignatureLen;  // 3383
constexpr std::size_t kItemHeadLen = 36;
constexpr std::size_t kRegistrationLen = 3980;
constexpr std::size_t kQueueRequestLen = kQueueIdLen + kNonceLen + kMldsaSignatureLen;  // 3357
constexpr std::size_t kListHeadLen = 2;
constexpr std::size_t kListEntryHeadLen = 22;
constexpr std::size_t kListMaxEntries = 65'535;
constexpr std::size_t kSendTextLen = 78;

constexpr std::uint32_t kDefaultLifetimeMinutes = 240;

constexpr std::string_view kSubscribeLabel = "zv-queue-sub";
constexpr std::string_view kSendLabel = "zv-queue-send";

using Id32 = std::array<std::uint8_t, 32>;
using Id16 = std::array<std::uint8_t, 16>;
using MldsaPublicKey = std::array<std::uint8_t, kMldsaPublicKeyLen>;
using MldsaSignature = std::array<std::uint8_t, kMldsaSignatureLen>;

struct QueueEnvelope {
    Id32 send_address{};
    Id16 message_id{};
    std::uint32_t lifetime_minutes = kDefaultLifetimeMinutes;
    std::uint8_t shard_index = 0;
    std::uint8_t shard_count = 1;
    Id16 sender_nonce{};
    std::vector<std::uint8_t> payload;
    MldsaSignature signature{};
};

struct QueueItem {
    Id32 route_key{};
    std::vector<std::uint8_t> bytes;
};

struct QueueRegistration {
    Id32 queue_id{};
    Id32 send_address{};
    MldsaPublicKey receive_key{};
    std::optional<MldsaPublicKey> send_key;  // absent: anyone may send
    std::uint64_t owner_value = 0;
    std::uint32_t capacity = 0;
};

// One entry of a message list, as the queue host hands it out.
struct QueueMessage {
    Id16 message_id{};
    std::uint8_t shard_index = 0;
    std::uint8_t shard_count = 1;
    std::vector<std::uint8_t> payload;
    bool operator==(const QueueMessage&) const = default;
};

enum class DecodeError { TooShort, Malformed };

template <typename T>
struct Decoded {
    std::optional<T> value;
    DecodeError error = DecodeError::Malformed;
    explicit operator bool() const noexcept { return value.has_value(); }
    static Decoded fail(DecodeError e) { return Decoded{std::nullopt, e}; }
};

std::vector<std::uint8_t> encode_queue_envelope(const QueueEnvelope& envelope);
Decoded<QueueEnvelope> decode_queue_envelope(ByteView bytes);

std::vector<std::uint8_t> encode_queue_item(const Id32& route_key, ByteView bytes);
Decoded<QueueItem> decode_queue_item(ByteView bytes);

std::array<std::uint8_t, kRegistrationLen> encode_queue_registration(
    const QueueRegistration& registration);
Decoded<QueueRegistration> decode_queue_registration(ByteView bytes);

// Counts entries into a message list until one more would pass the frame
// maximum (or a smaller size) or the 16-bit count.
class ListBudget {
  public:
    explicit ListBudget(std::size_t max_bytes = kFrameMax) noexcept
        : max_(std::max(max_bytes, kListHeadLen)) {}
    bool take(std::size_t payload_len) noexcept {
        if (entries_ == kListMaxEntries || kListEntryHeadLen + payload_len > max_ - bytes_)
            return false;
        ++entries_;
        bytes_ += kListEntryHeadLen + payload_len;
        return true;
    }
    std::size_t entries() const noexcept { return entries_; }
    std::size_t bytes() const noexcept { return bytes_; }

  private:
    std::size_t max_;
    std::size_t entries_ = 0;
    std::size_t bytes_ = kListHeadLen;
};

// Encodes the messages that fit, in order; never an unreadable list.
std::vector<std::uint8_t> encode_u16_list(std::span<const QueueMessage> messages);
// The client's reading of a list: every entry whole and nothing after the last.
Decoded<std::vector<QueueMessage>> decode_u16_list(ByteView bytes);

// label || 0 || queue id || nonce || tail.
std::vector<std::uint8_t> queue_sig_message(std::string_view label,
                                            std::span<const std::uint8_t, 32> queue_id,
                                            std::span<const std::uint8_t, 16> nonce,
                                            std::span<const std::uint8_t, 32> tail);
// The Subscribe/Ack text: the subscribe label with a zero tail.
std::vector<std::uint8_t> subscribe_text(const Id32& queue_id, const Id16& nonce);
// "zv-queue-send" || 0 || send address || message id || sender nonce.
std::array<std::uint8_t, kSendTextLen> send_text(const Id32& send_address, const Id16& message_id,
                                                 const Id16& sender_nonce);
bool queue_send_check(const MldsaPublicKey& send_key, const QueueEnvelope& envelope) noexcept;

// The queue request plaintext of Subscribe and Ack: queue id, nonce, signature.
struct QueueRequest {
    Id32 queue_id{};
    Id16 nonce{};
    MldsaSignature signature{};
};
std::array<std::uint8_t, kQueueRequestLen> encode_queue_request(const QueueRequest& request);
std::optional<QueueRequest> decode_queue_request(ByteView bytes);

}  // namespace zv::overlay
