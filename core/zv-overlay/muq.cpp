#include "muq.h"

#include <algorithm>
#include <cstring>

#include "core/zv-pq/openssl_layer.h"

namespace zv::overlay {
namespace {

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, ByteView from) noexcept {
    std::memcpy(out.data(), from.data(), N);
}

template <std::size_t N>
std::array<std::uint8_t, N> take_array(ByteReader& r) noexcept {
    std::array<std::uint8_t, N> out;
    copy_to(out, must(r.take(N)));
    return out;
}

bool all_zero(ByteView b) noexcept {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

}  // namespace

std::vector<std::uint8_t> encode_queue_envelope(const QueueEnvelope& e) {
    std::vector<std::uint8_t> out(kEnvelopeOverhead + e.payload.size());
    ByteWriter w(out);
    w.bytes(e.send_address);
    w.bytes(e.message_id);
    w.u32le(e.lifetime_minutes);
    w.u8(e.shard_index);
    w.u8(e.shard_count);
    w.bytes(e.sender_nonce);
    w.u32le(static_cast<std::uint32_t>(e.payload.size()));
    w.bytes(e.payload);
    w.bytes(e.signature);
    return out;
}

Decoded<QueueEnvelope> decode_queue_envelope(ByteView bytes) {
    using D = Decoded<QueueEnvelope>;
    if (bytes.size() < kEnvelopeHeadLen) return D::fail(DecodeError::TooShort);
    ByteReader r(bytes);
    QueueEnvelope e;
    e.send_address = take_array<32>(r);
    e.message_id = take_array<16>(r);
    e.lifetime_minutes = must(r.u32le());
    e.shard_index = must(r.u8());
    e.shard_count = must(r.u8());
    e.sender_nonce = take_array<16>(r);
    const std::uint32_t len = must(r.u32le());
    // The length is judged before anything is allocated by it.
    if (len > kMaxPayload || bytes.size() != std::size_t{len} + kEnvelopeOverhead)
        return D::fail(DecodeError::Malformed);
    const ByteView payload = must(r.take(len));
    e.payload.assign(payload.begin(), payload.end());
    e.signature = take_array<kMldsaSignatureLen>(r);
    return D{std::move(e)};
}

std::vector<std::uint8_t> encode_queue_item(const Id32& route_key, ByteView bytes) {
    std::vector<std::uint8_t> out(kItemHeadLen + bytes.size());
    ByteWriter w(out);
    w.bytes(route_key);
    w.u32le(static_cast<std::uint32_t>(bytes.size()));
    w.bytes(bytes);
    return out;
}

Decoded<QueueItem> decode_queue_item(ByteView bytes) {
    using D = Decoded<QueueItem>;
    if (bytes.size() < kItemHeadLen) return D::fail(DecodeError::TooShort);
    ByteReader r(bytes);
    QueueItem item;
    item.route_key = take_array<32>(r);
    const std::uint32_t len = must(r.u32le());
    if (r.remaining() != len) return D::fail(DecodeError::Malformed);
    const ByteView rest = r.rest();
    item.bytes.assign(rest.begin(), rest.end());
    return D{std::move(item)};
}

std::array<std::uint8_t, kRegistrationLen> encode_queue_registration(const QueueRegistration& g) {
    std::array<std::uint8_t, kRegistrationLen> out{};
    ByteWriter w(out);
    w.bytes(g.queue_id);
    w.bytes(g.send_address);
    w.bytes(g.receive_key);
    if (g.send_key) {
        w.bytes(*g.send_key);
    } else {
        const MldsaPublicKey none{};
        w.bytes(none);
    }
    w.u64le(g.owner_value);
    w.u32le(g.capacity);
    return out;
}

Decoded<QueueRegistration> decode_queue_registration(ByteView bytes) {
    using D = Decoded<QueueRegistration>;
    if (bytes.size() != kRegistrationLen) return D::fail(DecodeError::TooShort);
    ByteReader r(bytes);
    QueueRegistration g;
    g.queue_id = take_array<32>(r);
    g.send_address = take_array<32>(r);
    g.receive_key = take_array<kMldsaPublicKeyLen>(r);
    const ByteView send_key = must(r.take(kMldsaPublicKeyLen));
    if (!all_zero(send_key)) {
        g.send_key.emplace();
        copy_to(*g.send_key, send_key);
    }
    g.owner_value = must(r.u64le());
    g.capacity = must(r.u32le());
    if (g.queue_id == g.send_address || g.owner_value == 0 || g.capacity == 0)
        return D::fail(DecodeError::Malformed);
    return D{std::move(g)};
}

std::vector<std::uint8_t> encode_u16_list(std::span<const QueueMessage> messages) {
    ListBudget budget;
    std::size_t n = 0;
    while (n < messages.size() && budget.take(messages[n].payload.size())) ++n;
    std::vector<std::uint8_t> out(budget.bytes());
    ByteWriter w(out);
    w.u16le(static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const QueueMessage& m = messages[i];
        w.bytes(m.message_id);
        w.u8(m.shard_index);
        w.u8(m.shard_count);
        w.u32le(static_cast<std::uint32_t>(m.payload.size()));
        w.bytes(m.payload);
    }
    return out;
}

Decoded<std::vector<QueueMessage>> decode_u16_list(ByteView bytes) {
    using D = Decoded<std::vector<QueueMessage>>;
    ByteReader r(bytes);
    const auto count = r.u16le();
    if (!count) return D::fail(DecodeError::TooShort);
    std::vector<QueueMessage> out;
    for (std::size_t i = 0; i < *count; ++i) {
        if (r.remaining() < kListEntryHeadLen) return D::fail(DecodeError::Malformed);
        QueueMessage m;
        m.message_id = take_array<16>(r);
        m.shard_index = must(r.u8());
        m.shard_count = must(r.u8());
        const std::uint32_t len = must(r.u32le());
        if (len > kMaxPayload || len > r.remaining()) return D::fail(DecodeError::Malformed);
        const ByteView payload = must(r.take(len));
        m.payload.assign(payload.begin(), payload.end());
        out.push_back(std::move(m));
    }
    if (!r.empty()) return D::fail(DecodeError::Malformed);
    return D{std::move(out)};
}

std::vector<std::uint8_t> queue_sig_message(std::string_view label,
                                            std::span<const std::uint8_t, 32> queue_id,
                                            std::span<const std::uint8_t, 16> nonce,
                                            std::span<const std::uint8_t, 32> tail) {
    const Label l(label);
    std::vector<std::uint8_t> out(l.labelled_size(32 + 16 + 32));
    ByteWriter w(out);
    w.labelled(l, {queue_id, nonce, tail});
    return out;
}

std::vector<std::uint8_t> subscribe_text(const Id32& queue_id, const Id16& nonce) {
    const Id32 zero{};
    return queue_sig_message(kSubscribeLabel, queue_id, nonce, zero);
}

std::array<std::uint8_t, kSendTextLen> send_text(const Id32& send_address, const Id16& message_id,
                                                 const Id16& sender_nonce) {
    return labelled_bytes<kSendTextLen>(kSendLabel, {send_address, message_id, sender_nonce});
}

bool queue_send_check(const MldsaPublicKey& send_key, const QueueEnvelope& e) noexcept {
    const auto text = send_text(e.send_address, e.message_id, e.sender_nonce);
    return pq::verify_mldsa(send_key, text, e.signature) == pq::kOk;
}

std::array<std::uint8_t, kQueueRequestLen> encode_queue_request(const QueueRequest& q) {
    std::array<std::uint8_t, kQueueRequestLen> out;
    ByteWriter w(out);
    w.bytes(q.queue_id);
    w.bytes(q.nonce);
    w.bytes(q.signature);
    return out;
}

std::optional<QueueRequest> decode_queue_request(ByteView bytes) {
    if (bytes.size() != kQueueRequestLen) return std::nullopt;
    ByteReader r(bytes);
    QueueRequest q;
    q.queue_id = take_array<32>(r);
    q.nonce = take_array<16>(r);
    q.signature = take_array<kMldsaSignatureLen>(r);
    return q;
}

}  // namespace zv::overlay
