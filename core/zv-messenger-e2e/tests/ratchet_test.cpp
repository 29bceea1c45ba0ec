#include "core/zv-messenger-e2e/ratchet.h"

#include <gtest/gtest.h>

#include <functional>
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

// One side of a session: its current record, replaced after every success.
struct Party {
    Bytes record;
    std::uint8_t seed_tag = 100;

    Bytes send(const Bytes& plain) {
        Result r = encrypt(record, plain, seed_of(64, seed_tag++));
        EXPECT_EQ(r.rc, ZV_OK);
        record = r.first;
        return r.second;
    }
    Bytes send(const std::string& s) { return send(bytes_of(s)); }
    // Returns the code; on success checks the plaintext and keeps the record.
    int receive(const Bytes& message, const Bytes* expected = nullptr) {
        Result r = decrypt(record, message);
        if (r.rc == ZV_OK) {
            record = r.first;
            if (expected) {
                EXPECT_EQ(r.second, *expected);
            }
        }
        return r.rc;
    }
    SessionState state() const { return std::move(*session_read(record).state); }
};

std::pair<Party, Party> pair_up() {
    const Session s = open_session();
    return {Party{s.alice, 100}, Party{s.bob, 200}};
}

Bytes secret_bytes(const Secret<32>& s) {
    return Bytes(s.data(), s.data() + 32);
}

// Opens a message by hand from a chain key, with the labels written out here.
std::optional<Bytes> open_by_hand(const Bytes& chain_key, const SessionState& receiver,
                                  const Bytes& m) {
    const Secret<32> seed = hmac_sha256(ByteView(chain_key), Bytes{0x01});
    const auto okm = *hkdf_sha256(ByteView(), seed.span(), bytes_of("zv-ratchet-msg"), 44);
    const std::size_t h = header_len(m);
    const Bytes ad =
        cat({receiver.session_id, le32(msg_pn(m)), le32(msg_num(m)), ByteView(m).first(1184)});
    auto plain = aead_open(Key32(okm.data(), 32), Nonce12(okm.data() + 32, 12),
                           ByteView(m).subspan(h + 12), ad);
    if (!plain) return std::nullopt;
    return Bytes(plain->data(), plain->data() + plain->size());
}

TEST(Ratchet, FirstMessagesMatchAnIndependentDerivation) {
    auto [alice, bob] = pair_up();
    const SessionState a0 = alice.state();
    const Bytes m = alice.send("hello");
    ASSERT_EQ(m.size(), 1185u + 12 + 272);
    EXPECT_FALSE(kem_flag(m));
    EXPECT_TRUE(std::equal(a0.own_ratchet_public.begin(), a0.own_ratchet_public.end(), m.begin()));
    EXPECT_EQ(msg_pn(m), 0u);
    EXPECT_EQ(msg_num(m), 0u);
    EXPECT_EQ(msg_clen(m), 272u);
    const auto padded = open_by_hand(secret_bytes(*a0.sending_chain_key), bob.state(), m);
    ASSERT_TRUE(padded);
    Bytes expected = cat({bytes_of("hello"), Bytes{0x80}});
    expected.resize(256, 0);
    EXPECT_EQ(*padded, expected);
    ASSERT_EQ(bob.receive(m), ZV_OK);

    // The reply makes a KEM step to the initiator's ephemeral key.
    const SessionState b1 = bob.state();
    const Bytes reply = bob.send("hi");
    ASSERT_TRUE(kem_flag(reply));
    std::uint8_t shared[32];
    ASSERT_EQ(zv_mlkem_decaps(a0.own_ratchet_private.data(), reply.data() + 1185, shared), 0);
    const auto rk = *hkdf_sha256(secret_bytes(b1.root_key), ByteView(shared, 32),
                                 bytes_of("zv-ratchet-rk"), 64);
    const SessionState b2 = bob.state();
    EXPECT_TRUE(std::equal(rk.data(), rk.data() + 32, b2.root_key.data()));
    EXPECT_EQ(msg_pn(reply), 0u);
    ASSERT_TRUE(open_by_hand(Bytes(rk.data() + 32, rk.data() + 64), b2, reply));
    EXPECT_EQ(alice.receive(reply), ZV_OK);
}

TEST(Ratchet, PaddingLengths) {
    struct Case {
        std::size_t length, clen;
    };
    auto [alice, bob] = pair_up();
    for (const Case c : {Case{0, 272}, Case{1, 272}, Case{255, 272}, Case{256, 288}, Case{257, 288},
                         Case{1000, 1040}, Case{kMaxPlaintext, 1048593}}) {
        const Bytes plain = seed_of(c.length, 3);
        const Bytes m = alice.send(plain);
        EXPECT_EQ(msg_clen(m), c.clen) << c.length;
        EXPECT_EQ(m.size(), 1185 + 12 + c.clen);
        EXPECT_EQ(bob.receive(m, &plain), ZV_OK) << c.length;
    }
    EXPECT_EQ(encrypt(alice.record, Bytes(kMaxPlaintext + 1, 1), seed_of(64, 1)).rc, ZV_ERR_OPEN);
}

TEST(Ratchet, TheResponderStartsWithAKemStepAndTheInitiatorWithout) {
    auto [alice, bob] = pair_up();
    EXPECT_FALSE(kem_flag(alice.send("a")));
    EXPECT_FALSE(kem_flag(alice.send("b")));
    const Bytes b0 = bob.send("c"), b1 = bob.send("d");
    EXPECT_TRUE(kem_flag(b0));
    // Every message of one sending chain carries the same ciphertext.
    EXPECT_TRUE(std::equal(b0.begin() + 1185, b0.begin() + 2273, b1.begin() + 1185));
    EXPECT_EQ(alice.receive(b1), ZV_OK);  // the chain starts from whichever arrives first
    EXPECT_EQ(alice.receive(b0), ZV_OK);
    const Bytes a2 = alice.send("e");
    EXPECT_TRUE(kem_flag(a2));
    EXPECT_EQ(msg_pn(a2), 2u);
    EXPECT_EQ(msg_num(a2), 0u);
}

TEST(Ratchet, ReverseOrderDecryptsFromKeptKeysAndDuplicatesAreReplays) {
    auto [alice, bob] = pair_up();
    std::vector<Bytes> sent, plains;
    for (int i = 0; i < 6; ++i) {
        plains.push_back(bytes_of("m" + std::to_string(i)));
        sent.push_back(alice.send(plains.back()));
    }
    for (int i = 5; i >= 0; --i) EXPECT_EQ(bob.receive(sent[i], &plains[i]), ZV_OK) << i;
    EXPECT_TRUE(bob.state().skipped_keys.empty());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bob.receive(sent[i]), ZV_ERR_REPLAY) << i;
    // Once a newer chain has begun, an old message with no kept key does not open.
    alice.receive(bob.send("x"));
    EXPECT_EQ(bob.receive(alice.send("y")), ZV_OK);
    EXPECT_EQ(bob.receive(sent[0]), ZV_ERR_OPEN);
}

TEST(Ratchet, ClosedChainKeysAreKeptBeforeTheNewChainsOldestFirst) {
    auto [alice, bob] = pair_up();
    const Bytes a0 = alice.send("a0"), a1 = alice.send("a1"), a2 = alice.send("a2");
    ASSERT_EQ(bob.receive(a0), ZV_OK);
    ASSERT_EQ(alice.receive(bob.send("b0")), ZV_OK);
    const Bytes c0 = alice.send("c0"), c1 = alice.send("c1"), c2 = alice.send("c2");
    ASSERT_EQ(bob.receive(c2), ZV_OK);
    const SessionState s = bob.state();
    ASSERT_EQ(s.skipped_keys.size(), 4u);
    const Bytes old_key(a0.begin(), a0.begin() + 1184), new_key(c0.begin(), c0.begin() + 1184);
    const std::pair<const Bytes*, std::uint32_t> expected[] = {
        {&old_key, 1}, {&old_key, 2}, {&new_key, 0}, {&new_key, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::equal(expected[i].first->begin(), expected[i].first->end(),
                               s.skipped_keys[i].ratchet_public.begin()))
            << i;
        EXPECT_EQ(s.skipped_keys[i].number, expected[i].second) << i;
    }
    for (const Bytes* m : {&a1, &c0, &a2, &c1}) EXPECT_EQ(bob.receive(*m), ZV_OK);
    EXPECT_TRUE(bob.state().skipped_keys.empty());
}

std::vector<Bytes> send_many(Party& p, std::size_t n) {
    std::vector<Bytes> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(p.send(Bytes{static_cast<std::uint8_t>(i)}));
    return out;
}

TEST(Ratchet, GapLimitsOnEachCounter) {
    auto [alice, bob] = pair_up();
    const std::vector<Bytes> first = send_many(alice, 1002);

    // Current chain: num - receive_count.
    {
        Party b = bob;
        EXPECT_EQ(b.receive(first[1001]), ZV_ERR_OPEN);
        EXPECT_EQ(b.receive(first[1000]), ZV_OK);  // the failure left the record usable
        EXPECT_EQ(b.state().skipped_keys.size(), 1000u);
    }

    // Closed chain: pn - receive_count, when the next chain begins.
    ASSERT_EQ(bob.receive(first[0]), ZV_OK);
    ASSERT_EQ(alice.receive(bob.send("turn")), ZV_OK);
    const std::vector<Bytes> second = send_many(alice, 1002);
    EXPECT_EQ(msg_pn(second[0]), 1002u);
    EXPECT_EQ(Party(bob).receive(second[0]), ZV_ERR_OPEN);  // 1002 - 1 = 1001
    ASSERT_EQ(bob.receive(first[1]), ZV_OK);
    Party b = bob;
    EXPECT_EQ(b.receive(second[0]), ZV_OK);  // 1002 - 2 = 1000

    // New chain: num.
    EXPECT_EQ(Party(bob).receive(second[1001]), ZV_ERR_OPEN);
    EXPECT_EQ(bob.receive(second[1000]), ZV_OK);
    EXPECT_EQ(bob.state().skipped_keys.size(), 2000u);
}

TEST(Ratchet, TheOldestKeptKeyIsEvictedPastTwoThousand) {
    auto [alice, bob] = pair_up();
    const std::vector<Bytes> m = send_many(alice, 2004);
    ASSERT_EQ(bob.receive(m[1000]), ZV_OK);
    ASSERT_EQ(bob.receive(m[2001]), ZV_OK);
    EXPECT_EQ(bob.state().skipped_keys.size(), 2000u);
    ASSERT_EQ(bob.receive(m[2003]), ZV_OK);
    const SessionState s = bob.state();
    ASSERT_EQ(s.skipped_keys.size(), 2000u);
    EXPECT_EQ(s.skipped_keys.front().number, 1u);
    EXPECT_EQ(s.skipped_keys.back().number, 2002u);
    EXPECT_EQ(bob.receive(m[0]), ZV_ERR_REPLAY);  // dropped while its chain is current
    EXPECT_EQ(bob.receive(m[1]), ZV_OK);
    ASSERT_EQ(alice.receive(bob.send("turn")), ZV_OK);
    ASSERT_EQ(bob.receive(alice.send("next chain")), ZV_OK);
    EXPECT_EQ(bob.receive(m[0]), ZV_ERR_OPEN);  // and once a newer chain has begun
    EXPECT_EQ(bob.receive(m[2]), ZV_OK);
}

TEST(Ratchet, MalformedMessagesAreRefused) {
    auto [alice, bob] = pair_up();
    const Bytes m = alice.send("payload");
    ASSERT_EQ(Party(bob).receive(m), ZV_OK);
    Party b2 = bob;
    ASSERT_EQ(b2.receive(m), ZV_OK);
    const Bytes k = b2.send("with kem");  // flag 1, the first of a chain new to alice
    ASSERT_TRUE(kem_flag(k));

    struct Case {
        std::string name;
        std::function<void(Bytes&)> spoil;
        bool kem = false;
    };
    const std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"key only", [](Bytes& b) { b.resize(1184); }},
        {"flag 2", [](Bytes& b) { b[1184] = 2; }},
        {"flag 0, 1196 bytes", [](Bytes& b) { b.resize(1196); }},
        {"flag 1, 2284 bytes", [](Bytes& b) { b.resize(2284); }, true},
        {"flag 1 with no ciphertext room", [](Bytes& b) { b[1184] = 1; }},
        {"num 0xffffffff", [](Bytes& b) { put_u32(b, 1189, 0xffffffff); }},
        {"clen one more", [](Bytes& b) { put_u32(b, 1193, msg_clen(b) + 1); }},
        {"clen one less", [](Bytes& b) { put_u32(b, 1193, msg_clen(b) - 1); }},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"clen over the bound",
         [](Bytes& b) {
             b.resize(1197 + 1048594, 0);
             put_u32(b, 1193, 1048594);
         }},
        {"clen below a tag",
         [](Bytes& b) {
             b.resize(1197 + 15);
             put_u32(b, 1193, 15);
         }},
        {"new sender key, no ciphertext", [](Bytes& b) { b[5] ^= 1; }},
        {"pn changed", [](Bytes& b) { b[1185] ^= 1; }},
        {"num changed", [](Bytes& b) { b[1189] ^= 1; }},
        {"body changed", [](Bytes& b) { b[1197] ^= 1; }},
        {"tag changed", [](Bytes& b) { b.back() ^= 1; }},
        {"ciphertext changed", [](Bytes& b) { b[1185 + 500] ^= 1; }, true},
        {"kem flag cleared", [](Bytes& b) { b[1184] = 0; }, true},
    };
    for (const Case& c : cases) {
        Bytes spoiled = c.kem ? k : m;
        c.spoil(spoiled);
        EXPECT_EQ((c.kem ? Party(alice) : Party(bob)).receive(spoiled), ZV_ERR_OPEN) << c.name;
    }
    EXPECT_EQ(Party(alice).receive(k), ZV_OK);

    // A message of another session.
    auto [other_alice, other_bob] = pair_up();
    EXPECT_EQ(Party(bob).receive(other_alice.send("elsewhere")), ZV_ERR_OPEN);
}

TEST(Ratchet, APaddingWithoutItsMarkerIsRefused) {
    auto [alice, bob] = pair_up();
    const SessionState a = alice.state();
    const Secret<32> seed = hmac_sha256(a.sending_chain_key->span(), Bytes{0x01});
    const auto okm = *hkdf_sha256(ByteView(), seed.span(), bytes_of("zv-ratchet-msg"), 44);
    const Bytes header = cat({a.own_ratchet_public, Bytes{0}, le32(0), le32(0), le32(272)});
    const Bytes ad = cat({a.session_id, le32(0), le32(0), a.own_ratchet_public});
    for (std::uint8_t last : {0x00, 0x7f, 0x81}) {
        Bytes padded(256, 0);
        padded[10] = 'x';
        padded[255] = last;
        auto sealed = aead_seal(Key32(okm.data(), 32), Nonce12(okm.data() + 32, 12), padded, ad);
        const Bytes msg = cat({header, sealed.span()});
        EXPECT_EQ(Party(bob).receive(msg), ZV_ERR_OPEN) << int(last);
    }
    Bytes good(256, 0);
    good[0] = 0x80;
    auto sealed = aead_seal(Key32(okm.data(), 32), Nonce12(okm.data() + 32, 12), good, ad);
    Result r = decrypt(bob.record, cat({header, sealed.span()}));
    EXPECT_EQ(r.rc, ZV_OK);
    EXPECT_TRUE(r.second.empty());
}

TEST(Ratchet, RecordsThatCannotSendOrParseAreRefused) {
    auto [alice, bob] = pair_up();
    const Bytes seed = seed_of(64, 1);
    EXPECT_EQ(encrypt(Bytes(10, 0), bytes_of("x"), seed).rc, ZV_ERR_OPEN);
    EXPECT_EQ(decrypt(Bytes(10, 0), alice.send("x")).rc, ZV_ERR_OPEN);
    auto record_of = [](const SessionState& st) {
        const SecureBytes rec = session_write(st);
        return Bytes(rec.data(), rec.data() + rec.size());
    };
    SessionState s = bob.state();
    s.ratchet_due = false;  // no sending chain yet
    EXPECT_EQ(encrypt(record_of(s), bytes_of("x"), seed).rc, ZV_ERR_OPEN);
    s.ratchet_due = true;
    s.remote_ratchet_public.reset();
    EXPECT_EQ(encrypt(record_of(s), bytes_of("x"), seed).rc, ZV_ERR_OPEN);
    SessionState a = alice.state();
    a.send_count = kInvalidMessageNumber;  // the chain has run out
    EXPECT_EQ(encrypt(record_of(a), bytes_of("x"), seed).rc, ZV_ERR_OPEN);
    a.send_count = kInvalidMessageNumber - 1;
    EXPECT_EQ(encrypt(record_of(a), bytes_of("x"), seed).rc, ZV_OK);
}

TEST(Ratchet, ANullPlaintextOfNoBytesIsTheEmptyMessage) {
    auto [alice, bob] = pair_up();
    const Bytes seed = seed_of(64, 1);
    std::uint8_t *s = nullptr, *m = nullptr;
    std::size_t sl = 0, ml = 0;
    const Bytes& r = alice.record;
    // A null plaintext of length 0 is the empty message.
    ASSERT_EQ(zv_e2e_encrypt(r.data(), r.size(), nullptr, 0, seed.data(), &s, &sl, &m, &ml), ZV_OK);
    const Bytes msg = take(m, ml);
    zv_e2e_free(s, sl);
    Result d = decrypt(bob.record, msg);
    EXPECT_EQ(d.rc, ZV_OK);
    EXPECT_TRUE(d.second.empty());
}

}  // namespace
}  // namespace zv::e2e::test
