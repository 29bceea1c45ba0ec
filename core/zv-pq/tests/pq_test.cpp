#include "core/zv-pq/pq.h"

#include <gtest/gtest.h>
#include <zavrona/pq.h>

#include <array>
#include <vector>

#include "core/zv-pq/openssl_layer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DsaKeys {
    Bytes pk = Bytes(ZV_MLDSA65_PUBLIC_KEY_LEN), sk = Bytes(ZV_MLDSA65_SECRET_KEY_LEN);
};
struct KemKeys {
    Bytes pk = Bytes(ZV_MLKEM768_PUBLIC_KEY_LEN), sk = Bytes(ZV_MLKEM768_SECRET_KEY_LEN);
};

DsaKeys dsa_keys(std::uint8_t fill) {
    DsaKeys k;
    const Bytes seed(ZV_MLDSA65_SEED_LEN, fill);
    EXPECT_EQ(zv_mldsa_keypair_from_seed(seed.data(), k.pk.data(), k.sk.data()), ZV_OK);
    return k;
}

KemKeys kem_keys(std::uint8_t fill) {
    KemKeys k;
    const Bytes seed(ZV_MLKEM768_SEED_LEN, fill);
    EXPECT_EQ(zv_mlkem_keypair_from_seed(seed.data(), k.pk.data(), k.sk.data()), ZV_OK);
    return k;
}

Bytes sign(const DsaKeys& k, const Bytes& msg) {
    Bytes sig(ZV_MLDSA65_SIGNATURE_LEN);
    EXPECT_EQ(zv_sign(k.sk.data(), msg.data(), msg.size(), sig.data()), ZV_OK);
    return sig;
}

TEST(Pq, SelfTestPasses) {
    EXPECT_EQ(zv_self_test(), ZV_PQ_OK);
}

TEST(Pq, KeysAndSignaturesAreDeterministic) {
    const DsaKeys a = dsa_keys(7), b = dsa_keys(7), other = dsa_keys(8);
    EXPECT_EQ(a.pk, b.pk);
    EXPECT_EQ(a.sk, b.sk);
    EXPECT_NE(a.pk, other.pk);
    const Bytes msg = {1, 2, 3};
    EXPECT_EQ(sign(a, msg), sign(a, msg));
    EXPECT_EQ(kem_keys(9).sk, kem_keys(9).sk);
    EXPECT_NE(kem_keys(9).pk, kem_keys(10).pk);
}

TEST(Pq, EmptyMessagesAndContexts) {
    const DsaKeys k = dsa_keys(1);
    const std::uint8_t dummy = 0x55;
    Bytes null_sig(ZV_MLDSA65_SIGNATURE_LEN), ptr_sig(ZV_MLDSA65_SIGNATURE_LEN),
        ctx_sig(ZV_MLDSA65_SIGNATURE_LEN);
    ASSERT_EQ(zv_sign(k.sk.data(), nullptr, 0, null_sig.data()), ZV_OK);
    ASSERT_EQ(zv_sign_mldsa(k.sk.data(), &dummy, 0, ptr_sig.data()), ZV_PQ_OK);
    EXPECT_EQ(null_sig, ptr_sig);
    // An empty context is the default context.
    ASSERT_EQ(zv_sign_mldsa_ctx(k.sk.data(), nullptr, 0, nullptr, 0, ctx_sig.data()), ZV_PQ_OK);
    EXPECT_EQ(ctx_sig, null_sig);
    EXPECT_EQ(zv_verify(k.pk.data(), nullptr, 0, null_sig.data()), ZV_OK);
}

TEST(Pq, ContextLengthLimitAndSeparation) {
    const DsaKeys k = dsa_keys(2);
    const Bytes msg = {9, 9, 9};
    const Bytes ctx255(255, 0x43), ctx256(256, 0x43);
    Bytes sig(ZV_MLDSA65_SIGNATURE_LEN, 0xEE);
    EXPECT_EQ(zv_sign_mldsa_ctx(k.sk.data(), msg.data(), msg.size(), ctx256.data(), ctx256.size(),
                                sig.data()),
              ZV_PQ_INVALID_INPUT);
    EXPECT_EQ(sig, Bytes(ZV_MLDSA65_SIGNATURE_LEN, 0xEE));
    ASSERT_EQ(zv_sign_mldsa_ctx(k.sk.data(), msg.data(), msg.size(), ctx255.data(), ctx255.size(),
                                sig.data()),
              ZV_PQ_OK);
    // A signature under a context does not verify under the empty one.
    EXPECT_EQ(zv_verify_mldsa(k.pk.data(), msg.data(), msg.size(), sig.data()),
              ZV_PQ_BAD_SIGNATURE);
    EXPECT_NE(sig, sign(k, msg));
}

TEST(Pq, AlteredSignatureMessageOrKeyFailsVerification) {
    const DsaKeys k = dsa_keys(3), other = dsa_keys(4);
    const Bytes msg = {'h', 'i'};
    const Bytes sig = sign(k, msg);
    EXPECT_EQ(zv_verify(k.pk.data(), msg.data(), msg.size(), sig.data()), ZV_OK);
    for (std::size_t at : {std::size_t{0}, std::size_t{1000}, sig.size() - 1}) {
        Bytes bad = sig;
        bad[at] ^= 0x01;
        EXPECT_EQ(zv_verify(k.pk.data(), msg.data(), msg.size(), bad.data()), ZV_ERR_VERIFY) << at;
        EXPECT_EQ(zv_verify_mldsa(k.pk.data(), msg.data(), msg.size(), bad.data()),
                  ZV_PQ_BAD_SIGNATURE)
            << at;
    }
    const Bytes other_msg = {'h', 'o'};
    EXPECT_EQ(zv_verify(k.pk.data(), other_msg.data(), other_msg.size(), sig.data()),
              ZV_ERR_VERIFY);
    EXPECT_EQ(zv_verify(other.pk.data(), msg.data(), msg.size(), sig.data()), ZV_ERR_VERIFY);
}

TEST(Pq, EncapsulationRoundTripAndImplicitRejection) {
    const KemKeys k = kem_keys(5), other = kem_keys(6);
    Bytes ct(ZV_MLKEM768_CIPHERTEXT_LEN), ss(32), back(32), wrong(32);
    ASSERT_EQ(zv_mlkem_encaps(k.pk.data(), ct.data(), ss.data()), ZV_OK);
    ASSERT_EQ(zv_mlkem_decaps(k.sk.data(), ct.data(), back.data()), ZV_OK);
    EXPECT_EQ(back, ss);
    // A ciphertext for another key still decapsulates, to an unrelated secret.
    ASSERT_EQ(zv_mlkem_decaps(other.sk.data(), ct.data(), wrong.data()), ZV_OK);
    EXPECT_NE(wrong, ss);
    Bytes ct2(ct.size()), ss2(32);
    ASSERT_EQ(zv_mlkem_encaps(k.pk.data(), ct2.data(), ss2.data()), ZV_OK);
    EXPECT_NE(ct2, ct);  // encapsulation is randomised

    // The thin layer agrees with the core functions.
    Bytes thin(32);
    ASSERT_EQ(zv_mlkem_decapsulate(k.sk.data(), ct.data(), thin.data()), ZV_PQ_OK);
    EXPECT_EQ(thin, ss);
    ASSERT_EQ(zv_mlkem_encapsulate(k.pk.data(), ct2.data(), ss2.data()), ZV_PQ_OK);
    ASSERT_EQ(zv_mlkem_decapsulate(k.sk.data(), ct2.data(), thin.data()), ZV_PQ_OK);
    EXPECT_EQ(thin, ss2);
}

TEST(Pq, RejectedKeysLeaveOutputsUntouched) {
    const KemKeys k = kem_keys(7);
    // Coefficients of 0xFFF are beyond the modulus: not a public key.
    const Bytes bad_pk(ZV_MLKEM768_PUBLIC_KEY_LEN, 0xFF);
    Bytes ct(ZV_MLKEM768_CIPHERTEXT_LEN, 0xEE), ss(32, 0xEE);
    EXPECT_EQ(zv_mlkem_encapsulate(bad_pk.data(), ct.data(), ss.data()), ZV_PQ_BAD_PUBLIC_KEY);
    EXPECT_EQ(zv_mlkem_encaps(bad_pk.data(), ct.data(), ss.data()), ZV_ERR_OPEN);
    EXPECT_EQ(ct, Bytes(ZV_MLKEM768_CIPHERTEXT_LEN, 0xEE));
    EXPECT_EQ(ss, Bytes(32, 0xEE));
    // A private key whose embedded public-key hash does not match.
    Bytes bad_sk = k.sk;
    bad_sk[ZV_MLKEM768_SECRET_KEY_LEN - 40] ^= 1;
    const Bytes good_ct(ZV_MLKEM768_CIPHERTEXT_LEN, 1);
    EXPECT_EQ(zv_mlkem_decapsulate(bad_sk.data(), good_ct.data(), ss.data()), ZV_PQ_BAD_SECRET_KEY);
    EXPECT_EQ(zv_mlkem_decaps(bad_sk.data(), good_ct.data(), ss.data()), ZV_ERR_OPEN);
    EXPECT_EQ(ss, Bytes(32, 0xEE));
    // Signing keys whose coefficients are out of range, or whose embedded
    // public-key hash (bytes 64 to 127) does not match, are refused.
    const DsaKeys dsa = dsa_keys(7);
    Bytes bad_tr = dsa.sk;
    bad_tr[100] ^= 1;
    const Bytes msg = {1};
    for (const Bytes& bad : {Bytes(ZV_MLDSA65_SECRET_KEY_LEN, 0xFF), bad_tr}) {
        Bytes sig(ZV_MLDSA65_SIGNATURE_LEN, 0xEE);
        EXPECT_EQ(zv_sign_mldsa(bad.data(), msg.data(), msg.size(), sig.data()),
                  ZV_PQ_BAD_SECRET_KEY);
        EXPECT_EQ(zv_sign_mldsa_ctx(bad.data(), msg.data(), msg.size(), nullptr, 0, sig.data()),
                  ZV_PQ_BAD_SECRET_KEY);
        EXPECT_EQ(zv_sign(bad.data(), msg.data(), msg.size(), sig.data()), ZV_ERR_SIGN);
        EXPECT_EQ(sig, Bytes(ZV_MLDSA65_SIGNATURE_LEN, 0xEE));
    }
    const Bytes bad_dsa_pk(ZV_MLDSA65_PUBLIC_KEY_LEN, 0xFF);
    const Bytes sig(ZV_MLDSA65_SIGNATURE_LEN, 0);
    const int rc = zv_verify_mldsa(bad_dsa_pk.data(), nullptr, 0, sig.data());
    EXPECT_TRUE(rc == ZV_PQ_BAD_PUBLIC_KEY || rc == ZV_PQ_BAD_SIGNATURE) << rc;
}

TEST(Pq, SecureWrappersKeepKeysLockedAndAgree) {
    const std::array<std::uint8_t, 32> dsa_seed{1};
    auto dsa = zv::mldsa_keypair_secure(dsa_seed);
    ASSERT_TRUE(dsa);
    EXPECT_EQ(dsa.code, 0);
    EXPECT_EQ(dsa.value->secret_key.size(), zv::kMldsaSecretKeyLen);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dsa.value->secret_key.data()) % 4096, 0u);

    const Bytes msg = {4, 5, 6};
    auto sig = zv::mldsa_sign_with_seed(dsa_seed, msg);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), zv::kMldsaSignatureLen);
    EXPECT_EQ(zv_verify_mldsa(dsa.value->public_key.data(), msg.data(), msg.size(), sig->data()),
              ZV_PQ_OK);
    zv::drop_locked_signing_key(std::move(dsa.value->secret_key));
    EXPECT_EQ(dsa.value->secret_key.data(), nullptr);

    const std::array<std::uint8_t, 64> kem_seed{2};
    auto kem = zv::mlkem_keypair_secure(kem_seed);
    ASSERT_TRUE(kem);
    auto enc = zv::mlkem_encaps_secure(kem.value->public_key);
    ASSERT_TRUE(enc);
    auto dec = zv::mlkem_decaps_secure(zv::mlkem_secret_key_view(kem.value->secret_key),
                                       enc.value->ciphertext);
    ASSERT_TRUE(dec);
    EXPECT_EQ(
        Bytes(dec.value->span().begin(), dec.value->span().end()),
        Bytes(enc.value->shared_secret.span().begin(), enc.value->shared_secret.span().end()));

    // A key imported once decapsulates as the bytes do, the implicit rejection
    // of a foreign ciphertext included; an empty one refuses.
    zv::pq::MlkemDecapsKey imported;
    EXPECT_EQ(zv::mlkem_decaps_secure(imported, enc.value->ciphertext).code, ZV_PQ_BAD_SECRET_KEY);
    ASSERT_EQ(imported.import(zv::mlkem_secret_key_view(kem.value->secret_key)), zv::pq::kOk);
    auto foreign = enc.value->ciphertext;
    foreign[7] ^= 1;
    for (const auto& ct : {enc.value->ciphertext, foreign}) {
        auto once = zv::mlkem_decaps_secure(imported, ct);
        auto fresh = zv::mlkem_decaps_secure(zv::mlkem_secret_key_view(kem.value->secret_key), ct);
        ASSERT_TRUE(once && fresh);
        EXPECT_EQ(Bytes(once.value->span().begin(), once.value->span().end()),
                  Bytes(fresh.value->span().begin(), fresh.value->span().end()));
    }

    const std::array<std::uint8_t, zv::kMlkemPublicKeyLen> bad_pk = [] {
        std::array<std::uint8_t, zv::kMlkemPublicKeyLen> a;
        a.fill(0xFF);
        return a;
    }();
    auto refused = zv::mlkem_encaps_secure(bad_pk);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.code, ZV_PQ_BAD_PUBLIC_KEY);
    EXPECT_EQ(refused.error(), zv::PqShimError::InvalidPublicKey);
}

TEST(Pq, CodesMapToErrorKinds) {
    using E = zv::PqShimError;
    const std::pair<int, E> table[] = {
        {1, E::InvalidInput},
        {2, E::OpensslInit},
        {3, E::KeygenFailed},
        {4, E::SignFailed},
        {5, E::Other},
        {6, E::Other},
        {7, E::ParamQueryFailed},
        {8, E::ParamSizeMismatch},
        {9, E::ParamFetchFailed},
        {10, E::InvalidSecretKey},
        {11, E::InvalidPublicKey},
        {12, E::SignLengthMismatch},
        {13, E::Other},
        {99, E::Other},
    };
    for (const auto& [code, kind] : table) EXPECT_EQ(zv::pq_error_from_code(code), kind) << code;
}

TEST(Pq, ZeroizeClearsASecret) {
    std::array<std::uint8_t, 32> s;
    s.fill(0x77);
    zv::zeroize_32(s);
    EXPECT_EQ(s, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
