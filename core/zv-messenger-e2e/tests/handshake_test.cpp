#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/zv-messenger-e2e/session_record.h"
#include "e2e_support.h"
#include "tests/support/bytes.h"
#include "tests/support/hex.h"

namespace zv::e2e::test {
namespace {

using zv::test::bytes_of;
using zv::test::cat;
using zv::test::le32;
using zv::test::le64;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + at, b.begin() + at + n);
}

SessionState read_state(const Bytes& rec) {
    auto r = session_read(rec);
    EXPECT_TRUE(r);
    return std::move(*r.state);
}

Bytes secret_bytes(const Secret<32>& s) {
    return Bytes(s.data(), s.data() + 32);
}

// Rebuilds the transcript, signature, keys and tag from the message alone,
// with the labels written out here, and checks both records against them.
void check_against_independent_derivation(bool one_time) {
    const Cast& c = Cast::get();
    const Result h = build(c.alice, c.bob, one_time, 0x0102030405060708ull);
    ASSERT_EQ(h.rc, ZV_OK);
    const Bytes& m = h.first;
    ASSERT_EQ(m.size(), one_time ? 9759u : 8667u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(slice(m, 1, 1952), c.alice.pub);
    const Bytes eph = slice(m, 1953, 1184);
    EXPECT_EQ(slice(m, 3137, 8), le64(0x0102030405060708ull));
    EXPECT_EQ(u32_at(m, 3145), c.bob.signed_prekey_id);
    EXPECT_EQ(m[3149], one_time ? 1 : 0);
    std::size_t at = 3150;
    if (one_time) {
        EXPECT_EQ(u32_at(m, at), c.bob.one_time_id);
        at += 4;
    }
    const Bytes ct1 = slice(m, at, 1088), ct2 = slice(m, at + 1088, 1088);
    at += 2 * 1088;
    Bytes ct3_bytes;
    if (one_time) {
        ct3_bytes = slice(m, at, 1088);
        at += 1088;
    }
    const Bytes& ct3 = ct3_bytes;
    const Bytes sig = slice(m, at, 3309), tag = slice(m, at + 3309, 32);

    const Bytes zero = {0};
    Bytes t =
        cat({bytes_of("zv-pqxdh-v1"), zero, c.alice.account, c.bob.id.account,
             le64(0x0102030405060708ull), eph, c.bob.identity_kem.pub, c.bob.signed_prekey.pub,
             le32(c.bob.signed_prekey_id), Bytes{static_cast<std::uint8_t>(one_time)}});
    if (one_time) t = cat({t, c.bob.one_time.pub, le32(c.bob.one_time_id)});
    t = cat({t, ct1, ct2, ct3});
    ASSERT_EQ(t.size(), one_time ? 8093u : 5817u);
    const Digest hash = sha256(t);
    const Bytes signed_text = cat({bytes_of("zv-pqxdh-sig"), zero, hash});
    EXPECT_EQ(zv_verify(c.alice.pub.data(), signed_text.data(), signed_text.size(), sig.data()), 0);

    Bytes ikm;
    for (auto [priv, ct] :
         {std::pair{&c.bob.identity_kem.priv, &ct1}, std::pair{&c.bob.signed_prekey.priv, &ct2},
          std::pair{&c.bob.one_time.priv, &ct3}}) {
        if (ct->empty()) continue;
        std::uint8_t s[32];
        ASSERT_EQ(zv_mlkem_decaps(priv->data(), ct->data(), s), 0);
        ikm = cat({ikm, ByteView(s, 32)});
    }
    const auto keys =
        *hkdf_sha256(ByteView(), ikm, cat({bytes_of("zv-pqxdh-root"), zero, hash}), 96);
    const Bytes k0(keys.data(), keys.data() + 32), k1(keys.data() + 32, keys.data() + 64),
        k2(keys.data() + 64, keys.data() + 96);
    const Secret<32> expected_tag =
        hmac_sha256(ByteView(k2), cat({bytes_of("zv-pqxdh-confirm"), zero, hash}));
    EXPECT_EQ(tag, secret_bytes(expected_tag));

    const SessionState a = read_state(h.second);
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), a.session_id.begin()));
    EXPECT_EQ(secret_bytes(a.root_key), k0);
    ASSERT_TRUE(a.sending_chain_key);
    EXPECT_EQ(secret_bytes(*a.sending_chain_key), k1);
    EXPECT_FALSE(a.receiving_chain_key);
    EXPECT_FALSE(a.pending_kem_ciphertext);
    EXPECT_EQ(Bytes(a.own_ratchet_public.begin(), a.own_ratchet_public.end()), eph);
    EXPECT_EQ(Bytes(a.remote_ratchet_public->begin(), a.remote_ratchet_public->end()),
              c.bob.signed_prekey.pub);
    EXPECT_FALSE(a.ratchet_due);
    EXPECT_EQ(a.send_count + a.receive_count + a.previous_send_count, 0u);
    EXPECT_TRUE(a.skipped_keys.empty());

    const Result p = process(c.bob, m, 0x0102030405060708ull, 0);
    ASSERT_EQ(p.rc, ZV_OK);
    const SessionState b = read_state(p.first);
    EXPECT_EQ(b.session_id, a.session_id);
    EXPECT_EQ(secret_bytes(b.root_key), k0);
    ASSERT_TRUE(b.receiving_chain_key);
    EXPECT_EQ(secret_bytes(*b.receiving_chain_key), k1);
    EXPECT_FALSE(b.sending_chain_key);
    EXPECT_EQ(Bytes(b.own_ratchet_public.begin(), b.own_ratchet_public.end()),
              c.bob.signed_prekey.pub);
    EXPECT_TRUE(std::equal(c.bob.signed_prekey.priv.begin(), c.bob.signed_prekey.priv.end(),
                           b.own_ratchet_private.data()));
    EXPECT_EQ(Bytes(b.remote_ratchet_public->begin(), b.remote_ratchet_public->end()), eph);
    EXPECT_TRUE(b.ratchet_due);
}

TEST(Handshake, MatchesAnIndependentDerivation) {
    check_against_independent_derivation(false);
}
TEST(Handshake, MatchesAnIndependentDerivationWithAOneTimePrekey) {
    check_against_independent_derivation(true);
}

TEST(Handshake, OnlyTheExactLengthIsAccepted) {
    const Cast& c = Cast::get();
    for (bool one_time : {false, true}) {
        const Bytes m = build(c.alice, c.bob, one_time, 50).first;
        ASSERT_EQ(m.size(), one_time ? 9759u : 8667u);
        EXPECT_EQ(process(c.bob, m, 50, 0).rc, ZV_OK);
        Bytes longer = m;
        longer.push_back(0);
        EXPECT_EQ(process(c.bob, longer, 50, 0).rc, ZV_ERR_OPEN);
        EXPECT_EQ(process(c.bob, slice(m, 0, m.size() - 1), 50, 0).rc, ZV_ERR_OPEN);
        EXPECT_EQ(process(c.bob, slice(m, 0, 3149), 50, 0).rc, ZV_ERR_OPEN);
        EXPECT_EQ(process(c.bob, slice(m, 0, 3150), 50, 0).rc, ZV_ERR_OPEN);
    }
    EXPECT_EQ(process(c.bob, Bytes{1}, 50, 0).rc, ZV_ERR_OPEN);
}

TEST(Handshake, TimeSkewIsUnsignedAndNeverWraps) {
    const Cast& c = Cast::get();
    struct Case {
        std::uint64_t time, now, skew;
        bool accepted;
    };
    const Case cases[] = {
        {1000, 1060, 60, true},
        {1000, 940, 60, true},
        {1000, 1061, 60, false},
        {1000, 939, 60, false},
        {0, 0, 0, true},
        {0, 5, 5, true},
        {0, 5, 4, false},
        {5, 0, 5, true},
        {5, 0, 4, false},
        {kMax, kMax - 10, 10, true},
        {kMax, kMax - 10, 9, false},
        {kMax - 10, kMax, 10, true},
        {kMax, 0, kMax, true},
        {kMax, 0, kMax - 1, false},
        {0, kMax, kMax - 1, false},
        {0, kMax, 1, false},
        {kMax, 0, 1, false},
        {kMax, kMax, 0, true},
    };
    for (const Case& k : cases) {
        const Bytes m = build(c.alice, c.bob, false, k.time).first;
        EXPECT_EQ(process(c.bob, m, k.now, k.skew).rc, k.accepted ? ZV_OK : ZV_ERR_OPEN)
            << "time " << k.time << " now " << k.now << " skew " << k.skew;
    }
}

TEST(Handshake, OneFlippedByteInAnyFieldIsRefused) {
    const Cast& c = Cast::get();
    struct Field {
        const char* name;
        std::size_t at;
    };
    for (bool one_time : {false, true}) {
        const Bytes m = build(c.alice, c.bob, one_time, 77).first;
        const std::size_t ct = one_time ? 3154 : 3150, sig = one_time ? 6418 : 5326;
        std::vector<Field> fields = {
            {"version", 0},
            {"identity key", 1},
            {"identity key end", 1952},
            {"ephemeral key", 1953},
            {"ephemeral key end", 3136},
            {"time", 3137},
            {"time high byte", 3144},
            {"signed prekey id", 3145},
            {"flag", 3149},
            {"first ciphertext", ct},
            {"second ciphertext", ct + 1088},
            {"signature", sig},
            {"signature end", sig + 3308},
            {"tag", sig + 3309},
            {"tag end", sig + 3340},
        };
        if (one_time) {
            fields.push_back({"one-time id", 3150});
            fields.push_back({"third ciphertext", ct + 2176});
        }
        for (const Field& f : fields) {
            for (std::uint8_t bit : {0x01, 0x80}) {
                Bytes spoiled = m;
                spoiled[f.at] ^= bit;
                EXPECT_EQ(process(c.bob, spoiled, 77, kMax).rc, ZV_ERR_OPEN)
                    << f.name << " one_time " << one_time;
            }
        }
    }
}

TEST(Handshake, FlagAndOneTimePairMustAgree) {
    const Cast& c = Cast::get();
    const Bytes with = build(c.alice, c.bob, true, 9).first;
    EXPECT_EQ(process(c.bob, with, 9, 0, /*give_one_time=*/false).rc, ZV_ERR_OPEN);
    const Bytes without = build(c.alice, c.bob, false, 9).first;
    EXPECT_EQ(process(c.bob, without, 9, 0, /*give_one_time=*/true).rc,
              ZV_OK);  // an unneeded pair is ignored
    Bytes flag2 = without;
    flag2[3149] = 2;
    EXPECT_EQ(process(c.bob, flag2, 9, 0).rc, ZV_ERR_OPEN);
    Bytes version2 = without;
    version2[0] = 2;
    EXPECT_EQ(process(c.bob, version2, 9, 0).rc, ZV_ERR_OPEN);
}

TEST(Handshake, WrongResponderKeysAreRefused) {
    const Cast& c = Cast::get();
    const Bytes m = build(c.alice, c.bob, true, 9).first;
    const KemKeys other = make_kem(60);
    struct Case {
        const char* name;
        std::function<void(Responder&)> change;
    };
    const Case cases[] = {
        {"signed prekey public (signature)", [&](Responder& r) { r.signed_prekey = other; }},
        {"signed prekey private (tag)", [&](Responder& r) { r.signed_prekey.priv = other.priv; }},
        {"identity kem private (tag)", [&](Responder& r) { r.identity_kem.priv = other.priv; }},
        {"one-time private (tag)", [&](Responder& r) { r.one_time.priv = other.priv; }},
        {"one-time public (signature)", [&](Responder& r) { r.one_time.pub = other.pub; }},
        {"own account (signature)", [&](Responder& r) { r.id.account[0] ^= 1; }},
    };
    for (const Case& k : cases) {
        Responder r = c.bob;
        k.change(r);
        EXPECT_EQ(process(r, m, 9, 0).rc, ZV_ERR_OPEN) << k.name;
    }
}

TEST(Handshake, ProcessingTwiceGivesEqualRecords) {
    const Cast& c = Cast::get();
    const Bytes m = build(c.alice, c.bob, true, 9).first;
    const Result a = process(c.bob, m, 9, 0), b = process(c.bob, m, 9, 0);
    ASSERT_EQ(a.rc, ZV_OK);
    EXPECT_EQ(a.first, b.first);
}

TEST(Handshake, ASeedThatDoesNotMatchThePublicKeyIsRefused) {
    const Cast& c = Cast::get();
    IdentityKeys mismatched = c.alice;
    mismatched.seed = c.bob.id.seed;
    EXPECT_EQ(build(mismatched, c.bob, false, 9).rc, ZV_ERR_OPEN);
}

TEST(Handshake, ARejectedPeerKeyIsRefused) {
    const Cast& c = Cast::get();
    Responder r = c.bob;
    r.signed_prekey.pub.assign(kMlkemPublicLen, 0xff);
    EXPECT_EQ(build(c.alice, r, false, 9).rc, ZV_ERR_OPEN);
}

}  // namespace
}  // namespace zv::e2e::test
