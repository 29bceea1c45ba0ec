// The postman over loopback TLS, spoken to byte for byte: each request kind
// with its answers and refusals, relaying between postmans, the time limits
// and caps on accepted connections, and stop.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/zv-postman/socket_address.h"
#include "raw_peer.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

using overlay::Id16;
using overlay::Id32;
using postman::Postman;
using postman::PostmanLimits;
using postman::RequestKind;

const SigningPair& owner() {
    return signing_key(1);
}
const SigningPair& sender() {
    return signing_key(2);
}

std::unique_ptr<Postman> start(const PostmanLimits& limits = {}, const char* at = "127.0.0.1:0") {
    return start_postman(limits, *postman::parse_socket_address(at));
}

Bytes registration_bytes(const TestQueue& q) {
    const auto r = overlay::encode_queue_registration(q.registration());
    return Bytes(r.begin(), r.end());
}

Bytes direct(std::initializer_list<std::uint8_t> b) {
    return Bytes(b);
}

std::size_t stored(const Postman& p, const TestQueue& q) {
    std::lock_guard lock(p.state()->host_mutex);
    return p.state()->host.stored_count(q.queue_id);
}
std::optional<Id32> first_send_address(const Postman& p) {
    std::lock_guard lock(p.state()->host_mutex);
    return p.state()->host.first_send_address();
}

TEST(Postman, UnknownFirstBytesCloseWithoutAnswer) {
    auto p = start();
    for (std::uint8_t kind : {0, 2, 15, 19, 29, 200, 255}) {
        auto peer = RawPeer::open(p->address());
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->write(Bytes{kind}));
        EXPECT_TRUE(peer->closed()) << int(kind);
    }
}

TEST(Postman, RegisterDirectAndHello) {
    auto p = start();
    auto hello = [&] {
        auto peer = RawPeer::open(p->address());
        peer->write_kind(RequestKind::Hello);
        auto key = peer->read(1184);
        auto addr = peer->read(32);
        EXPECT_TRUE(key && addr);
        EXPECT_EQ(*key, Bytes(p->kem_public().begin(), p->kem_public().end()));
        return *addr;
    };
    EXPECT_EQ(hello(), Bytes(32, 0));

    auto register_direct = [&](const Bytes& reg) {
        auto peer = RawPeer::open(p->address());
        peer->write_kind(RequestKind::RegisterDirect);
        peer->write(reg);
        return peer->read(1);
    };
    TestQueue q{id32(1), id32(2), &owner(), nullptr};
    TestQueue same_ids{id32(3), id32(3), &owner(), nullptr};
    Bytes unchecked = registration_bytes(same_ids);
    EXPECT_EQ(register_direct(unchecked), direct({0}));
    EXPECT_EQ(register_direct(registration_bytes(q)), direct({1}));
    EXPECT_EQ(hello(), Bytes(q.send_address.begin(), q.send_address.end()));
}

TEST(Postman, AThiefCannotRegisterAVictimsSendAddress) {
    auto p = start();
    const TestQueue victim{id32(1), id32(2), &owner(), &sender()};
    const TestQueue thief{id32(9), victim.send_address, &signing_key(3), nullptr};
    auto register_sealed = [&](const TestQueue& q) {
        return request(p->address(), RequestKind::Register,
                       seal_to(p->kem_public(), registration_bytes(q)), answer_byte);
    };
    ASSERT_EQ(register_sealed(victim), direct({1}));
    EXPECT_EQ(register_sealed(thief), direct({0}));
    EXPECT_EQ(
        request(p->address(), RequestKind::Send,
                seal_to(p->kem_public(), overlay::encode_queue_envelope(victim.envelope({5}))),
                answer_byte),
        direct({1}));
    EXPECT_EQ(stored(*p, victim), 1u);
    EXPECT_EQ(stored(*p, thief), 0u);
}

// The sealed kinds spoken straight to the postman, and relayed to the postman's own
// route key: a request to itself is answered alike and needs no second
// connection, so a postman with room for one connection still serves it.
TEST(Postman, SealedKindsDirectAndRelayedToItself) {
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "relayed to itself" : "direct");
        PostmanLimits limits;
        limits.max_connections = 1;
        auto p = start(limits);
        const auto& key = p->kem_public();
        TestQueue q{id32(1), id32(2), &owner(), &sender()};
        auto request = [&](RequestKind kind, ByteView box, auto reply) {
            // The slot of the last request comes back once its task has ended.
            for (int tries = 0; tries < 100 && p->state()->connections.load() != 0; ++tries)
                std::this_thread::sleep_for(10ms);
            if (!relayed) return zv::test::request(p->address(), kind, box, reply);
            const auto relay_kind = kind == RequestKind::Send
                                        ? RequestKind::RelaySend
                                        : static_cast<RequestKind>(postman::kind_byte(kind) - 1);
            return zv::test::request(p->address(), relay_kind,
                                     overlay::encode_queue_item(p->key_digest(), box), reply);
        };

        EXPECT_EQ(request(RequestKind::Register, seal_to(key, registration_bytes(q)), answer_byte),
                  direct({1}));
        EXPECT_EQ(request(RequestKind::Register, seal_to(key, Bytes(3979, 1)), answer_byte),
                  direct({0}));
        EXPECT_EQ(request(RequestKind::Register, Bytes(1200, 7), answer_byte), direct({0}))
            << "not a box";

        const auto env = overlay::encode_queue_envelope(q.envelope({0xaa, 0xbb}));
        EXPECT_EQ(request(RequestKind::Send, seal_to(key, env), answer_byte), direct({1}));
        auto forged = q.envelope({0xcc});
        forged.signature[5] ^= 1;
        EXPECT_EQ(request(RequestKind::Send, seal_to(key, overlay::encode_queue_envelope(forged)),
                          answer_byte),
                  direct({0}));

        EXPECT_EQ(request(RequestKind::Nonce, seal_to(key, Bytes(33, 1)), answer_nonce),
                  Bytes(16, 0));
        const auto nonce = request(RequestKind::Nonce, seal_to(key, q.queue_id), answer_nonce);
        ASSERT_TRUE(nonce);
        EXPECT_NE(*nonce, Bytes(16, 0));
        Id16 n;
        std::copy(nonce->begin(), nonce->end(), n.begin());

        overlay::QueueRequest sub{q.queue_id, n, q.owner_signature(n)};
        const auto sub_bytes = overlay::encode_queue_request(sub);
        Bytes short_sub(sub_bytes.begin(), sub_bytes.end() - 1);
        EXPECT_EQ(request(RequestKind::Subscribe, seal_to(key, short_sub), answer_frame),
                  direct({0, 0}));
        const auto list = request(RequestKind::Subscribe, seal_to(key, sub_bytes), answer_frame);
        ASSERT_TRUE(list);
        const auto messages = overlay::decode_u16_list(*list);
        ASSERT_TRUE(messages);
        ASSERT_EQ(messages.value->size(), 1u);
        EXPECT_EQ((*messages.value)[0].payload, (Bytes{0xaa, 0xbb}));
        // The same signature again, now as an Ack: the nonce is spent.
        EXPECT_EQ(request(RequestKind::Ack, seal_to(key, sub_bytes), answer_byte), direct({0}));
        const auto n2 = *request(RequestKind::Nonce, seal_to(key, q.queue_id), answer_nonce);
        std::copy(n2.begin(), n2.end(), n.begin());
        const auto ack = overlay::encode_queue_request({q.queue_id, n, q.owner_signature(n)});
        EXPECT_EQ(request(RequestKind::Ack, seal_to(key, ack), answer_byte), direct({1}));
        EXPECT_EQ(stored(*p, q), 0u);
    }
}

TEST(Postman, OversizeFrameEndsTheRequestWithoutAnswer) {
    auto p = start();
    auto peer = RawPeer::open(p->address());
    ASSERT_TRUE(peer->write_kind(RequestKind::Send));
    ASSERT_TRUE(peer->write(Bytes{0x00, 0x20, 0x10, 0x01}));  // 2,101,249
    EXPECT_TRUE(peer->closed());
}

struct Relayed : ::testing::Test {
    std::unique_ptr<Postman> relay = start(), home = start();
    TestQueue q{id32(7), id32(8), &owner(), &sender(), 4};

    void SetUp() override { relay->add_route(home->key_digest(), home->address()); }
    std::optional<Bytes> via_relay(RequestKind kind, ByteView plaintext, auto reply) {
        return request(relay->address(), kind, item_for(*home, plaintext), reply);
    }
};

TEST_F(Relayed, SendAndRegisterPassTheHomeAnswerOn) {
    // Unknown queue at home: the relay answers the home's 0, not 1.
    const auto env = overlay::encode_queue_envelope(q.envelope({1}));
    EXPECT_EQ(via_relay(RequestKind::RelaySend, env, answer_byte), direct({0}));
    EXPECT_EQ(via_relay(RequestKind::RelayRegister, registration_bytes(q), answer_byte),
              direct({1}));
    EXPECT_EQ(via_relay(RequestKind::RelaySend, env, answer_byte), direct({1}));
    TestQueue thief = q;
    thief.owner = &sender();
    EXPECT_EQ(via_relay(RequestKind::RelayRegister, registration_bytes(thief), answer_byte),
              direct({0}));
    EXPECT_EQ(stored(*home, q), 1u);
    EXPECT_EQ(stored(*relay, q), 0u);
}

TEST_F(Relayed, NonceSubscribeAndAckComeBackUnchanged) {
    ASSERT_EQ(via_relay(RequestKind::RelayRegister, registration_bytes(q), answer_byte),
              direct({1}));
    ASSERT_EQ(via_relay(RequestKind::RelaySend, overlay::encode_queue_envelope(q.envelope({5})),
                        answer_byte),
              direct({1}));
    auto nonce = [&] {
        const auto n = via_relay(RequestKind::RelayNonce, q.queue_id, answer_nonce);
        Id16 out;
        std::copy(n->begin(), n->end(), out.begin());
        return out;
    };
    const Id16 n = nonce();
    const auto sub = overlay::encode_queue_request({q.queue_id, n, q.owner_signature(n)});
    const auto list = via_relay(RequestKind::RelaySubscribe, sub, answer_frame);
    ASSERT_TRUE(list);
    EXPECT_EQ(overlay::decode_u16_list(*list).value->at(0).payload, Bytes{5});
    EXPECT_EQ(via_relay(RequestKind::RelayAck, sub, answer_byte), direct({0})) << "spent nonce";
    const Id16 n2 = nonce();
    EXPECT_EQ(via_relay(RequestKind::RelayAck,
                        overlay::encode_queue_request({q.queue_id, n2, q.owner_signature(n2)}),
                        answer_byte),
              direct({1}));
}

TEST_F(Relayed, NoRouteAndUnreachableHome) {
    auto stranger = start();
    const auto item = item_for(*stranger, q.queue_id);  // its key digest has no route at the relay
    EXPECT_EQ(request(relay->address(), RequestKind::RelaySend, item, answer_byte), direct({0}));
    EXPECT_EQ(request(relay->address(), RequestKind::RelayRegister, item, answer_byte),
              direct({0}));
    for (auto kind : {RequestKind::RelayNonce, RequestKind::RelaySubscribe, RequestKind::RelayAck})
        EXPECT_FALSE(request(relay->address(), kind, item, answer_byte))
            << int(postman::kind_byte(kind));
    EXPECT_EQ(request(relay->address(), RequestKind::RelaySend, Bytes(35, 0), answer_byte),
              direct({0}))
        << "not an item";
    // A route to a port where nobody listens.
    const auto gone = stranger->address();
    relay->add_route(stranger->key_digest(), gone);
    stranger.reset();
    EXPECT_EQ(request(relay->address(), RequestKind::RelaySend, item, answer_byte), direct({0}));
    EXPECT_FALSE(request(relay->address(), RequestKind::RelayNonce, item, answer_nonce));
}

TEST(Postman, ARelayHopThatNeverAnswersIsCutAtTheRelayLimit) {
    PostmanLimits limits;
    limits.relay_timeout = 300ms;
    auto relay = start(limits), home = start();
    // Takes the TCP connection in its backlog and never says a word.
    asio::ip::tcp::acceptor mute(runtime().context(), loopback(0));
    relay->add_route(home->key_digest(), mute.local_endpoint());
    TestQueue q{id32(1), id32(2), &owner(), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(
        request(relay->address(), RequestKind::RelaySend,
                item_for(*home, overlay::encode_queue_envelope(q.envelope({1}))), answer_byte),
        direct({0}));
    EXPECT_FALSE(request(relay->address(), RequestKind::RelayNonce, item_for(*home, q.queue_id),
                         answer_nonce));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "well before the request limit (60 s)";
}

TEST(Postman, SelfRouteOnTheBoundAddress) {
    for (const char* at : {"127.0.0.1:0", "[::1]:0", "0.0.0.0:0"}) {
        auto p = start({}, at);
        TestQueue q{id32(1), id32(2), &owner(), nullptr};
        const auto reply = request(p->address(), RequestKind::RelayRegister,
                                   item_for(*p, registration_bytes(q)), answer_byte);
        EXPECT_EQ(reply, direct({1})) << at;
        EXPECT_EQ(first_send_address(*p), q.send_address) << at;
    }
}

TEST(Postman, ThreePostmansOneQueue) {
    // The queue lives at B; one client reaches it through A, another through C.
    auto a = start(), b = start(), c = start();
    a->add_route(b->key_digest(), b->address());
    c->add_route(b->key_digest(), b->address());
    TestQueue q{id32(1), id32(2), &owner(), nullptr};
    ASSERT_EQ(request(a->address(), RequestKind::RelayRegister, item_for(*b, registration_bytes(q)),
                      answer_byte),
              direct({1}));
    ASSERT_EQ(request(c->address(), RequestKind::RelaySend,
                      item_for(*b, overlay::encode_queue_envelope(q.envelope({3}))), answer_byte),
              direct({1}));
    const auto n =
        request(a->address(), RequestKind::RelayNonce, item_for(*b, q.queue_id), answer_nonce);
    Id16 nonce;
    std::copy(n->begin(), n->end(), nonce.begin());
    const auto list = request(
        a->address(), RequestKind::RelaySubscribe,
        item_for(*b, overlay::encode_queue_request({q.queue_id, nonce, q.owner_signature(nonce)})),
        answer_frame);
    EXPECT_EQ(overlay::decode_u16_list(*list).value->at(0).payload, Bytes{3});
}

TEST(Postman, TimeLimitsAndTheConnectionCap) {
    PostmanLimits limits;
    limits.handshake_timeout = 200ms;
    limits.idle_timeout = 200ms;
    limits.request_timeout = 300ms;
    limits.max_connections = 3;
    auto p = start(limits);

    // Handshaken but silent; and silent after the kind byte, mid-frame.
    auto silent = RawPeer::open(p->address());
    auto stalled = RawPeer::open(p->address());
    ASSERT_TRUE(silent && stalled);
    ASSERT_TRUE(stalled->write_kind(RequestKind::Send) && stalled->write(Bytes{0, 0, 1, 0, 9}));
    // A plain TCP peer that never starts TLS.
    asio::io_context io;
    asio::ip::tcp::socket bare(io);
    bare.connect(p->address());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent->closed());
    EXPECT_TRUE(stalled->closed());
    std::uint8_t byte;
    std::error_code ec;
    bare.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "the handshake stall is cut";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    // Three held connections fill the cap: a fourth is closed at once.
    std::vector<std::unique_ptr<RawPeer>> held;
    for (int i = 0; i < 3; ++i) held.push_back(RawPeer::open(p->address()));
    EXPECT_FALSE(RawPeer::open(p->address())) << "beyond the cap";
    held.clear();
    // Slots come back when connections end.
    for (int tries = 0; tries < 100 && p->state()->connections.load() != 0; ++tries)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(RawPeer::open(p->address()));
}

TEST(Postman, AFailedKeySeedFailsTheStartAndFreesThePort) {
    PostmanLimits limits;
    limits.key_seed_source = [](std::span<std::uint8_t>) noexcept { return false; };
    auto first = start();
    const auto taken = first->address();
    first.reset();
    EXPECT_FALSE(Postman::start(runtime(), taken, limits));
    EXPECT_TRUE(Postman::start(runtime(), taken)) << "the port was let go";
}

TEST(Postman, FrameBuffersAreChargedAsTheirBytesArrive) {
    PostmanLimits limits;
    limits.max_buffered_bytes = 1 << 20;
    auto p = start(limits);
    auto used_reaches = [&](auto done) {
        for (int tries = 0; tries < 200 && !done(p->state()->frames.used()); ++tries)
            std::this_thread::sleep_for(5ms);
        return p->state()->frames.used();
    };
    // An announced length alone holds nothing.
    const Bytes announce_max = {0x00, 0x20, 0x10, 0x00};
    auto head_only = RawPeer::open(p->address());
    ASSERT_TRUE(head_only->write_kind(RequestKind::Send) && head_only->write(announce_max));
    // 600,000 bytes sent: the buffer has grown to 1 MiB, all past the share charged.
    auto holder = RawPeer::open(p->address());
    ASSERT_TRUE(holder->write_kind(RequestKind::Send) && holder->write(announce_max) &&
                holder->write(Bytes(600'000, 7)));
    const std::uint64_t charged = (1u << 20) - limits.frame_share;
    ASSERT_EQ(used_reaches([&](auto u) { return u >= charged; }), charged);
    auto second = RawPeer::open(p->address());
    ASSERT_TRUE(second->write_kind(RequestKind::Send) && second->write(announce_max));
    (void)second->write(Bytes(100'000, 8));  // cut off once the postman has closed
    EXPECT_TRUE(second->closed()) << "no room left for the rest of its frame";
    // Small requests still fit in each connection's own share.
    TestQueue q{id32(1), id32(2), &owner(), nullptr};
    EXPECT_EQ(request(p->address(), RequestKind::Register,
                      seal_to(p->kem_public(), registration_bytes(q)), answer_byte),
              direct({1}));
    holder.reset();
    EXPECT_EQ(used_reaches([](auto u) { return u == 0; }), 0u);
}

TEST(Postman, ASubscribeReplyIsCutToTheFrameBudgetAndAckKeepsTheRest) {
    PostmanLimits limits;
    limits.max_buffered_bytes = 250'000;
    auto p = start(limits);
    TestQueue q{id32(1), id32(2), &owner(), nullptr};
    {
        std::lock_guard lock(p->state()->host_mutex);
        auto& host = p->state()->host;
        const auto minute = overlay::minutes_since_epoch();
        ASSERT_TRUE(host.register_queue(q.registration(), minute));
        for (std::uint8_t i = 1; i <= 3; ++i)
            ASSERT_EQ(host.store(q.envelope(Bytes(100'000, i), i), minute),
                      overlay::StoreResult::Stored);
    }
    auto owner_request = [&](RequestKind kind, auto reply) {
        const auto n = request(p->address(), RequestKind::Nonce,
                               seal_to(p->kem_public(), q.queue_id), answer_nonce);
        Id16 nonce;
        std::copy(n->begin(), n->end(), nonce.begin());
        return request(p->address(), kind,
                       seal_to(p->kem_public(), overlay::encode_queue_request(
                                                    {q.queue_id, nonce, q.owner_signature(nonce)})),
                       reply);
    };
    auto first_bytes = [&] {
        const auto list =
            overlay::decode_u16_list(*owner_request(RequestKind::Subscribe, answer_frame));
        Bytes firsts;
        for (const auto& m : *list.value) firsts.push_back(m.payload[0]);
        return firsts;
    };
    // Three messages do not fit the budget and the connection's share: two go out.
    EXPECT_EQ(first_bytes(), (Bytes{1, 2}));
    EXPECT_EQ(owner_request(RequestKind::Ack, answer_byte), direct({1}));
    EXPECT_EQ(stored(*p, q), 1u) << "the one not sent stays";
    EXPECT_EQ(first_bytes(), (Bytes{3}));
    for (int tries = 0; tries < 100 && p->state()->frames.used() != 0; ++tries)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(p->state()->frames.used(), 0u) << "replies give their bytes back";
}

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

TEST(Postman, StopEndsItsTasksAndFreesTheState) {
    std::weak_ptr<postman::PostmanState> watched;
    asio::ip::tcp::endpoint was;
    {
        auto p = start();
        watched = p->watch_state();
        was = p->address();
    }
    EXPECT_TRUE(watched.expired()) << "the purge task let go of the state";
    EXPECT_FALSE(RawPeer::open(was)) << "no longer accepting";

    // An accepted connection outlives the stop and finishes its exchange.
    auto p = start();
    auto peer = RawPeer::open(p->address());
    watched = p->watch_state();
    p.reset();
    EXPECT_FALSE(watched.expired());
    ASSERT_TRUE(peer->write_kind(RequestKind::Hello));
    EXPECT_TRUE(peer->read(1184 + 32));
    EXPECT_TRUE(peer->closed());
    peer.reset();
    for (int tries = 0; tries < 100 && !watched.expired(); ++tries)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watched.expired());
}

// Sanitisers hold on to freed memory, so resident size says nothing there;
// the state's release is checked in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeansSomething = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentSizeMeansSomething = false;
#else
constexpr bool kResidentSizeMeansSomething = true;
#endif
#else
constexpr bool kResidentSizeMeansSomething = true;
#endif

TEST(Postman, StartAndStopAThousandTimesInStableMemory) {
    for (int i = 0; i < 50; ++i) start();
    const std::size_t before = resident_kib();
    for (int i = 0; i < 1000; ++i) {
        auto p = start();
        ASSERT_NE(p->address().port(), 0);
        const auto watched = p->watch_state();
        p.reset();
        ASSERT_TRUE(watched.expired()) << "start " << i << " left its state behind";
    }
    const std::size_t after = resident_kib();
    if (kResidentSizeMeansSomething) {
        EXPECT_LT(after, before + 8 * 1024) << before << " KiB -> " << after << " KiB";
    }
}

}  // namespace
}  // namespace zv::test
