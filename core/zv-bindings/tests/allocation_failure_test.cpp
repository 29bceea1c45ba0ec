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

#include "tests/support/queue_fixtures.h"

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

// Lets a case make what its call needs without meeting the refusal.
class Granted {
  public:
    Granted() : saved_(t_fail_at) { t_fail_at = -1; }
    Granted(const Granted&) = delete;
    Granted& operator=(const Granted&) = delete;
    ~Granted() { t_fail_at = saved_; }

  private:
    long saved_;
};

struct Case {
    const char* name;
    std::function<bool()> failed;  // true for the call's failure value
    bool one_shard_may_fail = false;
};

// Refuses the first allocation of the call, then the second, ... until the
// call runs through without meeting a refusal.
void refuse_each_allocation(const Case& c) {
    for (long at = 0;; ++at) {
        t_allocations = 0;
        t_refused = false;
        t_fail_at = at;
        const bool failed = c.failed();
        const bool met = t_refused;
        t_fail_at = -1;
        if (!met) {
            EXPECT_FALSE(failed) << c.name << " fails with every allocation granted";
            return;
        }
        if (!c.one_shard_may_fail) {
            EXPECT_TRUE(failed) << c.name << " succeeded with allocation " << at << " refused";
        }
    }
}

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

    // An erasure-coded call loses only the shard whose exchange met the refusal.
    uint8_t out[64], hello_key[ZV_POSTMAN_KEM_PUBKEY_LEN], hello_address[32];
    uint8_t rp[ZV_QUEUE_PUBLIC_KEY_LEN], rs[ZV_QUEUE_SECRET_KEY_LEN], sp[ZV_QUEUE_PUBLIC_KEY_LEN],
        ss[ZV_QUEUE_SECRET_KEY_LEN];
    const std::string v6_text = "[::1]:9";
    const uint8_t other_route[ZV_CLIENT_ROUTE_KEY_LEN] = {9};
    const Case cases[] = {
        {"connect",
         [&] {
             zv_client* c = zv_client_connect(text);
             Granted g;
             zv_client_free(c);
             return c == nullptr;
         }},
        {"postman_start",
         [&] {
             zv_postman* p = zv_postman_start("127.0.0.1:0", nullptr, 0);
             Granted g;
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
    for (const auto& c : cases) refuse_each_allocation(c);
    zv_client_free(client);
    zv_postman_stop(postman);
}

TEST(AllocationFailure, HandshakeLinkAndWakeExportsReturnTheirFailureValue) {
    uint8_t kem_seed[ZV_MLKEM768_SEED_LEN] = {7}, pub[ZV_NOISE_KEM_PUBLIC_LEN],
            sec[ZV_NOISE_KEM_SECRET_LEN];
    ASSERT_EQ(zv_mlkem_keypair_from_seed(kem_seed, pub, sec), 0);
    const uint8_t initiator_seed[ZV_NOISE_SIGNING_SEED_LEN] = {1},
                  responder_seed[ZV_NOISE_SIGNING_SEED_LEN] = {2};
    Bytes m1(ZV_NOISE_MSG1_LEN), m2(ZV_NOISE_MSG2_LEN), m3(ZV_NOISE_MSG3_LEN);
    uint8_t k1[32], k2[32], h[32];
    // The states a step needs, made by the steps before it.
    struct States {
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* r = nullptr;
        ~States() {
            Granted g;
            zv_noise_state_free_initiator1(i1);
            zv_noise_state_free_initiator2(i2);
            zv_noise_state_free_responder(r);
        }
    };
    auto up_to = [&](States& st, int steps) {
        Granted g;
        bool ok = true;
        if (steps >= 1)
            ok = ok && zv_noise_initiator_msg1(pub, initiator_seed, m1.data(), &st.i1) == ZV_OK;
        if (steps >= 2)
            ok = ok &&
                 zv_noise_responder_msg1(sec, responder_seed, m1.data(), m2.data(), &st.r) == ZV_OK;
        if (steps >= 3) ok = ok && zv_noise_initiator_msg2(&st.i1, m2.data(), &st.i2) == ZV_OK;
        if (steps >= 4) ok = ok && zv_noise_initiator_msg3(&st.i2, m3.data(), k1, k2, h) == ZV_OK;
        EXPECT_TRUE(ok);
    };
    const std::string link =
        "zavrona://b/"
        "AQYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGAAAAAAABAAACEioBBPgAAAAAAAAAAAAAAAEBuw";
    char endpoint[ZV_DEEPLINK_ENDPOINT_TEXT_MAX];
    const uint8_t wake_key[ZV_WAKE_KEY_LEN] = {5};
    uint8_t wake_id[ZV_WAKE_HANDLE_ID_LEN];
    const Case cases[] = {
        {"noise_initiator_msg1",
         [&] {
             States st;
             return zv_noise_initiator_msg1(pub, initiator_seed, m1.data(), &st.i1) != ZV_OK;
         }},
        {"noise_responder_msg1",
         [&] {
             States st;
             up_to(st, 1);
             return zv_noise_responder_msg1(sec, responder_seed, m1.data(), m2.data(), &st.r) !=
                    ZV_OK;
         }},
        {"noise_initiator_msg2",
         [&] {
             States st;
             up_to(st, 2);
             return zv_noise_initiator_msg2(&st.i1, m2.data(), &st.i2) != ZV_OK;
         }},
        {"noise_initiator_msg3",
         [&] {
             States st;
             up_to(st, 3);
             return zv_noise_initiator_msg3(&st.i2, m3.data(), k1, k2, h) != ZV_OK;
         }},
        {"noise_responder_msg3",
         [&] {
             States st;
             up_to(st, 4);
             return zv_noise_responder_msg3(&st.r, m3.data(), k1, k2, h) != ZV_OK;
         }},
        {"deeplink_kind", [&] { return zv_deeplink_kind(link.c_str()) != ZV_DEEPLINK_BOOTSTRAP; }},
        {"deeplink_bootstrap_endpoint",
         [&] {
             return zv_deeplink_bootstrap_endpoint(link.c_str(), 1, endpoint, sizeof endpoint) == 0;
         }},
        {"wake_register",
         [&] {
             WakeRegistry* registry;
             {
                 Granted g;
                 registry = zv_wake_registry_new();
             }
             const bool failed = zv_wake_register(registry, wake_key, wake_id) != 1;
             Granted g;
             zv_wake_registry_free(registry);
             return failed;
         }},
        {"wake_handle_of",
         [&] {
             WakeRegistry* registry;
             {
                 Granted g;
                 registry = zv_wake_registry_new();
                 zv_wake_register(registry, wake_key, wake_id);
             }
             const bool failed = zv_wake_handle_of(registry, wake_key, wake_id) != 1;
             Granted g;
             zv_wake_registry_free(registry);
             return failed;
         }},
    };
    for (const auto& c : cases) refuse_each_allocation(c);
}

}  // namespace
