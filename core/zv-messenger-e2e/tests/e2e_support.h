#pragma once

// Parties, keys and call wrappers shared by the session tests.

#include <gtest/gtest.h>
#include <zavrona/e2e.h>
#include <zavrona/pq.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common/crypto.h"
#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-messenger-e2e/constants.h"
#include "core/zv-messenger-e2e/handshake.h"

namespace zv::e2e::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes seed_of(std::size_t n, std::uint8_t tag) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(tag * 31 + i);
    return s;
}

struct IdentityKeys {
    Bytes seed, pub = Bytes(kMldsaPublicLen), priv = Bytes(4032);
    Digest account{};
};

inline IdentityKeys make_identity(std::uint8_t tag) {
    IdentityKeys k;
    k.seed = seed_of(kMldsaSeedLen, tag);
    EXPECT_EQ(zv_mldsa_keypair_from_seed(k.seed.data(), k.pub.data(), k.priv.data()), 0);
    k.account = account_id(IdentityPublic(k.pub.data(), kMldsaPublicLen));
    return k;
}

struct KemKeys {
    Bytes pub = Bytes(kMlkemPublicLen), priv = Bytes(kMlkemPrivateLen);
};

inline KemKeys make_kem(std::uint8_t tag) {
    KemKeys k;
    const Bytes seed = seed_of(kMlkemSeedLen, tag);
    EXPECT_EQ(zv_mlkem_keypair_from_seed(seed.data(), k.pub.data(), k.priv.data()), 0);
    return k;
}

struct Responder {
    IdentityKeys id;
    KemKeys identity_kem, signed_prekey, one_time;
    std::uint32_t signed_prekey_id = 0x01020304, one_time_id = 0xA0B0C0D0;
};

// Key generation is the slow part; every test shares one cast.
struct Cast {
    IdentityKeys alice = make_identity(1);
    Responder bob{make_identity(2), make_kem(3), make_kem(4), make_kem(5)};
    static const Cast& get() {
        static const Cast* c = new Cast();
        return *c;
    }
};

inline Bytes take(std::uint8_t* p, std::size_t n) {
    Bytes b(p, p + n);
    zv_e2e_free(p, n);
    return b;
}

struct Result {
    int rc = 0;
    Bytes first, second;  // (message, session) for build; (session, payload) for the ratchet
};

// Fails the test when a failing call touched its out-parameters.
inline void expect_untouched(int rc, std::uint8_t* a, std::size_t a_len, std::uint8_t* b = nullptr,
                             std::size_t b_len = 0) {
    if (rc == ZV_OK) return;
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(a_len, 0u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(b_len, 0u);
}

inline Result build(const IdentityKeys& a, const Responder& b, bool one_time, std::uint64_t now,
                    std::uint8_t seed_tag = 9) {
    const Bytes eph = seed_of(kMlkemSeedLen, seed_tag);
    std::uint8_t *m = nullptr, *s = nullptr;
    std::size_t ml = 0, sl = 0;
    Result r;
    r.rc = zv_e2e_build_handshake(
        a.pub.data(), a.seed.data(), b.id.pub.data(), b.identity_kem.pub.data(),
        b.signed_prekey.pub.data(), b.signed_prekey_id, one_time ? 1 : 0, b.one_time_id,
        one_time ? b.one_time.pub.data() : nullptr, eph.data(), now, &m, &ml, &s, &sl);
    expect_untouched(r.rc, m, ml, s, sl);
    if (r.rc == ZV_OK) {
        r.first = take(m, ml);
        r.second = take(s, sl);
    }
    return r;
}

inline Result process(const Responder& b, const Bytes& message, std::uint64_t now,
                      std::uint64_t skew, bool give_one_time = true) {
    std::uint8_t* s = nullptr;
    std::size_t sl = 0;
    Result r;
    r.rc = zv_e2e_process_handshake(
        message.data(), message.size(), b.id.account.data(), b.identity_kem.pub.data(),
        b.identity_kem.priv.data(), b.signed_prekey.pub.data(), b.signed_prekey.priv.data(),
        give_one_time ? 1 : 0, b.one_time.pub.data(), b.one_time.priv.data(), now, skew, &s, &sl);
    expect_untouched(r.rc, s, sl);
    if (r.rc == ZV_OK) r.first = take(s, sl);
    return r;
}

inline Result encrypt(const Bytes& state, const Bytes& plaintext, const Bytes& ratchet_seed) {
    std::uint8_t *s = nullptr, *m = nullptr;
    std::size_t sl = 0, ml = 0;
    Result r;
    r.rc =
        zv_e2e_encrypt(state.data(), state.size(), plaintext.empty() ? nullptr : plaintext.data(),
                       plaintext.size(), ratchet_seed.data(), &s, &sl, &m, &ml);
    expect_untouched(r.rc, s, sl, m, ml);
    if (r.rc == ZV_OK) {
        r.first = take(s, sl);
        r.second = take(m, ml);
    }
    return r;
}

inline Result decrypt(const Bytes& state, const Bytes& message) {
    std::uint8_t *s = nullptr, *p = nullptr;
    std::size_t sl = 0, pl = 0;
    Result r;
    r.rc = zv_e2e_decrypt(state.data(), state.size(), message.data(), message.size(), &s, &sl, &p,
                          &pl);
    expect_untouched(r.rc, s, sl, p, pl);
    if (r.rc == ZV_OK) {
        r.first = take(s, sl);
        r.second = take(p, pl);
    }
    return r;
}

// A session just opened: the initiator's record, the responder's, the message.
struct Session {
    Bytes alice, bob, handshake;
};

inline Session open_session(bool one_time = false) {
    const Cast& c = Cast::get();
    Result h = build(c.alice, c.bob, one_time, 1000);
    EXPECT_EQ(h.rc, ZV_OK);
    Result p = process(c.bob, h.first, 1000, 0);
    EXPECT_EQ(p.rc, ZV_OK);
    return {h.second, p.first, h.first};
}

inline std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fields of a ratchet message.
inline bool kem_flag(const Bytes& m) {
    return m.at(kMlkemPublicLen) == 1;
}
inline std::size_t header_len(const Bytes& m) {
    return kem_flag(m) ? kRatchetHeaderKem : kRatchetHeaderNoKem;
}
inline std::uint32_t msg_pn(const Bytes& m) {
    return u32_at(m, header_len(m));
}
inline std::uint32_t msg_num(const Bytes& m) {
    return u32_at(m, header_len(m) + 4);
}
inline std::uint32_t msg_clen(const Bytes& m) {
    return u32_at(m, header_len(m) + 8);
}

}  // namespace zv::e2e::test
