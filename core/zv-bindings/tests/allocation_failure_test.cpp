// The transport exports when an allocation on the calling thread fails: each
// returns its failure value and the process goes on. Its own executable, as
// it replaces the global operator new.
#include <gtest/gtest.h>
#include <zavrona/zavrona.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/queue_fixtures.h"

namespace {

// The allocation of this thread that fails next (counted from 0), or -1.
thread_local long t_fail_at = -1;
thread_local long t_allocations = 0;
thread_local bool t_refused = false;

void* allocate(std::size_t n) {
    if (t_fail_at >= 0 && t_allocations++ == t_fail_at) {
        t_refused = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(AllocationFailure, TransportExportsReturnTheirFailureValue) {
    char text[ZV_POSTMAN_ADDR_TEXT_MAX];
    zv_postman* postman = zv_postman_start("127.0.0.1:0", text, sizeof text);
    ASSERT_NE(postman, nullptr);
    zv_client* client = zv_client_connect(text);
    ASSERT_NE(client, nullptr);
    uint8_t pkey[ZV_CLIENT_POSTMAN_KEY_LEN], route[ZV_CLIENT_ROUTE_KEY_LEN];
    ASSERT_EQ(zv_postman_kem_pubkey(postman, pkey, sizeof pkey), sizeof pkey);
    ASSERT_EQ(zv_e2e_blob_id(pkey, sizeof pkey, route), 0);
    Bytes routes(route, route + sizeof route), keys(pkey, pkey + sizeof pkey);
    routes.insert(routes.end(), route, route + sizeof route);
    keys.insert(keys.end(), pkey, pkey + sizeof pkey);
    const auto& owner = zv::test::signing_key(51);
    const zv::test::TestQueue q{zv::test::id32(0x70), zv::test::id32(0x71), &owner, nullptr,
                                100'000};
    const auto r = zv::overlay::encode_queue_registration(q.registration());
    const Bytes reg(r.begin(), r.end());
    const uint8_t mid[ZV_CLIENT_MESSAGE_ID_LEN] = {3}, payload[5] = {1, 2, 3, 4, 5};
    const uint8_t* sk = owner.secret().data();
    ASSERT_EQ(zv_client_register_direct(client, reg.data(), reg.size()), 0);

    // Each call gives true for its failure value, false for its success. An
    // erasure-coded call loses only the shard whose exchange met the refusal.
    struct Case {
        const char* name;
        std::function<bool()> failed;
        bool one_shard_may_fail = false;
    };
    uint8_t out[64], hello_key[ZV_POSTMAN_KEM_PUBKEY_LEN], hello_address[32];
    uint8_t rp[ZV_QUEUE_PUBLIC_KEY_LEN], rs[ZV_QUEUE_SECRET_KEY_LEN], sp[ZV_QUEUE_PUBLIC_KEY_LEN],
        ss[ZV_QUEUE_SECRET_KEY_LEN];
    const std::string v6_text = "[::1]:9";
    const uint8_t other_route[ZV_CLIENT_ROUTE_KEY_LEN] = {9};
    const Case cases[] = {
        {"connect",
         [&] {
             zv_client* c = zv_client_connect(text);
             t_fail_at = -1;
             zv_client_free(c);
             return c == nullptr;
         }},
        {"postman_start",
         [&] {
             zv_postman* p = zv_postman_start("127.0.0.1:0", nullptr, 0);
             t_fail_at = -1;
             zv_postman_stop(p);
             return p == nullptr;
         }},
        {"add_route",
         [&] { return zv_postman_add_route(postman, other_route, v6_text.c_str()) != 0; }},
        {"register_direct",
         [&] { return zv_client_register_direct(client, reg.data(), reg.size()) != 0; }},
        {"register",
         [&] { return zv_client_register(client, route, pkey, reg.data(), reg.size()) != 0; }},
        {"send",
         [&] {
             return zv_client_send(client, route, pkey, q.send_address.data(), sk, mid, payload,
                                   sizeof payload) != 0;
         }},
        {"recv",
         [&] {
             return zv_client_recv(client, route, pkey, q.queue_id.data(), sk, out, sizeof out) ==
                    0;
         }},
        {"ack", [&] { return zv_client_ack(client, route, pkey, q.queue_id.data(), sk) != 0; }},
        {"send_erasure",
         [&] {
             return zv_client_send_erasure(client, routes.data(), keys.data(), 2, 1,
                                           q.send_address.data(), sk, mid, payload,
                                           sizeof payload) != 0;
         },
         true},
        {"recv_erasure",
         [&] {
             return zv_client_recv_erasure(client, routes.data(), keys.data(), 2, 1,
                                           q.queue_id.data(), sk, out, sizeof out) == 0;
         },
         true},
        {"node_hello", [&] { return zv_node_hello(text, hello_key, hello_address) != 0; }},
        {"derive_queue_keys",
         [&] { return zv_muq_derive_queue_keys(q.queue_id.data(), 1, rp, rs, sp, ss) != 0; }},
    };
    for (const auto& c : cases) {
        // Fail the first allocation of the call, then the second, ... until
        // the call runs through without meeting a failure.
        for (long at = 0;; ++at) {
            t_allocations = 0;
            t_refused = false;
            t_fail_at = at;
            const bool failed = c.failed();
            const bool met = t_refused;
            t_fail_at = -1;
            if (!met) {
                EXPECT_FALSE(failed) << c.name << " fails with every allocation granted";
                break;
            }
            if (!c.one_shard_may_fail) {
                EXPECT_TRUE(failed) << c.name << " succeeded with allocation " << at << " refused";
            }
        }
    }
    zv_client_free(client);
    zv_postman_stop(postman);
}

}  // namespace
