#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zavrona/noise.h>
#include <zavrona/pq.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Party {
    std::array<uint8_t, 1184> kem_pk{};
    std::array<uint8_t, 2400> kem_sk{};
    std::array<uint8_t, 32> sign_seed{};
    std::array<uint8_t, 1952> sign_pk{};
    explicit Party(uint8_t tag) {
        std::array<uint8_t, 64> kem_seed;
        kem_seed.fill(tag);
        sign_seed.fill(static_cast<uint8_t>(tag + 1));
        EXPECT_EQ(zv_mlkem_keypair_from_seed(kem_seed.data(), kem_pk.data(), kem_sk.data()), 0);
        std::array<uint8_t, 4032> sk;
        EXPECT_EQ(zv_mldsa_keypair_from_seed(sign_seed.data(), sign_pk.data(), sk.data()), 0);
    }
};

std::array<uint8_t, 32> prefixed_sha256(const std::string& label, const Bytes& data) {
    Bytes all(label.begin(), label.end());
    all.insert(all.end(), data.begin(), data.end());
    std::array<uint8_t, 32> d;
    SHA256(all.data(), all.size(), d.data());
    return d;
}

struct Exchange {
    Bytes m1 = Bytes(ZV_NOISE_MSG1_LEN), m2 = Bytes(ZV_NOISE_MSG2_LEN),
          m3 = Bytes(ZV_NOISE_MSG3_LEN);
    std::array<uint8_t, 32> ii2r{}, ir2i{}, ih{}, ri2r{}, rr2i{}, rh{};
};

class Noise : public ::testing::Test {
  protected:
    Party initiator{1}, responder{10}, stranger{20};
};

TEST_F(Noise, BothSidesAgreeAndTheMessagesFollowTheLayout) {
    Exchange r;
    NoiseInitiatorState1* i1 = nullptr;
    NoiseInitiatorState2* i2 = nullptr;
    NoiseResponderState* rs = nullptr;
    ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                      r.m1.data(), &i1),
              0);
    ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                      r.m1.data(), r.m2.data(), &rs),
              0);
    ASSERT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), 0);
    EXPECT_EQ(i1, nullptr);
    ASSERT_EQ(zv_noise_initiator_msg3(&i2, r.m3.data(), r.ii2r.data(), r.ir2i.data(), r.ih.data()),
              0);
    EXPECT_EQ(i2, nullptr);
    ASSERT_EQ(zv_noise_responder_msg3(&rs, r.m3.data(), r.ri2r.data(), r.rr2i.data(), r.rh.data()),
              0);
    EXPECT_EQ(rs, nullptr);
    EXPECT_EQ(r.ii2r, r.ri2r);
    EXPECT_EQ(r.ir2i, r.rr2i);
    EXPECT_EQ(r.ih, r.rh);
    EXPECT_NE(r.ii2r, r.ir2i);

    // Independently: T, the handshake hash and both signatures over the layout.
    Bytes t(r.m1);
    t.insert(t.end(), r.m2.begin(), r.m2.begin() + 1088);
    ASSERT_EQ(t.size(), 3360u);
    EXPECT_EQ(r.ih, prefixed_sha256("zv-noise-pq-v1-transcript", t));
    EXPECT_TRUE(
        std::equal(responder.sign_pk.begin(), responder.sign_pk.end(), r.m2.begin() + 1088));
    const auto d_r = prefixed_sha256("zv-noise-pq-v1-sig-r", t);
    EXPECT_EQ(zv_verify_mldsa(r.m2.data() + ZV_NOISE_MSG2_RESPONDER_KEY_OFFSET, d_r.data(), 32,
                              r.m2.data() + 3040),
              0);
    Bytes t_i(t);
    t_i.insert(t_i.end(), responder.sign_pk.begin(), responder.sign_pk.end());
    t_i.insert(t_i.end(), initiator.sign_pk.begin(), initiator.sign_pk.end());
    EXPECT_TRUE(std::equal(initiator.sign_pk.begin(), initiator.sign_pk.end(), r.m3.begin()));
    const auto d_i = prefixed_sha256("zv-noise-pq-v1-sig-i", t_i);
    EXPECT_EQ(zv_verify_mldsa(initiator.sign_pk.data(), d_i.data(), 32, r.m3.data() + 1952), 0);
}

TEST_F(Noise, TamperingAndWrongKeys) {
    // A ct1 changed on the way: the responder signs another transcript.
    {
        Exchange r;
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* rs = nullptr;
        ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                          r.m1.data(), &i1),
                  0);
        Bytes m1 = r.m1;
        m1[1184 + 5] ^= 1;
        ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                          m1.data(), r.m2.data(), &rs),
                  0);
        EXPECT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), ZV_ERR_VERIFY);
        EXPECT_EQ(i1, nullptr);  // consumed: nothing left to free
        EXPECT_EQ(i2, nullptr);
        zv_noise_state_free_responder(rs);
    }
    // Another valid signing key in message 3 without re-signing.
    {
        Exchange r;
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* rs = nullptr;
        ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                          r.m1.data(), &i1),
                  0);
        ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                          r.m1.data(), r.m2.data(), &rs),
                  0);
        ASSERT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), 0);
        ASSERT_EQ(
            zv_noise_initiator_msg3(&i2, r.m3.data(), r.ii2r.data(), r.ir2i.data(), r.ih.data()),
            0);
        std::copy(stranger.sign_pk.begin(), stranger.sign_pk.end(), r.m3.begin());
        r.rh.fill(0xee);
        EXPECT_EQ(
            zv_noise_responder_msg3(&rs, r.m3.data(), r.ri2r.data(), r.rr2i.data(), r.rh.data()),
            ZV_ERR_VERIFY);
        EXPECT_EQ(rs, nullptr);
        EXPECT_EQ(r.rh[0], 0xee);  // outputs untouched on failure
    }
    // Message 1 for another responder's key: ML-KEM rejects implicitly, keys differ.
    {
        Exchange r;
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* rs = nullptr;
        ASSERT_EQ(zv_noise_initiator_msg1(stranger.kem_pk.data(), initiator.sign_seed.data(),
                                          r.m1.data(), &i1),
                  0);
        ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                          r.m1.data(), r.m2.data(), &rs),
                  0);
        ASSERT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), 0);
        ASSERT_EQ(
            zv_noise_initiator_msg3(&i2, r.m3.data(), r.ii2r.data(), r.ir2i.data(), r.ih.data()),
            0);
        ASSERT_EQ(
            zv_noise_responder_msg3(&rs, r.m3.data(), r.ri2r.data(), r.rr2i.data(), r.rh.data()),
            0);
        EXPECT_NE(r.ii2r, r.ri2r);
        EXPECT_NE(r.ir2i, r.rr2i);
        EXPECT_EQ(r.ih, r.rh);  // the transcript hash covers no secret
    }
}

TEST_F(Noise, NullArgumentsConsumeNothing) {
    Exchange r;
    NoiseInitiatorState1* i1 = nullptr;
    NoiseInitiatorState2* i2 = nullptr;
    NoiseResponderState* rs = nullptr;
    uint8_t* k = r.ii2r.data();
    EXPECT_EQ(zv_noise_initiator_msg1(nullptr, initiator.sign_seed.data(), r.m1.data(), &i1),
              ZV_ERR_ARG);
    EXPECT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                      r.m1.data(), nullptr),
              ZV_ERR_ARG);
    EXPECT_EQ(
        zv_noise_responder_msg1(responder.kem_sk.data(), nullptr, r.m1.data(), r.m2.data(), &rs),
        ZV_ERR_ARG);
    EXPECT_EQ(zv_noise_initiator_msg2(nullptr, r.m2.data(), &i2), ZV_ERR_ARG);
    EXPECT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), ZV_ERR_ARG);  // null state behind
    EXPECT_EQ(zv_noise_initiator_msg3(&i2, r.m3.data(), k, k, k), ZV_ERR_ARG);
    EXPECT_EQ(zv_noise_responder_msg3(&rs, r.m3.data(), k, k, k), ZV_ERR_ARG);

    ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                      r.m1.data(), &i1),
              0);
    EXPECT_EQ(zv_noise_initiator_msg2(&i1, nullptr, &i2), ZV_ERR_ARG);
    ASSERT_NE(i1, nullptr);  // still the caller's
    ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                      r.m1.data(), r.m2.data(), &rs),
              0);
    ASSERT_EQ(zv_noise_initiator_msg2(&i1, r.m2.data(), &i2), 0);
    EXPECT_EQ(zv_noise_initiator_msg3(&i2, nullptr, k, k, k), ZV_ERR_ARG);
    EXPECT_EQ(zv_noise_responder_msg3(&rs, r.m3.data(), k, nullptr, k), ZV_ERR_ARG);
    ASSERT_NE(i2, nullptr);
    ASSERT_NE(rs, nullptr);
    zv_noise_state_free_initiator2(i2);
    zv_noise_state_free_responder(rs);
    zv_noise_state_free_initiator1(nullptr);
    zv_noise_state_free_initiator2(nullptr);
    zv_noise_state_free_responder(nullptr);
}

// A whole honest handshake, its three messages kept.
struct Handshake {
    Bytes m1 = Bytes(ZV_NOISE_MSG1_LEN), m2 = Bytes(ZV_NOISE_MSG2_LEN),
          m3 = Bytes(ZV_NOISE_MSG3_LEN);
    std::array<uint8_t, 32> k[3]{};
    // Steps 1 and 2 only: the states the rest of the handshake takes.
    static void begin(const Party& initiator, const Party& responder, Bytes& m1, Bytes& m2,
                      NoiseInitiatorState1*& i1, NoiseResponderState*& rs) {
        ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                          m1.data(), &i1),
                  0);
        ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                          m1.data(), m2.data(), &rs),
                  0);
    }
    Handshake(const Party& initiator, const Party& responder) {
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* rs = nullptr;
        begin(initiator, responder, m1, m2, i1, rs);
        EXPECT_EQ(zv_noise_initiator_msg2(&i1, m2.data(), &i2), 0);
        EXPECT_EQ(zv_noise_initiator_msg3(&i2, m3.data(), k[0].data(), k[1].data(), k[2].data()),
                  0);
        EXPECT_EQ(zv_noise_responder_msg3(&rs, m3.data(), k[0].data(), k[1].data(), k[2].data()),
                  0);
    }
};

TEST_F(Noise, MessagesOfAnotherHandshakeOrAReplayFail) {
    const Handshake old(initiator, responder);
    std::array<uint8_t, 32> k[3];
    // A replayed message 1 gets a fresh message 2 (new ct2), so the old
    // message 3 no longer checks: a recorded handshake cannot be played again.
    {
        Bytes m2(ZV_NOISE_MSG2_LEN);
        NoiseResponderState* rs = nullptr;
        ASSERT_EQ(zv_noise_responder_msg1(responder.kem_sk.data(), responder.sign_seed.data(),
                                          old.m1.data(), m2.data(), &rs),
                  0);
        EXPECT_NE(m2, old.m2);
        EXPECT_EQ(
            zv_noise_responder_msg3(&rs, old.m3.data(), k[0].data(), k[1].data(), k[2].data()),
            ZV_ERR_VERIFY);
        EXPECT_EQ(rs, nullptr);
    }
    // A fresh initiator given the old message 2: signed over another transcript.
    {
        Bytes m1(ZV_NOISE_MSG1_LEN);
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        ASSERT_EQ(zv_noise_initiator_msg1(responder.kem_pk.data(), initiator.sign_seed.data(),
                                          m1.data(), &i1),
                  0);
        EXPECT_EQ(zv_noise_initiator_msg2(&i1, old.m2.data(), &i2), ZV_ERR_VERIFY);
        EXPECT_EQ(i1, nullptr);
        EXPECT_EQ(i2, nullptr);
    }
    // A message 3 that belongs to a concurrent handshake of the same two parties.
    {
        Bytes m1(ZV_NOISE_MSG1_LEN), m2(ZV_NOISE_MSG2_LEN);
        NoiseInitiatorState1* i1 = nullptr;
        NoiseResponderState* rs = nullptr;
        Handshake::begin(initiator, responder, m1, m2, i1, rs);
        const Handshake other(initiator, responder);
        EXPECT_EQ(
            zv_noise_responder_msg3(&rs, other.m3.data(), k[0].data(), k[1].data(), k[2].data()),
            ZV_ERR_VERIFY);
        zv_noise_state_free_initiator1(i1);
    }
}

}  // namespace
