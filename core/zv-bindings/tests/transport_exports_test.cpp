// The postman and queue-client exports as a C caller uses them.
#include <gtest/gtest.h>
#include <zavrona/zavrona.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/queue_fixtures.h"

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

}  // namespace
