// The postman and queue-client exports as a C caller uses them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/zavrona.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/queue_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Started {
    zv_postman* handle;
    std::string text;
};

Started start_postman() {
    char out[ZV_POSTMAN_ADDR_TEXT_MAX];
    std::memset(out, 'x', sizeof out);
    zv_postman* p = zv_postman_start("127.0.0.1:0", out, sizeof out);
    return {p, p ? std::string(out) : std::string()};
}

TEST(PostmanExports, StartWritesTheBoundAddressOnlyWhenItFits) {
    Started s = start_postman();
    ASSERT_NE(s.handle, nullptr);
    const uint16_t port = zv_postman_port(s.handle);
    EXPECT_NE(port, 0);
    EXPECT_EQ(s.text, "127.0.0.1:" + std::to_string(port));

    char tiny[5] = {'a', 'b', 'c', 'd', 'e'};
    zv_postman* q = zv_postman_start("127.0.0.1:0", tiny, sizeof tiny);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(tiny, 5), "abcde");

    for (const char* bad : {"localhost:0", "127.0.0.1", "[::1]0", "", "127.0.0.1:0 "})
        EXPECT_EQ(zv_postman_start(bad, nullptr, 0), nullptr) << bad;
    const std::string taken = s.text;
    EXPECT_EQ(zv_postman_start(taken.c_str(), nullptr, 0), nullptr) << "port in use";

    uint8_t key[ZV_POSTMAN_KEM_PUBKEY_LEN + 1] = {};
    EXPECT_EQ(zv_postman_kem_pubkey(s.handle, key, 1183), 0u);
    EXPECT_EQ(zv_postman_kem_pubkey(s.handle, key, sizeof key), 1184u);
    uint8_t other[ZV_POSTMAN_KEM_PUBKEY_LEN];
    EXPECT_EQ(zv_postman_kem_pubkey(q, other, sizeof other), 1184u);
    EXPECT_NE(std::memcmp(key, other, sizeof other), 0) << "each postman has its own key";

    const uint8_t route[ZV_POSTMAN_ROUTE_KEY_LEN] = {9};
    EXPECT_EQ(zv_postman_add_route(s.handle, route, "10.0.0.1:4000"), 0);
    EXPECT_EQ(zv_postman_add_route(s.handle, route, "[::1]:4001"), 0);
    EXPECT_EQ(zv_postman_add_route(s.handle, route, "example.org:4000"), -1);
    EXPECT_EQ(zv_postman_port(nullptr), 0);
    zv_postman_stop(q);
    zv_postman_stop(s.handle);
    zv_postman_stop(nullptr);
}

TEST(ClientExports, AddressesAndArgumentChecks) {
    for (const char* bad : {"localhost:9000", "127.0.0.1", "::1:9000", "127.0.0.1:9000 ", ""})
        EXPECT_EQ(zv_client_connect(bad), nullptr) << bad;
    Started s = start_postman();
    ASSERT_NE(s.handle, nullptr);
    zv_client* c = zv_client_connect(s.text.c_str());
    ASSERT_NE(c, nullptr);
    const std::string v6 = "[::1]:" + std::to_string(zv_postman_port(s.handle));
    EXPECT_EQ(zv_client_connect(v6.c_str()), nullptr) << "nobody listens on ::1 there";

    const zv::test::TestQueue q{zv::test::id32(1), zv::test::id32(2), &zv::test::signing_key(31),
                                nullptr};
    const auto reg = zv::overlay::encode_queue_registration(q.registration());
    Bytes reg_bytes(reg.begin(), reg.end());
    for (size_t len : {3979u, 3981u})
        EXPECT_EQ(zv_client_register_direct(c, reg_bytes.data(), len), -1);
    Bytes same_ids = reg_bytes;
    std::memcpy(same_ids.data() + 32, same_ids.data(), 32);
    EXPECT_EQ(zv_client_register_direct(c, same_ids.data(), same_ids.size()), -1);
    EXPECT_EQ(zv_client_register_direct(c, reg_bytes.data(), reg_bytes.size()), 0);

    uint8_t pkey[ZV_CLIENT_POSTMAN_KEY_LEN];
    ASSERT_EQ(zv_postman_kem_pubkey(s.handle, pkey, sizeof pkey), sizeof pkey);
    uint8_t route[ZV_CLIENT_ROUTE_KEY_LEN];
    ASSERT_EQ(zv_e2e_blob_id(pkey, sizeof pkey, route), 0);
    const auto& key = zv::test::signing_key(32);
    const uint8_t mid[ZV_CLIENT_MESSAGE_ID_LEN] = {4};
    const uint8_t payload[3] = {1, 2, 3};
    EXPECT_EQ(
        zv_client_send(c, route, pkey, q.send_address.data(), key.secret().data(), mid, nullptr, 0),
        -1);
    EXPECT_EQ(
        zv_client_send(c, route, pkey, q.send_address.data(), key.secret().data(), mid, payload, 0),
        0);
    EXPECT_EQ(
        zv_client_send(c, route, pkey, q.send_address.data(), key.secret().data(), mid, payload, 3),
        0);

    const auto& owner = zv::test::signing_key(31);
    uint8_t out[16] = {};
    // The empty message reads as 0, like no message; the next one follows.
    EXPECT_EQ(
        zv_client_recv(c, route, pkey, q.queue_id.data(), owner.secret().data(), out, sizeof out),
        0u);
    EXPECT_EQ(
        zv_client_recv(c, route, pkey, q.queue_id.data(), owner.secret().data(), out, sizeof out),
        3u);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(payload, payload + 3));
    EXPECT_EQ(zv_client_ack(c, route, pkey, q.queue_id.data(), owner.secret().data()), 0);
    EXPECT_EQ(zv_client_ack(c, route, pkey, q.queue_id.data(), key.secret().data()), -1)
        << "not the owner";
    zv_client_free(c);
    zv_client_free(nullptr);
    zv_postman_stop(s.handle);
}

// A child forked from a process whose runtime runs has none of its workers:
// every blocking export fails at once there, and stopping an inherited
// postman only lets go of the handle, so the parent's postman keeps serving.
TEST(RuntimeExports, AForkedChildFailsAtOnceAndTheParentKeepsServing) {
    using namespace std::chrono_literals;
    Started s = start_postman();
    ASSERT_NE(s.handle, nullptr);
    zv_client* c = zv_client_connect(s.text.c_str());
    ASSERT_NE(c, nullptr);
    uint8_t pkey[ZV_CLIENT_POSTMAN_KEY_LEN], route[ZV_CLIENT_ROUTE_KEY_LEN];
    ASSERT_EQ(zv_postman_kem_pubkey(s.handle, pkey, sizeof pkey), sizeof pkey);
    ASSERT_EQ(zv_e2e_blob_id(pkey, sizeof pkey, route), 0);
    const auto& owner = zv::test::signing_key(41);
    auto registration = [&](uint8_t id) {
        const zv::test::TestQueue q{zv::test::id32(id), zv::test::id32(id + 1), &owner, nullptr};
        const auto r = zv::overlay::encode_queue_registration(q.registration());
        return Bytes(r.begin(), r.end());
    };
    const Bytes reg = registration(0x50);
    const uint8_t mid[ZV_CLIENT_MESSAGE_ID_LEN] = {1}, payload[1] = {7};
    const zv::overlay::Id32 queue_id = zv::test::id32(0x50), send_address = zv::test::id32(0x51);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int wrong = 0;
        uint8_t out[64], key[ZV_POSTMAN_KEM_PUBKEY_LEN], addr[32];
        wrong += zv_client_connect(s.text.c_str()) != nullptr;
        wrong += zv_postman_start("127.0.0.1:0", nullptr, 0) != nullptr;
        wrong += zv_client_register_direct(c, reg.data(), reg.size()) != -1;
        wrong += zv_client_register(c, route, pkey, reg.data(), reg.size()) != -1;
        wrong += zv_client_send(c, route, pkey, send_address.data(), owner.secret().data(), mid,
                                payload, 1) != -1;
        wrong += zv_client_recv(c, route, pkey, queue_id.data(), owner.secret().data(), out,
                                sizeof out) != 0;
        wrong += zv_client_ack(c, route, pkey, queue_id.data(), owner.secret().data()) != -1;
        Bytes routes(route, route + sizeof route), keys(pkey, pkey + sizeof pkey);
        routes.insert(routes.end(), route, route + sizeof route);
        keys.insert(keys.end(), pkey, pkey + sizeof pkey);
        wrong += zv_client_send_erasure(c, routes.data(), keys.data(), 2, 1, send_address.data(),
                                        owner.secret().data(), mid, payload, 1) != -1;
        wrong += zv_client_recv_erasure(c, routes.data(), keys.data(), 2, 1, queue_id.data(),
                                        owner.secret().data(), out, sizeof out) != 0;
        wrong += zv_node_hello(s.text.c_str(), key, addr) != -1;
        zv_postman_stop(s.handle);
        zv_client_free(c);
        ::_exit(wrong);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 400 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(25ms);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child's blocking calls did not return";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exports that did not fail at once";
    const Bytes again = registration(0x60);
    EXPECT_EQ(zv_client_register_direct(c, again.data(), again.size()), 0);
    EXPECT_EQ(zv_client_register(c, route, pkey, reg.data(), reg.size()), 0);
    zv_client_free(c);
    zv_postman_stop(s.handle);
}

}  // namespace
