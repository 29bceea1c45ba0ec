// The queue host's checks, storage and caps.
#include "core/zv-overlay/queue_host.h"

#include <gtest/gtest.h>

#include "tests/support/queue_fixtures.h"

namespace zv::overlay {
namespace {

using test::id16;
using test::id32;
using test::TestQueue;

const test::SigningPair& owner() {
    return test::signing_key(1);
}
const test::SigningPair& sender() {
    return test::signing_key(2);
}

const TestQueue kOpen{id32(0x10), id32(0x11), &owner(), nullptr, 2};
const TestQueue kSigned{id32(0x20), id32(0x21), &owner(), &sender(), 4};

std::optional<std::vector<QueueMessage>> subscribe(QueueHost& h, const TestQueue& q) {
    const auto n = h.issue_nonce(q.queue_id);
    return h.check_subscribe(q.queue_id, *n, q.owner_signature(*n));
}
bool ack(QueueHost& h, const TestQueue& q) {
    const auto n = h.issue_nonce(q.queue_id);
    return h.ack(q.queue_id, *n, q.owner_signature(*n));
}

TEST(QueueHost, RegistrationWindowOfOneMinute) {
    QueueHost h(QueueHostLimits{.registrations_per_minute = 3});
    auto reg = [](std::uint8_t i) {
        TestQueue q{id32(i), id32(static_cast<std::uint8_t>(i + 100)), &owner(), nullptr};
        return q.registration();
    };
    EXPECT_TRUE(h.register_queue(reg(1), 1000));
    EXPECT_TRUE(h.register_queue(reg(2), 1000));
    // A known id with another receive key is refused and does not count.
    auto stolen = reg(1);
    stolen.receive_key = sender().public_key;
    EXPECT_FALSE(h.register_queue(stolen, 1000));
    EXPECT_TRUE(h.register_queue(reg(3), 1000));
    EXPECT_FALSE(h.register_queue(reg(4), 1000));
    EXPECT_TRUE(h.register_queue(reg(4), 1001));
}

TEST(QueueHost, ReRegistrationKeepsTheOldSendAddress) {
    QueueHost h;
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    TestQueue moved = kOpen;
    moved.send_address = id32(0x12);
    moved.capacity = 8;
    ASSERT_TRUE(h.register_queue(moved.registration(), 1));
    EXPECT_EQ(h.store(kOpen.envelope({1}), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(moved.envelope({2}), 1), StoreResult::Stored);
    EXPECT_EQ(h.stored_count(kOpen.queue_id), 2u);
}

TEST(QueueHost, StoreResults) {
    QueueHost h;
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    ASSERT_TRUE(h.register_queue(kSigned.registration(), 1));
    EXPECT_EQ(h.store(TestQueue{id32(0x30), id32(0x31), &owner(), nullptr}.envelope({}), 1),
              StoreResult::NoQueue);
    // Without a send key any signature is taken; with one, only the sender's.
    auto unsigned_env = kOpen.envelope({1});
    unsigned_env.signature.fill(0x77);
    EXPECT_EQ(h.store(unsigned_env, 1), StoreResult::Stored);
    auto forged = kSigned.envelope({1});
    forged.signature[10] ^= 1;
    EXPECT_EQ(h.store(forged, 1), StoreResult::BadSignature);
    EXPECT_EQ(h.store(kSigned.envelope({1}), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(kOpen.envelope({2}), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(kOpen.envelope({3}), 1), StoreResult::Full);
    ASSERT_TRUE(subscribe(h, kOpen));
    ASSERT_TRUE(ack(h, kOpen));
    EXPECT_EQ(h.store(kOpen.envelope({4}), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(kOpen.envelope({5}), 1), StoreResult::Stored);
}

TEST(QueueHost, NoncesAreOneTimeAndCheckedAfterTheSignature) {
    QueueHost h;
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    ASSERT_TRUE(h.store(kOpen.envelope({9}), 1) == StoreResult::Stored);
    const auto n = *h.issue_nonce(kOpen.queue_id);
    auto bad = kOpen.owner_signature(n);
    bad[0] ^= 1;
    EXPECT_FALSE(h.check_subscribe(kOpen.queue_id, n, bad));
    const auto good = kOpen.owner_signature(n);
    const auto got = h.check_subscribe(kOpen.queue_id, n, good);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].payload, std::vector<std::uint8_t>{9});
    // Consumed: neither a second Subscribe nor an Ack with the same signature passes.
    EXPECT_FALSE(h.check_subscribe(kOpen.queue_id, n, good));
    EXPECT_FALSE(h.ack(kOpen.queue_id, n, good));
    EXPECT_FALSE(h.check_subscribe(id32(0x55), n, good)) << "unknown queue";
}

TEST(QueueHost, TheSixtyFifthNonceEmptiesTheSet) {
    QueueHost h;
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    std::vector<Id16> nonces;
    for (int i = 0; i < 65; ++i) nonces.push_back(*h.issue_nonce(kOpen.queue_id));
    EXPECT_FALSE(h.check_subscribe(kOpen.queue_id, nonces[0], kOpen.owner_signature(nonces[0])));
    EXPECT_FALSE(h.check_subscribe(kOpen.queue_id, nonces[63], kOpen.owner_signature(nonces[63])));
    EXPECT_TRUE(h.check_subscribe(kOpen.queue_id, nonces[64], kOpen.owner_signature(nonces[64])));
}

TEST(QueueHost, NonceRequestsForRandomIdsStayUnderTheCap) {
    QueueHost h(QueueHostLimits{.nonce_queue_ids = 100});
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    const auto kept = *h.issue_nonce(kOpen.queue_id);
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        Id32 id{};
        std::memcpy(id.data(), &i, sizeof i);
        id[31] = 0xee;
        ASSERT_TRUE(h.issue_nonce(id));
    }
    EXPECT_EQ(h.nonce_set_count(), 100u);
    // The least recently used set went first, and with it the owner's outstanding nonce.
    EXPECT_FALSE(h.check_subscribe(kOpen.queue_id, kept, kOpen.owner_signature(kept)));
    EXPECT_TRUE(subscribe(h, kOpen));
}

TEST(QueueHost, AnOwnersNonceSetOutlivesAFloodBetweenNonceAndSubscribe) {
    QueueHost h(QueueHostLimits{.nonce_queue_ids = 4});
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    ASSERT_TRUE(h.issue_nonce(kOpen.queue_id));  // the owner's set is the oldest
    auto flood = [&](std::uint8_t from, int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(h.issue_nonce(id32(from + i)));
    };
    flood(0x80, 3);
    const auto live = *h.issue_nonce(kOpen.queue_id);
    flood(0x90, 3);
    EXPECT_TRUE(h.check_subscribe(kOpen.queue_id, live, kOpen.owner_signature(live)));
}

TEST(QueueHost, ASendAddressLeadsToOneQueue) {
    QueueHost h;
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    // A thief's queue id naming the victim's send address is refused...
    const TestQueue thief{id32(0x70), kOpen.send_address, &sender(), nullptr, 8};
    EXPECT_FALSE(h.register_queue(thief.registration(), 1));
    // ...and the victim keeps receiving, also after re-registering itself.
    EXPECT_EQ(h.store(kOpen.envelope({1}), 1), StoreResult::Stored);
    EXPECT_TRUE(h.register_queue(kOpen.registration(), 1));
    EXPECT_EQ(h.store(kOpen.envelope({2}), 1), StoreResult::Stored);
    EXPECT_EQ(h.stored_count(kOpen.queue_id), 2u);
    EXPECT_EQ(h.stored_count(thief.queue_id), 0u);
    // Nor can it take an address the victim moved away from.
    TestQueue moved = kOpen;
    moved.send_address = id32(0x13);
    ASSERT_TRUE(h.register_queue(moved.registration(), 1));
    EXPECT_FALSE(h.register_queue(thief.registration(), 1));
    EXPECT_EQ(h.store(kOpen.envelope({3}, 3), 2),
              StoreResult::Full);  // capacity 2: still the victim's
}

TEST(QueueHost, RegistrationsAndTheirSendAddressesAreCapped) {
    QueueHost h(QueueHostLimits{.max_registrations = 2, .max_extra_send_addresses = 1});
    auto reg = [](std::uint8_t id, std::uint8_t address) {
        return TestQueue{id32(id), id32(address), &owner(), nullptr, 2}.registration();
    };
    ASSERT_TRUE(h.register_queue(reg(1, 101), 1));
    ASSERT_TRUE(h.register_queue(reg(2, 102), 1));
    EXPECT_FALSE(h.register_queue(reg(3, 103), 1)) << "a new queue id past the cap";
    EXPECT_TRUE(h.register_queue(reg(1, 101), 2)) << "a known one re-registers";
    EXPECT_TRUE(h.register_queue(reg(2, 112), 2)) << "one more send address";
    EXPECT_FALSE(h.register_queue(reg(2, 122), 2)) << "past the extra addresses";
    EXPECT_TRUE(h.register_queue(reg(2, 112), 2));
    EXPECT_EQ(h.registration_count(), 2u);
}

TEST(QueueHost, AckDropsOnlyWhatTheSubscriptionReturned) {
    QueueHost h;
    TestQueue q = kOpen;
    q.capacity = 10;
    ASSERT_TRUE(h.register_queue(q.registration(), 1));
    ASSERT_EQ(h.store(q.envelope({1}, 1), 1), StoreResult::Stored);
    ASSERT_EQ(h.store(q.envelope({2}, 2), 1), StoreResult::Stored);
    ASSERT_EQ(subscribe(h, q)->size(), 2u);
    ASSERT_EQ(h.store(q.envelope({3}, 3), 1),
              StoreResult::Stored);  // arrives between fetch and ack
    ASSERT_TRUE(ack(h, q));
    const auto left = subscribe(h, q);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].payload, std::vector<std::uint8_t>{3});
    // An ack with no subscription since the last one drops nothing.
    ASSERT_TRUE(ack(h, q));
    ASSERT_TRUE(ack(h, q));
    EXPECT_EQ(h.stored_count(q.queue_id), 0u);
    ASSERT_EQ(h.store(q.envelope({4}, 4), 1), StoreResult::Stored);
    ASSERT_TRUE(ack(h, q));
    EXPECT_EQ(h.stored_count(q.queue_id), 1u);
}

TEST(QueueHost, LifetimesPurgeAndTheClamp) {
    QueueHost h(QueueHostLimits{.max_lifetime_minutes = 600});
    TestQueue q = kOpen;
    q.capacity = 10;
    ASSERT_TRUE(h.register_queue(q.registration(), 1));
    ASSERT_EQ(h.store(q.envelope({1}, 1, 240), 1000), StoreResult::Stored);
    ASSERT_EQ(h.store(q.envelope({2}, 2, 0xffffffffu), 1000), StoreResult::Stored);
    EXPECT_EQ(h.expiries(q.queue_id), (std::vector<std::uint64_t>{1240, 1600}));
    h.purge_expired(1240);
    EXPECT_EQ(h.stored_count(q.queue_id), 2u);
    h.purge_expired(1241);
    EXPECT_EQ(h.stored_count(q.queue_id), 1u);
    h.purge_expired(1601);
    EXPECT_EQ(h.stored_count(q.queue_id), 0u);
    EXPECT_EQ(h.stored_bytes(), 0u);
}

TEST(QueueHost, ByteCapsPerQueueAndPerPostman) {
    const std::uint64_t unit = 1000 + kStoredMessageCost;
    QueueHost h(QueueHostLimits{.max_total_bytes = 5 * unit, .max_queue_bytes = 3 * unit});
    TestQueue a = kOpen, b{id32(0x40), id32(0x41), &owner(), nullptr, 100};
    a.capacity = 100;
    ASSERT_TRUE(h.register_queue(a.registration(), 1));
    ASSERT_TRUE(h.register_queue(b.registration(), 1));
    const std::vector<std::uint8_t> kb(1000, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h.store(a.envelope(kb), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(a.envelope(kb), 1), StoreResult::Full) << "queue cap";
    ASSERT_EQ(h.store(b.envelope(kb), 1), StoreResult::Stored);
    ASSERT_EQ(h.store(b.envelope(kb), 1), StoreResult::Stored);
    EXPECT_EQ(h.store(b.envelope(kb), 1), StoreResult::Full) << "postman cap";
    EXPECT_EQ(h.stored_bytes(), 5 * unit);
    ASSERT_TRUE(subscribe(h, a));
    ASSERT_TRUE(ack(h, a));
    EXPECT_EQ(h.store(b.envelope(kb), 1), StoreResult::Stored);
}

TEST(QueueHost, FirstSendAddress) {
    QueueHost h;
    EXPECT_FALSE(h.first_send_address());
    ASSERT_TRUE(h.register_queue(kOpen.registration(), 1));
    EXPECT_EQ(h.first_send_address(), kOpen.send_address);
}

}  // namespace
}  // namespace zv::overlay
