// The queue records byte for byte, and their decoders' refusals.
#include "core/zv-overlay/muq.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"

namespace zv::overlay {
namespace {

std::vector<std::uint8_t> envelope_bytes(std::uint32_t declared, std::size_t payload,
                                         std::size_t extra = 0) {
    std::vector<std::uint8_t> b(kEnvelopeHeadLen + payload + kMldsaSignatureLen + extra, 0x11);
    b[70] = static_cast<std::uint8_t>(declared);
    b[71] = static_cast<std::uint8_t>(declared >> 8);
    b[72] = static_cast<std::uint8_t>(declared >> 16);
    b[73] = static_cast<std::uint8_t>(declared >> 24);
    return b;
}

TEST(QueueEnvelope, DecoderTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<DecodeError> error;
    };
    const Case cases[] = {
        {"73 bytes", std::vector<std::uint8_t>(73), DecodeError::TooShort},
        {"74 bytes cannot hold a signature", std::vector<std::uint8_t>(74), DecodeError::Malformed},
        {"empty payload", envelope_bytes(0, 0), std::nullopt},
        {"largest payload", envelope_bytes(kMaxPayload, kMaxPayload), std::nullopt},
        {"payload one above the largest", envelope_bytes(kMaxPayload + 1, 0),
         DecodeError::Malformed},
        {"a byte after the signature", envelope_bytes(5, 5, 1), DecodeError::Malformed},
        {"a byte short", envelope_bytes(5, 4), DecodeError::Malformed},
        {"length near 2^32", envelope_bytes(0xffffffffu, 0), DecodeError::Malformed},
    };
    for (const Case& c : cases) {
        const auto d = decode_queue_envelope(c.bytes);
        EXPECT_EQ(d.value.has_value(), !c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(d.error, *c.error) << c.name;
        }
    }
    EXPECT_EQ(envelope_bytes(kMaxPayload, kMaxPayload).size(), 2'100'535u);
}

TEST(QueueEnvelope, RoundTripsEveryField) {
    QueueEnvelope e;
    e.send_address.fill(1);
    e.message_id.fill(2);
    e.lifetime_minutes = 0x01020304;
    e.shard_index = 5;
    e.shard_count = 6;
    e.sender_nonce.fill(7);
    e.payload = {8, 9, 10};
    e.signature.fill(11);
    const auto bytes = encode_queue_envelope(e);
    ASSERT_EQ(bytes.size(), 3u + kEnvelopeOverhead);
    EXPECT_EQ(test::hex(std::span(bytes).subspan(48, 6)), "040302010506");
    EXPECT_EQ(test::hex(std::span(bytes).subspan(70, 7)), "0300000008090a");
    const auto d = decode_queue_envelope(bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d.value->send_address, e.send_address);
    EXPECT_EQ(d.value->message_id, e.message_id);
    EXPECT_EQ(d.value->lifetime_minutes, e.lifetime_minutes);
    EXPECT_EQ(d.value->shard_index, 5);
    EXPECT_EQ(d.value->shard_count, 6);
    EXPECT_EQ(d.value->sender_nonce, e.sender_nonce);
    EXPECT_EQ(d.value->payload, e.payload);
    EXPECT_EQ(d.value->signature, e.signature);
}

TEST(QueueItem, DecoderTable) {
    auto item = [](std::uint32_t declared, std::size_t size) {
        std::vector<std::uint8_t> b(size, 0x22);
        if (size >= 36) {
            b[32] = static_cast<std::uint8_t>(declared);
            b[33] = b[34] = b[35] = 0;
        }
        return b;
    };
    EXPECT_EQ(decode_queue_item(item(0, 35)).error, DecodeError::TooShort);
    EXPECT_TRUE(decode_queue_item(item(0, 36)));
    EXPECT_EQ(decode_queue_item(item(0, 37)).error, DecodeError::Malformed);
    EXPECT_EQ(decode_queue_item(item(2, 37)).error, DecodeError::Malformed);
    const Id32 route = [] {
        Id32 r;
        r.fill(3);
        return r;
    }();
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const auto d = decode_queue_item(encode_queue_item(route, bytes));
    ASSERT_TRUE(d);
    EXPECT_EQ(d.value->route_key, route);
    EXPECT_EQ(d.value->bytes, bytes);
}

TEST(QueueRegistration, DecoderTableAndAbsentSendKey) {
    QueueRegistration g;
    g.queue_id.fill(1);
    g.send_address.fill(2);
    g.receive_key.fill(3);
    g.owner_value = 9;
    g.capacity = 4;
    const auto bytes = encode_queue_registration(g);
    // An absent send key is 1952 zero bytes on the wire.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 2016, bytes.begin() + 3968, [](auto b) { return b == 0; }));
    const auto d = decode_queue_registration(bytes);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d.value->send_key);
    EXPECT_EQ(d.value->owner_value, 9u);
    EXPECT_EQ(d.value->capacity, 4u);

    auto with = [&](auto change) {
        QueueRegistration r = g;
        change(r);
        const auto b = encode_queue_registration(r);
        return std::vector<std::uint8_t>(b.begin(), b.end());
    };
    std::vector<std::uint8_t> short_one(bytes.begin(), bytes.end() - 1),
        long_one(bytes.begin(), bytes.end());
    long_one.push_back(0);
    EXPECT_EQ(decode_queue_registration(short_one).error, DecodeError::TooShort);
    EXPECT_EQ(decode_queue_registration(long_one).error, DecodeError::TooShort);
    EXPECT_EQ(decode_queue_registration(with([](auto& r) { r.send_address = r.queue_id; })).error,
              DecodeError::Malformed);
    EXPECT_EQ(decode_queue_registration(with([](auto& r) { r.owner_value = 0; })).error,
              DecodeError::Malformed);
    EXPECT_EQ(decode_queue_registration(with([](auto& r) { r.capacity = 0; })).error,
              DecodeError::Malformed);
    const auto keyed =
        decode_queue_registration(with([](auto& r) { r.send_key.emplace().fill(5); }));
    ASSERT_TRUE(keyed);
    ASSERT_TRUE(keyed.value->send_key);
    EXPECT_EQ((*keyed.value->send_key)[0], 5);
}

TEST(MessageList, EncodingAndTheClientsReading) {
    EXPECT_EQ(test::hex(encode_u16_list({})), "0000");
    const std::vector<QueueMessage> one = {QueueMessage{{}, 0, 1, {}}};
    EXPECT_EQ(encode_u16_list(one).size(), 24u);
    Id16 id;
    id.fill(0x5a);
    const std::vector<QueueMessage> two = {QueueMessage{id, 1, 2, {0xaa}},
                                           QueueMessage{{}, 0, 1, {}}};
    const auto bytes = encode_u16_list(two);
    const auto back = decode_u16_list(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back.value, two);

    // A count of 2 with one entry, a byte after the last entry, no count at all.
    auto one_entry = encode_u16_list(one);
    one_entry[0] = 2;
    EXPECT_FALSE(decode_u16_list(one_entry));
    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(decode_u16_list(trailing));
    EXPECT_EQ(decode_u16_list(std::vector<std::uint8_t>{1}).error, DecodeError::TooShort);
}

TEST(MessageList, IsCutToWhatOneFrameCarries) {
    // Three messages of 1 MiB: only two fit one frame, and the list stays readable.
    std::vector<QueueMessage> big(3, QueueMessage{{}, 0, 1, std::vector<std::uint8_t>(1 << 20, 1)});
    const auto bytes = encode_u16_list(big);
    EXPECT_LE(bytes.size(), kFrameMax);
    const auto back = decode_u16_list(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value->size(), 2u);

    std::vector<QueueMessage> many(kListMaxEntries + 5);
    const auto counted = decode_u16_list(encode_u16_list(many));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted.value->size(), kListMaxEntries);
}

TEST(SignedTexts, SubscribeAndSendTexts) {
    Id32 q;
    q.fill(0xab);
    Id16 n;
    n.fill(0xcd);
    const auto sub = subscribe_text(q, n);
    ASSERT_EQ(sub.size(), 93u);
    EXPECT_EQ(std::string(sub.begin(), sub.begin() + 12), "zv-queue-sub");
    EXPECT_EQ(sub[12], 0);
    EXPECT_TRUE(std::all_of(sub.end() - 32, sub.end(), [](auto b) { return b == 0; }));
    const auto send = send_text(q, n, n);
    EXPECT_EQ(send.size(), 78u);
    EXPECT_EQ(std::string(send.begin(), send.begin() + 13), "zv-queue-send");
}

}  // namespace
}  // namespace zv::overlay
