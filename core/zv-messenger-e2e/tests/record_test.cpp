#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/zv-messenger-e2e/session_record.h"

namespace zv::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes to_vector(const SecureBytes& b) {
    return Bytes(b.data(), b.data() + b.size());
}

SkippedKey entry(std::uint8_t tag, std::uint32_t number) {
    SkippedKey k;
    k.ratchet_public.fill(tag);
    k.number = number;
    k.seed[0] = tag;
    k.seed[31] = static_cast<std::uint8_t>(number);
    return k;
}

SessionState full_state(std::size_t entries) {
    SessionState s;
    s.session_id.fill(0x11);
    s.root_key[0] = 0x22;
    s.own_ratchet_public.fill(0x33);
    s.own_ratchet_private.data()[0] = 0x44;
    s.own_ratchet_private.data()[kMlkemPrivateLen - 1] = 0x45;
    s.remote_ratchet_public.emplace().fill(0x55);
    s.sending_chain_key.emplace()[0] = 0x66;
    s.pending_kem_ciphertext.emplace().fill(0x77);
    s.receiving_chain_key.emplace()[0] = 0x88;
    s.send_count = 7;
    s.receive_count = 0x01020304;
    s.previous_send_count = 3;
    s.ratchet_due = true;
    for (std::size_t i = 0; i < entries; ++i)
        s.skipped_keys.push_back(entry(static_cast<std::uint8_t>(i), 100 + i));
    return s;
}

TEST(SessionRecord, EmptyOptionalsMakeTheSmallestRecord) {
    const SessionState s;
    const Bytes rec = to_vector(session_write(s));
    ASSERT_EQ(rec.size(), 3673u);
    EXPECT_EQ(rec[3652], 0);  // first presence byte
    auto back = session_read(rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(to_vector(session_write(*back.state)), rec);
}

TEST(SessionRecord, FullRecordRoundTripsFieldByField) {
    const SessionState s = full_state(3);
    const Bytes rec = to_vector(session_write(s));
    ASSERT_EQ(rec.size(), 3673u + 1184 + 32 + 1088 + 32 + 3 * 1220);
    EXPECT_EQ(session_record_size(s), rec.size());
    auto back = session_read(rec);
    ASSERT_TRUE(back);
    const SessionState& r = *back.state;
    EXPECT_EQ(r.session_id, s.session_id);
    EXPECT_EQ(r.root_key[0], 0x22);
    EXPECT_EQ(r.own_ratchet_private.data()[kMlkemPrivateLen - 1], 0x45);
    EXPECT_EQ(*r.remote_ratchet_public, *s.remote_ratchet_public);
    EXPECT_EQ((*r.receiving_chain_key)[0], 0x88);
    EXPECT_EQ(r.receive_count, 0x01020304u);
    EXPECT_TRUE(r.ratchet_due);
    ASSERT_EQ(r.skipped_keys.size(), 3u);
    EXPECT_EQ(r.skipped_keys[2].number, 102u);
    EXPECT_EQ(r.skipped_keys[2].ratchet_public[0], 2);
    EXPECT_EQ(to_vector(session_write(r)), rec);
}

TEST(SessionRecord, MaximalRecordHasTheBoundSize) {
    const Bytes rec = to_vector(session_write(full_state(kMaxSkippedKeys)));
    EXPECT_EQ(rec.size(), 2446009u);
    EXPECT_TRUE(session_read(rec));
}

// Offsets of the four presence bytes in a record with every field present.
constexpr std::size_t kRemoteAt = 3652, kSendingAt = kRemoteAt + 1185, kPendingAt = kSendingAt + 33,
                      kReceivingAt = kPendingAt + 1089, kCountersAt = kReceivingAt + 33,
                      kDueAt = kCountersAt + 12, kCountAt = kDueAt + 1;

TEST(SessionRecord, ReadingIsStrict) {
    const Bytes good = to_vector(session_write(full_state(2)));
    struct Case {
        std::string name;
        std::function<void(Bytes&)> spoil;
        RecordError error = RecordError::Malformed;
    };
    const std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"fixed part only", [](Bytes& b) { b.resize(3652); }},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"last byte dropped", [](Bytes& b) { b.pop_back(); }},
        {"private length 2399", [](Bytes& b) { b[1248] = 0x5f; }},  // 2400 is 0x960
        {"private length 2401", [](Bytes& b) { b[1248] = 0x61; }},
        {"remote presence 2", [](Bytes& b) { b[kRemoteAt] = 2; }},
        {"sending presence 2", [](Bytes& b) { b[kSendingAt] = 2; }},
        {"pending presence 2", [](Bytes& b) { b[kPendingAt] = 2; }},
        {"receiving presence 2", [](Bytes& b) { b[kReceivingAt] = 2; }},
        {"presence 0 with the field left in", [](Bytes& b) { b[kSendingAt] = 0; }},
        {"ratchet_due 2", [](Bytes& b) { b[kDueAt] = 2; }},
        {"count one more than entries", [](Bytes& b) { b[kCountAt] = 3; }},
        {"count one less than entries", [](Bytes& b) { b[kCountAt] = 1; }},
        {"count 2001 with its entries",
         [](Bytes& b) {
             b[kCountAt] = 0xd1;  // 2001 = 0x7d1
             b[kCountAt + 1] = 0x07;
             b.resize(kCountAt + 4 + 2001 * kSkippedEntryLen, 0);
         },
         RecordError::TooManyEntries},
        {"count 0xffffffff", [](Bytes& b) { std::memset(&b[kCountAt], 0xff, 4); },
         RecordError::TooManyEntries},
    };
    ASSERT_TRUE(session_read(good));
    for (const Case& c : cases) {
        Bytes b = good;
        c.spoil(b);
        const RecordRead r = session_read(b);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(SessionRecord, TakingAnEntryKeepsTheOrder) {
    std::vector<SkippedKey> list;
    for (std::uint32_t n : {10u, 11u, 12u}) list.push_back(entry(1, n));
    const SkippedKey taken = skipped_key_take(list, 0);
    EXPECT_EQ(taken.number, 10u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, 11u);
    EXPECT_EQ(list[1].number, 12u);
}

TEST(SessionRecord, AppendingPastTheCapDropsTheOldest) {
    struct Case {
        std::size_t held, fresh;
    };
    for (const Case c : {Case{1998, 2}, Case{1999, 3}, Case{10, 2005}, Case{2000, 2000}}) {
        std::vector<SkippedKey> list, fresh;
        for (std::size_t i = 0; i < c.held; ++i)
            list.push_back(entry(1, static_cast<std::uint32_t>(i)));
        for (std::size_t i = 0; i < c.fresh; ++i)
            fresh.push_back(entry(2, static_cast<std::uint32_t>(c.held + i)));
        skipped_keys_append(list, std::move(fresh));
        const std::size_t total = c.held + c.fresh;
        ASSERT_EQ(list.size(), std::min<std::size_t>(total, kMaxSkippedKeys));
        // What remains is the newest, still in order.
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list[i].number, total - list.size() + i) << c.held << "+" << c.fresh;
    }
}

}  // namespace
}  // namespace zv::e2e
