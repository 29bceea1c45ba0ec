// Public known-answer vectors: ML-KEM-768 keys from seeds, deterministic
// ML-DSA-65 signatures from seeds, and ML-DSA-65 verification.
#include <gtest/gtest.h>
#include <zavrona/pq.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zv-pq/pq.h"
#include "tests/support/hex.h"
#include "tests/support/wycheproof.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zv::test::hex;
using zv::test::unhex;

const std::uint8_t* ptr(const Bytes& b) {
    return b.empty() ? nullptr : b.data();
}

TEST(PqVectors, MlkemKeysFromSeeds) {
    const auto doc = zv::test::load_vectors("mlkem_768_keygen_seed_test.json");
    int passed = 0, total = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            ++total;
            const Bytes seed = unhex(t["seed"].get<std::string>());
            const std::string ek = t["ek"], dk = t["dk"];
            ASSERT_EQ(t["result"], "valid");
            ASSERT_EQ(seed.size(), std::size_t{ZV_MLKEM768_SEED_LEN});
            Bytes pk(ZV_MLKEM768_PUBLIC_KEY_LEN), sk(ZV_MLKEM768_SECRET_KEY_LEN);
            ASSERT_EQ(zv_keypair_from_seed_mlkem(seed.data(), pk.data(), sk.data()), ZV_PQ_OK);
            EXPECT_EQ(hex(pk), ek) << t["tcId"];
            EXPECT_EQ(hex(sk), dk) << t["tcId"];
            Bytes pk2(pk.size()), sk2(sk.size());
            ASSERT_EQ(zv_mlkem_keypair_from_seed(seed.data(), pk2.data(), sk2.data()), ZV_OK);
            EXPECT_EQ(pk2, pk);
            EXPECT_EQ(sk2, sk);
            auto kp = zv::mlkem_keypair_secure(std::span<const std::uint8_t, 64>(seed.data(), 64));
            ASSERT_TRUE(kp);
            EXPECT_EQ(hex(kp.value->public_key), ek);
            EXPECT_EQ(hex(kp.value->secret_key.span()), dk);
            if (!HasFailure()) ++passed;
        }
    }
    std::printf(
        "ML-KEM-768 key generation: %d of %d valid cases passed, 0 invalid cases in the file\n",
        passed, total);
    EXPECT_EQ(total, 100);
}

TEST(PqVectors, MldsaDeterministicSignaturesFromSeeds) {
    const auto doc = zv::test::load_vectors("mldsa_65_sign_seed_test.json");
    int valid = 0, invalid = 0, internal = 0, randomized = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes seed = unhex(group["privateSeed"].get<std::string>());
        if (seed.size() != ZV_MLDSA65_SEED_LEN) {
            // A seed of another length cannot reach a fixed-size interface.
            for (const auto& t : group["tests"]) {
                EXPECT_EQ(t["result"], "invalid") << t["tcId"];
                ++invalid;
            }
            continue;
        }
        Bytes pk(ZV_MLDSA65_PUBLIC_KEY_LEN), sk(ZV_MLDSA65_SECRET_KEY_LEN);
        ASSERT_EQ(zv_keypair_from_seed_mldsa(seed.data(), pk.data(), sk.data()), ZV_PQ_OK);
        EXPECT_EQ(hex(pk), group["publicKey"].get<std::string>());
        for (const auto& t : group["tests"]) {
            const int id = t["tcId"];
            if (!t.contains("msg")) {  // the vector gives only the internal digest mu
                ++internal;
                continue;
            }
            if (t.contains("rnd")) {  // hedged signing, which the core never does
                ++randomized;
                continue;
            }
            const Bytes msg = unhex(t["msg"].get<std::string>());
            const bool with_ctx = t.contains("ctx");
            const Bytes ctx = with_ctx ? unhex(t["ctx"].get<std::string>()) : Bytes{};
            Bytes sig(ZV_MLDSA65_SIGNATURE_LEN, 0xAA);
            const int rc = with_ctx ? zv_sign_mldsa_ctx(sk.data(), ptr(msg), msg.size(), ptr(ctx),
                                                        ctx.size(), sig.data())
                                    : zv_sign_mldsa(sk.data(), ptr(msg), msg.size(), sig.data());
            if (t["result"] == "valid") {
                ++valid;
                ASSERT_EQ(rc, ZV_PQ_OK) << id;
                EXPECT_EQ(hex(sig), t["sig"].get<std::string>()) << id;
                EXPECT_EQ(zv_verify_mldsa(pk.data(), ptr(msg), msg.size(), sig.data()),
                          ctx.empty() ? ZV_PQ_OK : ZV_PQ_BAD_SIGNATURE)
                    << id;
            } else {
                ++invalid;
                EXPECT_EQ(rc, ZV_PQ_INVALID_INPUT) << id;
                EXPECT_EQ(sig, Bytes(ZV_MLDSA65_SIGNATURE_LEN, 0xAA)) << id;
            }
        }
    }
    std::printf(
        "ML-DSA-65 signing: %d valid and %d invalid cases checked; %d internal-digest and %d "
        "randomized "
        "cases not applicable\n",
        valid, invalid, internal, randomized);
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 0);
}

TEST(PqVectors, MldsaVerification) {
    const auto doc = zv::test::load_vectors("mldsa_65_verify_test.json");
    int valid = 0, invalid = 0, wrong_size = 0, with_context = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes pk = unhex(group["publicKey"].get<std::string>());
        for (const auto& t : group["tests"]) {
            const int id = t["tcId"];
            const Bytes msg = unhex(t["msg"].get<std::string>());
            const Bytes sig = unhex(t["sig"].get<std::string>());
            const bool is_valid = t["result"] == "valid";
            if (pk.size() != ZV_MLDSA65_PUBLIC_KEY_LEN || sig.size() != ZV_MLDSA65_SIGNATURE_LEN) {
                EXPECT_FALSE(is_valid) << id;  // refused by size before any call
                ++wrong_size;
                continue;
            }
            const int rc = zv_verify_mldsa(pk.data(), ptr(msg), msg.size(), sig.data());
            const int core = zv_verify(pk.data(), ptr(msg), msg.size(), sig.data());
            if (t.contains("ctx") && !t["ctx"].get<std::string>().empty()) {
                // Only the empty context verifies here, whatever the vector's verdict.
                EXPECT_EQ(rc, ZV_PQ_BAD_SIGNATURE) << id;
                ++with_context;
                continue;
            }
            if (is_valid) {
                ++valid;
                EXPECT_EQ(rc, ZV_PQ_OK) << id;
                EXPECT_EQ(core, ZV_OK) << id;
            } else {
                ++invalid;
                EXPECT_TRUE(rc == ZV_PQ_BAD_SIGNATURE || rc == ZV_PQ_BAD_PUBLIC_KEY)
                    << id << " code " << rc;
                EXPECT_EQ(core, ZV_ERR_VERIFY) << id;
            }
        }
    }
    std::printf(
        "ML-DSA-65 verification: %d valid and %d invalid empty-context cases, %d non-empty-context "
        "cases "
        "refused, %d cases of the wrong key or signature size\n",
        valid, invalid, with_context, wrong_size);
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 50);
}

}  // namespace
