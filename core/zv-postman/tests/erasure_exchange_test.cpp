// Erasure-coded messages, queue identities and the node hello against real
// postmans on loopback, through the C interface; and the receiver's choice of
// shards as a pure function.
#include "core/zv-postman/erasure_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zavrona/client.h>
#include <zavrona/postman.h>
#include <zavrona/pq.h>
#include <zavrona/queue.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/zv-messenger-e2e/kem_box.h"
#include "tests/support/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Postman {
    zv_postman* handle = nullptr;
    std::string address;
    std::array<uint8_t, ZV_POSTMAN_KEM_PUBKEY_LEN> key{};
    std::array<uint8_t, 32> route{};
    Postman() {
        char addr[ZV_POSTMAN_ADDR_TEXT_MAX];
        handle = zv_postman_start("127.0.0.1:0", addr, sizeof addr);
        EXPECT_NE(handle, nullptr);
        address = addr;
        EXPECT_EQ(zv_postman_kem_pubkey(handle, key.data(), key.size()), key.size());
        SHA256(key.data(), key.size(), route.data());
    }
    void stop() {
        zv_postman_stop(handle);
        handle = nullptr;
    }
    ~Postman() { zv_postman_stop(handle); }
};

struct Queue {
    std::array<uint8_t, 32> id{}, send_address{}, master{};
    std::array<uint8_t, ZV_QUEUE_PUBLIC_KEY_LEN> recv_pk{}, send_pk{};
    std::array<uint8_t, ZV_QUEUE_SECRET_KEY_LEN> recv_sk{}, send_sk{};
    Bytes registration = Bytes(ZV_QUEUE_REGISTRATION_LEN);
    explicit Queue(uint8_t tag) {
        master.fill(tag);
        EXPECT_EQ(zv_muq_gen_queue_id(id.data()), 0);
        EXPECT_EQ(zv_muq_gen_queue_id(send_address.data()), 0);
        EXPECT_EQ(zv_muq_derive_queue_keys(master.data(), 0, recv_pk.data(), recv_sk.data(),
                                           send_pk.data(), send_sk.data()),
                  0);
        EXPECT_EQ(
            zv_muq_queue_serialize(id.data(), send_address.data(), recv_pk.data(), send_pk.data(),
                                   1, 64, registration.data(), registration.size()),
            ZV_QUEUE_REGISTRATION_LEN);
    }
};

// n postmans; the client talks to the first, which routes to all of them,
// or to a hub of its own that carries no shard, so that any of them may stop.
struct Network {
    std::vector<std::unique_ptr<Postman>> postmans;
    std::unique_ptr<Postman> hub;
    zv_client* client = nullptr;
    Bytes routes, keys;
    explicit Network(size_t n, bool own_hub = false) {
        for (size_t i = 0; i < n; ++i) postmans.push_back(std::make_unique<Postman>());
        if (own_hub) hub = std::make_unique<Postman>();
        Postman& front = own_hub ? *hub : *postmans[0];
        for (auto& p : postmans) {
            EXPECT_EQ(zv_postman_add_route(front.handle, p->route.data(), p->address.c_str()), 0);
            routes.insert(routes.end(), p->route.begin(), p->route.end());
            keys.insert(keys.end(), p->key.begin(), p->key.end());
        }
        client = zv_client_connect(front.address.c_str());
        EXPECT_NE(client, nullptr);
    }
    ~Network() { zv_client_free(client); }
    void register_everywhere(const Queue& q) {
        for (auto& p : postmans)
            ASSERT_EQ(zv_client_register(client, p->route.data(), p->key.data(),
                                         q.registration.data(), q.registration.size()),
                      0);
    }
    int send(const Queue& q, size_t k, const Bytes& payload, uint8_t message_tag) {
        std::array<uint8_t, 16> mid;
        mid.fill(message_tag);
        const uint8_t none = 0;  // the payload pointer is never NULL, even for 0 bytes
        return zv_client_send_erasure(client, routes.data(), keys.data(), postmans.size(), k,
                                      q.send_address.data(), q.send_sk.data(), mid.data(),
                                      payload.empty() ? &none : payload.data(), payload.size());
    }
    size_t recv(const Queue& q, size_t k, Bytes& out) {
        return zv_client_recv_erasure(client, routes.data(), keys.data(), postmans.size(), k,
                                      q.id.data(), q.recv_sk.data(), out.data(), out.size());
    }
};

TEST(ErasureExchange, FiveBytesOverThreePostmansWithOneDown) {
    Network net(3);
    Queue q(1);
    net.register_everywhere(q);
    const Bytes payload = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(net.send(q, 2, payload, 1), 0);
    net.postmans[1]->stop();  // its shard is gone
    Bytes out(64, 0xee);
    // The two data shards joined: the payload and the sender's one byte of padding.
    ASSERT_EQ(net.recv(q, 2, out), 6u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{'a', 'b', 'c', 'd', 'e', 0}));
    EXPECT_EQ(out[6], 0xee);
    // One byte too small: the length, nothing copied.
    Bytes small(5, 0x11);
    EXPECT_EQ(net.recv(q, 2, small), 6u);
    EXPECT_EQ(small, Bytes(5, 0x11));
}

TEST(ErasureExchange, AcceptedShardsDecideTheResult) {
    Network net(4);
    Queue q(2);
    net.register_everywhere(q);
    Bytes payload(100000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    net.postmans[2]->stop();
    net.postmans[3]->stop();
    EXPECT_EQ(net.send(q, 2, payload, 1), 0);  // two of four accepted
    Bytes out(payload.size());
    ASSERT_EQ(net.recv(q, 2, out), payload.size());
    EXPECT_EQ(out, payload);
    net.postmans[1]->stop();
    EXPECT_EQ(net.send(q, 2, payload, 2), -1);  // one of four
}

TEST(ErasureExchange, RefusedShardsAreNotCountedAsSent) {
    Network net(3);
    Queue q(3), unregistered(4);
    net.register_everywhere(q);
    // A queue no postman hosts: every postman refuses, nothing reads as sent.
    EXPECT_EQ(net.send(unregistered, 2, {1, 2, 3}, 1), -1);
}

// A listener that takes connections into its backlog and never answers.
struct BlackHole {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string address;
    BlackHole() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(fd, 128), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
        address = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    }
    ~BlackHole() { ::close(fd); }
};

TEST(ErasureExchange, ABlackHoledPostmanCostsSecondsNotTheRelayLimit) {
    Network net(3);
    Queue q(9);
    net.register_everywhere(q);
    BlackHole hole;
    ASSERT_EQ(zv_postman_add_route(net.postmans[0]->handle, net.postmans[2]->route.data(),
                                   hole.address.c_str()),
              0);
    const Bytes payload(3000, 0x42);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net.send(q, 2, payload, 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6)) << "send";
    Bytes out(payload.size());
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net.recv(q, 2, out), payload.size());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6)) << "receive";
    EXPECT_EQ(out, payload);
}

TEST(ErasureExchange, ShardsOfAnotherMessageAreLeftOut) {
    Network net(3);
    Queue q(5);
    net.register_everywhere(q);
    // Message 1 stays only at the first postman (fetched and acknowledged
    // away at the other two), then message 2 goes everywhere.
    ASSERT_EQ(net.send(q, 2, {9, 9, 9, 9}, 1), 0);
    for (size_t i = 1; i < 3; ++i) {
        Bytes scratch(64);
        // Fetch and acknowledge at postman i only.
        ASSERT_GT(
            zv_client_recv(net.client, net.postmans[i]->route.data(), net.postmans[i]->key.data(),
                           q.id.data(), q.recv_sk.data(), scratch.data(), scratch.size()),
            0u);
        ASSERT_EQ(zv_client_ack(net.client, net.postmans[i]->route.data(),
                                net.postmans[i]->key.data(), q.id.data(), q.recv_sk.data()),
                  0);
    }
    const Bytes second = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(net.send(q, 2, second, 2), 0);
    // Postman 0 answers with message 1's shard first; the other two carry message 2.
    Bytes out(64);
    ASSERT_EQ(net.recv(q, 2, out), second.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), second);
}

TEST(ErasureExchange, ArgumentsFailBeforeAnyConnection) {
    Network net(3);
    Queue q(6);
    const Bytes p = {1};
    Bytes out(8);
    for (size_t k : {size_t{0}, size_t{3}, size_t{4}}) {
        EXPECT_EQ(net.send(q, k, p, 1), -1) << k;
        EXPECT_EQ(net.recv(q, k, out), 0u) << k;
    }
    EXPECT_EQ(
        zv_client_send_erasure(net.client, net.routes.data(), net.keys.data(), 0, 1,
                               q.send_address.data(), q.send_sk.data(), q.id.data(), p.data(), 1),
        -1);
    Bytes many_routes(257 * 32), many_keys(257 * 1184);
    EXPECT_EQ(
        zv_client_send_erasure(net.client, many_routes.data(), many_keys.data(), 257, 2,
                               q.send_address.data(), q.send_sk.data(), q.id.data(), p.data(), 1),
        -1);
    EXPECT_EQ(
        zv_client_send_erasure(nullptr, net.routes.data(), net.keys.data(), 3, 2,
                               q.send_address.data(), q.send_sk.data(), q.id.data(), p.data(), 1),
        -1);
    EXPECT_EQ(zv_client_recv_erasure(net.client, net.routes.data(), net.keys.data(), 3, 2,
                                     q.id.data(), nullptr, out.data(), out.size()),
              0u);
}

// A peer that codes by the book, from committed known answers computed apart
// from the library: our shards are its shards, and its shards rebuild here to
// exactly what it rebuilds, with the postmans it lost stopped.
struct Vector {
    size_t n = 0, k = 0;
    Bytes payload, rebuilt;
    std::vector<Bytes> shards;
    std::vector<size_t> lost;
};

// The vectors write no bytes as "-".
Bytes unhex(const std::string& h) {
    return h == "-" ? Bytes{} : zv::test::unhex(h);
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');) out.push_back(part);
    return out;
}

std::vector<Vector> erasure_vectors() {
    std::ifstream in(ZV_ERASURE_VECTORS);
    std::vector<Vector> out;
    Vector v;
    std::string payload, shards, lost, rebuilt;
    while (in >> v.n >> v.k >> payload >> shards >> lost >> rebuilt) {
        v.payload = unhex(payload);
        v.rebuilt = unhex(rebuilt);
        v.shards.clear();
        for (const auto& h : split(shards)) v.shards.push_back(unhex(h));
        v.lost.clear();
        for (const auto& i : split(lost)) v.lost.push_back(std::stoul(i));
        out.push_back(v);
    }
    return out;
}

// A shard envelope written field by field: send address, message id, lifetime
// 240, index, count, sender nonce, length, payload, then the send signature.
Bytes peer_envelope(const Queue& q, const std::array<uint8_t, 16>& mid, size_t index, size_t n,
                    const Bytes& shard) {
    std::array<uint8_t, 16> nonce;
    nonce.fill(static_cast<uint8_t>(0xa0 + index));
    Bytes e(q.send_address.begin(), q.send_address.end());
    e.insert(e.end(), mid.begin(), mid.end());
    e.insert(e.end(), {240, 0, 0, 0, static_cast<uint8_t>(index), static_cast<uint8_t>(n % 256)});
    e.insert(e.end(), nonce.begin(), nonce.end());
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(shard.size() >> (8 * i)));
    e.insert(e.end(), shard.begin(), shard.end());
    Bytes text = {'z', 'v', '-', 'q', 'u', 'e', 'u', 'e', '-', 's', 'e', 'n', 'd', 0};
    text.insert(text.end(), q.send_address.begin(), q.send_address.end());
    text.insert(text.end(), mid.begin(), mid.end());
    text.insert(text.end(), nonce.begin(), nonce.end());
    Bytes sig(ZV_MLDSA65_SIGNATURE_LEN);
    EXPECT_EQ(zv_sign_mldsa(q.send_sk.data(), text.data(), text.size(), sig.data()), 0);
    e.insert(e.end(), sig.begin(), sig.end());
    return e;
}

TEST(ErasureExchange, InteroperatesWithAPeerCodingByTheBook) {
    const auto vectors = erasure_vectors();
    ASSERT_EQ(vectors.size(), 7u);
    zv::postman::Runtime& rt = *zv::postman::process_runtime();
    uint8_t tag = 0x40;
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::to_string(v.n) + "/" + std::to_string(v.k) + " of " +
                     std::to_string(v.payload.size()) + " bytes");
        Network net(v.n, true);
        Queue q(++tag);
        net.register_everywhere(q);
        auto peer = zv::postman::QueueClient::connect(
            rt, {asio::ip::address_v4::loopback(), zv_postman_port(net.hub->handle)});
        ASSERT_TRUE(peer);
        auto receive_key = std::make_shared<zv::SecretBuffer>(q.recv_sk.size());
        std::memcpy(receive_key->data(), q.recv_sk.data(), q.recv_sk.size());

        // Ours out: each postman holds the peer's shard of its index.
        ASSERT_EQ(net.send(q, v.k, v.payload, 1), 0);
        for (size_t i = 0; i < v.n; ++i) {
            auto& p = *net.postmans[i];
            const auto list = zv::postman::run_blocking(
                rt, zv::postman::recv_exchange(peer->target(), p.route, p.key, q.id, receive_key));
            ASSERT_TRUE(list && *list && (*list)->size() == 1) << i;
            const auto& m = (**list)[0];
            EXPECT_EQ(m.shard_index, i);
            EXPECT_EQ(m.shard_count, v.n);
            EXPECT_EQ(m.payload, v.shards[i]) << "shard " << i;
            ASSERT_EQ(zv_client_ack(net.client, p.route.data(), p.key.data(), q.id.data(),
                                    q.recv_sk.data()),
                      0);
        }

        // The peer's in: its shards, some of its postmans down, rebuilt here.
        std::array<uint8_t, 16> mid;
        mid.fill(static_cast<uint8_t>(tag));
        for (size_t i = 0; i < v.n; ++i) {
            auto& p = *net.postmans[i];
            auto box = zv::kem_box_seal(p.key, peer_envelope(q, mid, i, v.n, v.shards[i]));
            ASSERT_TRUE(box);
            const auto answer = zv::postman::run_blocking(
                rt, zv::postman::send_exchange(peer->target(), p.route, std::move(*box.box)));
            ASSERT_TRUE(answer && *answer == std::optional<uint8_t>(1)) << i;
        }
        for (size_t i : v.lost) net.postmans[i]->stop();
        Bytes out(v.rebuilt.size() + 8, 0xee);
        ASSERT_EQ(net.recv(q, v.k, out), v.rebuilt.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + v.rebuilt.size()), v.rebuilt);
    }
}

// Only shards of one message id whose count byte is n fill slots; the
// message with the most shards wins and an index met twice keeps the first.
TEST(ErasureExchange, SlotsHoldShardsOfOneMessageAndOneCount) {
    using Message = std::optional<zv::overlay::QueueMessage>;
    auto msg = [](uint8_t id, uint8_t index, uint8_t count, uint8_t fill) {
        zv::overlay::QueueMessage m;
        m.message_id.fill(id);
        m.shard_index = index;
        m.shard_count = count;
        m.payload = Bytes(3, fill);
        return Message(m);
    };
    const Message none;
    struct Case {
        const char* what;
        std::vector<Message> firsts;
        size_t n;
        std::map<size_t, uint8_t> want;  // slot -> fill byte; every other slot empty
    } cases[] = {
        {"whole",
         {msg(1, 0, 3, 10), msg(1, 1, 3, 11), msg(1, 2, 3, 12)},
         3,
         {{0, 10}, {1, 11}, {2, 12}}},
        {"silent postman", {msg(1, 0, 3, 10), none, msg(1, 2, 3, 12)}, 3, {{0, 10}, {2, 12}}},
        {"other count",
         {msg(1, 0, 3, 10), msg(1, 1, 4, 11), msg(1, 2, 3, 12)},
         3,
         {{0, 10}, {2, 12}}},
        {"index past n",
         {msg(1, 0, 3, 10), msg(1, 3, 3, 11), msg(1, 2, 3, 12)},
         3,
         {{0, 10}, {2, 12}}},
        {"repeated index", {msg(1, 1, 3, 10), msg(1, 1, 3, 11), none}, 3, {{1, 10}}},
        {"two messages",
         {msg(2, 0, 3, 20), msg(1, 1, 3, 11), msg(1, 2, 3, 12)},
         3,
         {{1, 11}, {2, 12}}},
        {"256 as 0",
         {msg(1, 0, 0, 10), msg(1, 255, 0, 11), msg(1, 1, 255, 12)},
         256,
         {{0, 10}, {255, 11}}},
    };
    for (const auto& c : cases) {
        auto firsts = c.firsts;
        const auto slots = zv::postman::shard_slots(firsts, c.n);
        ASSERT_EQ(slots.size(), c.n) << c.what;
        for (size_t i = 0; i < c.n; ++i) {
            const auto w = c.want.find(i);
            if (w == c.want.end())
                EXPECT_FALSE(slots[i]) << c.what << " slot " << i;
            else
                EXPECT_EQ(slots[i], Bytes(3, w->second)) << c.what << " slot " << i;
        }
    }
}

TEST(QueueIdentity, DerivationAndRegistrationLayout) {
    std::array<uint8_t, 32> master;
    for (int i = 0; i < 32; ++i) master[i] = static_cast<uint8_t>(i);
    std::array<uint8_t, 1952> rp0, sp0, rp0b, sp0b, rp1, sp1;
    std::array<uint8_t, 4032> rs, ss;
    ASSERT_EQ(
        zv_muq_derive_queue_keys(master.data(), 0, rp0.data(), rs.data(), sp0.data(), ss.data()),
        0);
    ASSERT_EQ(
        zv_muq_derive_queue_keys(master.data(), 0, rp0b.data(), rs.data(), sp0b.data(), ss.data()),
        0);
    ASSERT_EQ(
        zv_muq_derive_queue_keys(master.data(), 1, rp1.data(), rs.data(), sp1.data(), ss.data()),
        0);
    EXPECT_EQ(rp0, rp0b);
    EXPECT_EQ(sp0, sp0b);
    EXPECT_NE(rp0, rp1);
    EXPECT_NE(rp0, sp0);
    // The receive seed is SHA-256 of the label, a zero byte, the master and the index LE: 54 bytes.
    Bytes in = {'z', 'v', '-', 'q', 'u', 'e', 'u', 'e', '-', 'r', 'e', 'c', 'v', 0};
    in.insert(in.end(), master.begin(), master.end());
    in.insert(in.end(), {1, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(in.size(), 54u);
    std::array<uint8_t, 32> seed;
    SHA256(in.data(), in.size(), seed.data());
    std::array<uint8_t, 1952> pk;
    std::array<uint8_t, 4032> sk;
    ASSERT_EQ(zv_mldsa_keypair_from_seed(seed.data(), pk.data(), sk.data()), 0);
    EXPECT_EQ(pk, rp1);

    std::array<uint8_t, 32> id, addr;
    id.fill(1);
    addr.fill(2);
    Bytes out(ZV_QUEUE_REGISTRATION_LEN, 0xaa);
    EXPECT_EQ(
        zv_muq_queue_serialize(id.data(), addr.data(), rp0.data(), nullptr, 1, 5, out.data(), 3979),
        0u);
    EXPECT_EQ(out, Bytes(ZV_QUEUE_REGISTRATION_LEN, 0xaa));
    ASSERT_EQ(zv_muq_queue_serialize(id.data(), addr.data(), rp0.data(), nullptr, 1, 5, out.data(),
                                     out.size()),
              ZV_QUEUE_REGISTRATION_LEN);
    EXPECT_TRUE(std::all_of(out.begin() + ZV_QUEUE_REGISTRATION_SEND_KEY_OFFSET,
                            out.begin() + ZV_QUEUE_REGISTRATION_OWNER_OFFSET,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(out.begin() + 3968, out.begin() + 3976), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 3976, out.end()), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(zv_muq_gen_queue_id(nullptr), -1);
    EXPECT_EQ(zv_muq_derive_queue_keys(nullptr, 0, rp0.data(), rs.data(), sp0.data(), ss.data()),
              -1);
}

TEST(NodeHello, KeyAndNoQueue) {
    Postman p;
    std::array<uint8_t, 1184> key{};
    std::array<uint8_t, 32> send_address;
    send_address.fill(0x55);
    ASSERT_EQ(zv_node_hello(p.address.c_str(), key.data(), send_address.data()), 0);
    EXPECT_EQ(key, p.key);
    EXPECT_EQ(send_address, (std::array<uint8_t, 32>{}));
    const std::string dead = p.address;
    p.stop();
    EXPECT_EQ(zv_node_hello(dead.c_str(), key.data(), send_address.data()), -1);
    EXPECT_EQ(zv_node_hello("not an address", key.data(), send_address.data()), -1);
    EXPECT_EQ(zv_node_hello(nullptr, key.data(), send_address.data()), -1);
}

}  // namespace
