// The queue client against real postmans: its requests, its per-queue
// inboxes, and the acknowledgement that keeps late arrivals.
#include <gtest/gtest.h>

#include <thread>

#include "core/zv-postman/muq_client.h"
#include "core/zv-postman/socket_address.h"
#include "raw_peer.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

using postman::Postman;
using postman::PostmanLimits;
using postman::QueueClient;
using postman::RequestKind;

const SigningPair& owner() {
    return signing_key(21);
}
const SigningPair& sender() {
    return signing_key(22);
}

std::shared_ptr<const SecretBuffer> key_of(const SigningPair& k) {
    auto b = std::make_shared<SecretBuffer>(kMldsaSecretKeyLen);
    std::copy(k.secret().begin(), k.secret().end(), b->data());
    return b;
}

struct ClientFixture : ::testing::Test {
    std::unique_ptr<Postman> relay = start(), home = start();
    std::unique_ptr<QueueClient> client;
    TestQueue a{id32(1), id32(2), &owner(), &sender(), 10};
    TestQueue b{id32(3), id32(4), &owner(), &sender(), 10};

    static std::unique_ptr<Postman> start() { return start_postman(); }
    void SetUp() override {
        relay->add_route(home->key_digest(), home->address());
        client = QueueClient::connect(runtime(), relay->address());
        ASSERT_TRUE(client);
        ASSERT_TRUE(
            client->register_queue(home->key_digest(), home->kem_public(), a.registration()));
        ASSERT_TRUE(
            client->register_queue(home->key_digest(), home->kem_public(), b.registration()));
    }
    bool send(const TestQueue& q, Bytes payload, std::uint8_t id = 1) {
        return client->send(home->key_digest(), home->kem_public(), q.send_address,
                            sender().secret(), id16(id), payload);
    }
    std::optional<Bytes> recv(const TestQueue& q, std::size_t cap = 64) {
        Bytes out(cap);
        const std::size_t n =
            client->recv(home->key_digest(), home->kem_public(), q.queue_id, key_of(owner()), out);
        if (n == 0) return std::nullopt;
        if (n > cap) return Bytes{};
        out.resize(n);
        return out;
    }
    bool ack(const TestQueue& q) {
        return client->ack(home->key_digest(), home->kem_public(), q.queue_id, key_of(owner()));
    }
};

TEST_F(ClientFixture, SendReceiveAck) {
    ASSERT_TRUE(send(a, {1, 1}));
    ASSERT_TRUE(send(a, {2, 2}));
    EXPECT_EQ(recv(a), (Bytes{1, 1}));
    EXPECT_EQ(recv(a), (Bytes{2, 2}));
    EXPECT_TRUE(ack(a));
    EXPECT_FALSE(recv(a)) << "acknowledged messages are gone";
    // A send to a queue the home does not host is refused end to end.
    TestQueue unknown{id32(9), id32(10), &owner(), &sender()};
    EXPECT_FALSE(send(unknown, {3}));
    // A send signed by another key is refused by the home, and the client says so.
    EXPECT_FALSE(client->send(home->key_digest(), home->kem_public(), a.send_address,
                              owner().secret(), id16(5), Bytes{4}));
}

TEST_F(ClientFixture, InboxesAreKeptPerQueue) {
    ASSERT_TRUE(send(a, {0xa1}));
    ASSERT_TRUE(send(a, {0xa2}));
    ASSERT_TRUE(send(b, {0xb1}));
    EXPECT_EQ(recv(a), Bytes{0xa1});
    EXPECT_EQ(client->inbox_size(home->key_digest(), a.queue_id), 1u);
    // Queue b gets its own message, not a's waiting one.
    EXPECT_EQ(recv(b), Bytes{0xb1});
    EXPECT_EQ(recv(a), Bytes{0xa2});
}

TEST_F(ClientFixture, ASmallBufferGetsTheLengthAndTheSameMessageAgain) {
    ASSERT_TRUE(send(a, Bytes(100, 7)));
    Bytes small(10);
    EXPECT_EQ(
        client->recv(home->key_digest(), home->kem_public(), a.queue_id, key_of(owner()), small),
        100u);
    EXPECT_EQ(small, Bytes(10, 0)) << "nothing copied";
    EXPECT_EQ(recv(a, 100), Bytes(100, 7));
}

TEST_F(ClientFixture, AckKeepsMessagesThatArrivedAfterTheFetch) {
    ASSERT_TRUE(send(a, {1}));
    EXPECT_EQ(recv(a), Bytes{1});
    ASSERT_TRUE(send(a, {2}));  // between the fetch and its acknowledgement
    EXPECT_TRUE(ack(a));
    EXPECT_EQ(recv(a), Bytes{2});
}

TEST_F(ClientFixture, RegisterDirectAndARestartedPostman) {
    auto direct = QueueClient::connect(runtime(), home->address());
    ASSERT_TRUE(direct);
    TestQueue c{id32(5), id32(6), &owner(), nullptr};
    EXPECT_TRUE(direct->register_direct(c.registration()));
    EXPECT_FALSE(
        direct->register_direct(TestQueue{id32(5), id32(7), &sender(), nullptr}.registration()))
        << "another receive key for a known queue id";
    // The handle holds an address: after a restart there, new keys, and
    // requests sealed to the old key are refused.
    const auto at = home->address();
    const auto old_key = home->kem_public();
    const auto old_digest = home->key_digest();
    home.reset();
    auto again = Postman::start(runtime(), at);
    ASSERT_TRUE(again);
    EXPECT_FALSE(direct->register_queue(old_digest, old_key, c.registration()));
    EXPECT_TRUE(direct->register_queue(again->key_digest(), again->kem_public(), c.registration()));
}

// A client registers, sends, fetches and acknowledges through the postman's
// own route; true when every step was answered yes.
bool whole_road(Postman& p, std::uint8_t tag) {
    auto c = QueueClient::connect(runtime(), p.address());
    if (!c) return false;
    const auto route = p.key_digest();
    TestQueue q{id32(tag), id32(static_cast<std::uint8_t>(tag + 1)), &owner(), nullptr, 4};
    const Bytes payload(200, tag);
    Bytes out(256);
    return c->register_queue(route, p.kem_public(), q.registration()) &&
           c->send(route, p.kem_public(), q.send_address, sender().secret(), id16(1), payload) &&
           c->recv(route, p.kem_public(), q.queue_id, key_of(owner()), out) == payload.size() &&
           c->ack(route, p.kem_public(), q.queue_id, key_of(owner()));
}

TEST(QueueClient, FrameHeadsHeldOpenShutNobodyOut) {
    constexpr int kHolders = 256;
    PostmanLimits limits;
    limits.max_buffered_bytes = std::uint64_t{kHolders} * overlay::kFrameMax;
    auto p = Postman::start(runtime(), loopback(0), limits);
    ASSERT_TRUE(p);
    const Bytes announce_max = {0x00, 0x20, 0x10, 0x00};
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(RawPeer::open(p->address()));
        ASSERT_TRUE(holders.back() && holders.back()->write_kind(RequestKind::Send) &&
                    holders.back()->write(announce_max));
    }
    std::this_thread::sleep_for(100ms);  // every head read
    EXPECT_TRUE(whole_road(*p, 0x10));
    EXPECT_EQ(p->state()->frames.used(), 0u);
}

TEST(QueueClient, AFullFrameBudgetLeavesEachConnectionItsShare) {
    PostmanLimits limits;
    limits.max_buffered_bytes = 512u << 10;
    auto p = Postman::start(runtime(), loopback(0), limits);
    ASSERT_TRUE(p);
    // Real bytes this time: the holder's frame takes the whole budget.
    auto holder = RawPeer::open(p->address());
    ASSERT_TRUE(holder && holder->write_kind(RequestKind::Send) &&
                holder->write(Bytes{0x00, 0x20, 0x10, 0x00}) && holder->write(Bytes(300'000, 1)));
    for (int tries = 0; tries < 200 && p->state()->frames.used() < (256u << 10); ++tries)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(p->state()->frames.used(), 256u << 10);
    EXPECT_TRUE(whole_road(*p, 0x20));
}

TEST(QueueClient, ConnectNeedsATlsServer) {
    auto p = Postman::start(runtime(), loopback(0));
    ASSERT_TRUE(p);
    EXPECT_TRUE(QueueClient::connect(runtime(), p->address()));
    const auto at = p->address();
    p.reset();
    EXPECT_FALSE(QueueClient::connect(runtime(), at)) << "nothing listens";

    // A listener that never speaks: the request's own limit ends the wait.
    asio::ip::tcp::acceptor mute(runtime().context(), loopback(0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        QueueClient::connect(runtime(), mute.local_endpoint(), {.request_timeout = 300ms}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(QueueClient, ConcurrentClientsOnOnePostman) {
    auto p = Postman::start(runtime(), loopback(0));
    ASSERT_TRUE(p);
    const auto route = p->key_digest();
    std::vector<std::thread> threads;
    std::atomic<int> delivered{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto c = QueueClient::connect(runtime(), p->address());
            if (!c) return;
            TestQueue q{id32(static_cast<std::uint8_t>(0x40 + t)),
                        id32(static_cast<std::uint8_t>(0x80 + t)), &owner(), nullptr, 10};
            if (!c->register_queue(route, p->kem_public(), q.registration())) return;
            const Bytes payload{static_cast<std::uint8_t>(t)};
            if (!c->send(route, p->kem_public(), q.send_address, sender().secret(), id16(1),
                         payload))
                return;
            Bytes out(8);
            if (c->recv(route, p->kem_public(), q.queue_id, key_of(owner()), out) == 1 &&
                out[0] == t && c->ack(route, p->kem_public(), q.queue_id, key_of(owner())))
                ++delivered;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(delivered.load(), 8);
}

}  // namespace
}  // namespace zv::test
