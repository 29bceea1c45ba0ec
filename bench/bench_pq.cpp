// Post-quantum key generation, signing, verification, encapsulation and
// decapsulation through our exports against the raw EVP calls on the same inputs.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <zavrona/pq.h>

#include <array>
#include <vector>

#include "ratio_reporter.h"
#include "raw_openssl.h"

namespace {

using zv::bench::must;
using Bytes = std::vector<uint8_t>;

struct Fixture {
    Bytes dsa_seed = Bytes(32, 0x11), kem_seed = Bytes(64, 0x22), msg = Bytes(256, 0x33);
    Bytes dsa_pk = Bytes(1952), dsa_sk = Bytes(4032), sig = Bytes(3309);
    Bytes kem_pk = Bytes(1184), kem_sk = Bytes(2400), ct = Bytes(1088), ss = Bytes(32);
    Fixture() {
        must(zv_mldsa_keypair_from_seed(dsa_seed.data(), dsa_pk.data(), dsa_sk.data()) == ZV_OK,
             "fixture keys");
        must(zv_sign(dsa_sk.data(), msg.data(), msg.size(), sig.data()) == ZV_OK,
             "fixture signature");
        must(zv_mlkem_keypair_from_seed(kem_seed.data(), kem_pk.data(), kem_sk.data()) == ZV_OK,
             "fixture keys");
        must(zv_mlkem_encaps(kem_pk.data(), ct.data(), ss.data()) == ZV_OK, "fixture ciphertext");
    }
};
const Fixture& fx() {
    static const Fixture f;
    return f;
}

void raw_keygen(const char* alg, const Bytes& seed, uint8_t* pk, size_t pk_len, uint8_t* sk,
                size_t sk_len) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr);
    OSSL_PARAM p[] = {
        OSSL_PARAM_construct_octet_string("seed", const_cast<uint8_t*>(seed.data()), seed.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    size_t n = 0;
    must(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_params(ctx, p) == 1 &&
             EVP_PKEY_generate(ctx, &key) == 1 &&
             EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pk, pk_len, &n) == 1 &&
             EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PRIV_KEY, sk, sk_len, &n) == 1,
         "key from seed");
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
}

EVP_PKEY* raw_import(const char* alg, int selection, const char* param, const Bytes& bytes) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr);
    OSSL_PARAM p[] = {
        OSSL_PARAM_construct_octet_string(param, const_cast<uint8_t*>(bytes.data()), bytes.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    must(ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
             EVP_PKEY_fromdata(ctx, &key, selection, p) == 1,
         "key import");
    EVP_PKEY_CTX_free(ctx);
    return key;
}

void BM_mldsa_keygen_raw(benchmark::State& st) {
    std::array<uint8_t, 1952> pk;
    std::array<uint8_t, 4032> sk;
    for (auto _ : st) {
        raw_keygen("ML-DSA-65", fx().dsa_seed, pk.data(), pk.size(), sk.data(), sk.size());
        benchmark::DoNotOptimize(sk.data());
    }
}
void BM_mldsa_keygen_zv(benchmark::State& st) {
    std::array<uint8_t, 1952> pk;
    std::array<uint8_t, 4032> sk;
    for (auto _ : st) {
        if (zv_mldsa_keypair_from_seed(fx().dsa_seed.data(), pk.data(), sk.data()) != ZV_OK)
            st.SkipWithError("keygen");
        benchmark::DoNotOptimize(sk.data());
    }
}
void BM_mlkem_keygen_raw(benchmark::State& st) {
    std::array<uint8_t, 1184> pk;
    std::array<uint8_t, 2400> sk;
    for (auto _ : st) {
        raw_keygen("ML-KEM-768", fx().kem_seed, pk.data(), pk.size(), sk.data(), sk.size());
        benchmark::DoNotOptimize(sk.data());
    }
}
void BM_mlkem_keygen_zv(benchmark::State& st) {
    std::array<uint8_t, 1184> pk;
    std::array<uint8_t, 2400> sk;
    for (auto _ : st) {
        if (zv_mlkem_keypair_from_seed(fx().kem_seed.data(), pk.data(), sk.data()) != ZV_OK)
            st.SkipWithError("keygen");
        benchmark::DoNotOptimize(sk.data());
    }
}

void raw_sign_with(EVP_PKEY* key, const Fixture& f, std::array<uint8_t, 3309>& sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    int det = 1;
    OSSL_PARAM p[] = {OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_DETERMINISTIC, &det),
                      OSSL_PARAM_construct_end()};
    size_t len = sig.size();
    must(md != nullptr &&
             EVP_DigestSignInit_ex(md, nullptr, nullptr, nullptr, nullptr, key, p) == 1 &&
             EVP_DigestSign(md, sig.data(), &len, f.msg.data(), f.msg.size()) == 1,
         "sign");
    EVP_MD_CTX_free(md);
}

void raw_sign(const Fixture& f, std::array<uint8_t, 3309>& sig) {
    EVP_PKEY* key = raw_import("ML-DSA-65", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, f.dsa_sk);
    raw_sign_with(key, f, sig);
    EVP_PKEY_free(key);
}

void BM_sign_raw(benchmark::State& st) {
    std::array<uint8_t, 3309> sig;
    for (auto _ : st) {
        raw_sign(fx(), sig);
        benchmark::DoNotOptimize(sig.data());
    }
}
void BM_sign_zv(benchmark::State& st) {
    std::array<uint8_t, 3309> sig;
    for (auto _ : st) {
        if (zv_sign(fx().dsa_sk.data(), fx().msg.data(), fx().msg.size(), sig.data()) != ZV_OK)
            st.SkipWithError("sign");
        benchmark::DoNotOptimize(sig.data());
    }
}

bool raw_verify(const Fixture& f) {
    EVP_PKEY* key = raw_import("ML-DSA-65", EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, f.dsa_pk);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    must(md != nullptr &&
             EVP_DigestVerifyInit_ex(md, nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1,
         "verify init");
    const int ok = EVP_DigestVerify(md, f.sig.data(), f.sig.size(), f.msg.data(), f.msg.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    return ok == 1;
}

void BM_verify_raw(benchmark::State& st) {
    for (auto _ : st)
        if (!raw_verify(fx())) st.SkipWithError("raw verify");
}
void BM_verify_zv(benchmark::State& st) {
    for (auto _ : st)
        if (zv_verify(fx().dsa_pk.data(), fx().msg.data(), fx().msg.size(), fx().sig.data()) !=
            ZV_OK)
            st.SkipWithError("verify");
}

void raw_encaps(const Fixture& f, std::array<uint8_t, 1088>& ct, std::array<uint8_t, 32>& ss) {
    EVP_PKEY* key =
        raw_import("ML-KEM-768", EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, f.kem_pk);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t ct_len = ct.size(), ss_len = ss.size();
    must(ctx != nullptr && EVP_PKEY_encapsulate_init(ctx, nullptr) == 1 &&
             EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len) == 1,
         "encapsulate");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

void BM_encaps_raw(benchmark::State& st) {
    std::array<uint8_t, 1088> ct;
    std::array<uint8_t, 32> ss;
    for (auto _ : st) {
        raw_encaps(fx(), ct, ss);
        benchmark::DoNotOptimize(ss.data());
    }
}
void BM_encaps_zv(benchmark::State& st) {
    std::array<uint8_t, 1088> ct;
    std::array<uint8_t, 32> ss;
    for (auto _ : st) {
        if (zv_mlkem_encaps(fx().kem_pk.data(), ct.data(), ss.data()) != ZV_OK)
            st.SkipWithError("encaps");
        benchmark::DoNotOptimize(ss.data());
    }
}

void raw_decaps_with(EVP_PKEY* key, const Fixture& f, std::array<uint8_t, 32>& ss) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t ss_len = ss.size();
    must(ctx != nullptr && EVP_PKEY_decapsulate_init(ctx, nullptr) == 1 &&
             EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, f.ct.data(), f.ct.size()) == 1,
         "decapsulate");
    EVP_PKEY_CTX_free(ctx);
}

void raw_decaps(const Fixture& f, std::array<uint8_t, 32>& ss) {
    EVP_PKEY* key = raw_import("ML-KEM-768", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, f.kem_sk);
    raw_decaps_with(key, f, ss);
    EVP_PKEY_free(key);
}

void BM_decaps_raw(benchmark::State& st) {
    std::array<uint8_t, 32> ss;
    for (auto _ : st) {
        raw_decaps(fx(), ss);
        benchmark::DoNotOptimize(ss.data());
    }
}
void BM_decaps_zv(benchmark::State& st) {
    std::array<uint8_t, 32> ss;
    for (auto _ : st) {
        if (zv_mlkem_decaps(fx().kem_sk.data(), fx().ct.data(), ss.data()) != ZV_OK)
            st.SkipWithError("decaps");
        benchmark::DoNotOptimize(ss.data());
    }
}

// Where the time of a signature and of a decapsulation goes: the import of the
// private key alone, and the operation on a key imported once.
void BM_sign_import_raw(benchmark::State& st) {
    for (auto _ : st)
        EVP_PKEY_free(
            raw_import("ML-DSA-65", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, fx().dsa_sk));
}
// Both halves given: whether the import then skips rebuilding the public key.
void BM_sign_import_both_raw(benchmark::State& st) {
    for (auto _ : st) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "ML-DSA-65", nullptr);
        OSSL_PARAM p[] = {
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY,
                                              const_cast<uint8_t*>(fx().dsa_sk.data()), 4032),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                              const_cast<uint8_t*>(fx().dsa_pk.data()), 1952),
            OSSL_PARAM_construct_end()};
        EVP_PKEY* key = nullptr;
        must(ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                 EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, p) == 1,
             "key import");
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
}
void BM_sign_kept_key_raw(benchmark::State& st) {
    EVP_PKEY* key =
        raw_import("ML-DSA-65", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, fx().dsa_sk);
    std::array<uint8_t, 3309> sig;
    for (auto _ : st) {
        raw_sign_with(key, fx(), sig);
        benchmark::DoNotOptimize(sig.data());
    }
    EVP_PKEY_free(key);
}
void BM_decaps_import_raw(benchmark::State& st) {
    for (auto _ : st)
        EVP_PKEY_free(
            raw_import("ML-KEM-768", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, fx().kem_sk));
}
void BM_decaps_kept_key_raw(benchmark::State& st) {
    EVP_PKEY* key =
        raw_import("ML-KEM-768", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, fx().kem_sk);
    std::array<uint8_t, 32> ss;
    for (auto _ : st) {
        raw_decaps_with(key, fx(), ss);
        benchmark::DoNotOptimize(ss.data());
    }
    EVP_PKEY_free(key);
}
// The private key rebuilt from its 32-byte seed instead of imported.
void BM_sign_from_seed_raw(benchmark::State& st) {
    std::array<uint8_t, 3309> sig;
    for (auto _ : st) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "ML-DSA-65", nullptr);
        OSSL_PARAM p[] = {OSSL_PARAM_construct_octet_string(
                              "seed", const_cast<uint8_t*>(fx().dsa_seed.data()), 32),
                          OSSL_PARAM_construct_end()};
        EVP_PKEY* key = nullptr;
        must(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
                 EVP_PKEY_CTX_set_params(ctx, p) == 1 && EVP_PKEY_generate(ctx, &key) == 1,
             "key from seed");
        raw_sign_with(key, fx(), sig);
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
}

#define REPS                                                                           \
    Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.1)->ComputeStatistics("min", \
                                                                                zv::bench::min_of)
BENCHMARK(BM_mldsa_keygen_raw)->REPS;
BENCHMARK(BM_mldsa_keygen_zv)->REPS;
BENCHMARK(BM_mlkem_keygen_raw)->REPS;
BENCHMARK(BM_mlkem_keygen_zv)->REPS;
BENCHMARK(BM_sign_raw)->REPS;
BENCHMARK(BM_sign_zv)->REPS;
BENCHMARK(BM_verify_raw)->REPS;
BENCHMARK(BM_verify_zv)->REPS;
BENCHMARK(BM_encaps_raw)->REPS;
BENCHMARK(BM_encaps_zv)->REPS;
BENCHMARK(BM_decaps_raw)->REPS;
BENCHMARK(BM_decaps_zv)->REPS;
BENCHMARK(BM_sign_import_raw)->REPS;
BENCHMARK(BM_sign_kept_key_raw)->REPS;
BENCHMARK(BM_sign_import_both_raw)->REPS;
BENCHMARK(BM_sign_from_seed_raw)->REPS;
BENCHMARK(BM_decaps_import_raw)->REPS;
BENCHMARK(BM_decaps_kept_key_raw)->REPS;

// The same operations, ours and raw alternating call by call.
void paired_ratios() {
    const Fixture& f = fx();
    std::array<uint8_t, 1952> dpk;
    std::array<uint8_t, 4032> dsk;
    std::array<uint8_t, 1184> kpk;
    std::array<uint8_t, 2400> ksk;
    std::array<uint8_t, 3309> sig;
    std::array<uint8_t, 1088> ct;
    std::array<uint8_t, 32> ss;
    std::printf("\npaired, median of alternating calls:\n");
    using zv::bench::paired_ratio;
    paired_ratio(
        "ML-DSA-65 key from seed", 400,
        [&] { zv_mldsa_keypair_from_seed(f.dsa_seed.data(), dpk.data(), dsk.data()); },
        [&] {
            raw_keygen("ML-DSA-65", f.dsa_seed, dpk.data(), dpk.size(), dsk.data(), dsk.size());
        });
    paired_ratio(
        "ML-KEM-768 key from seed", 1000,
        [&] { zv_mlkem_keypair_from_seed(f.kem_seed.data(), kpk.data(), ksk.data()); },
        [&] {
            raw_keygen("ML-KEM-768", f.kem_seed, kpk.data(), kpk.size(), ksk.data(), ksk.size());
        });
    paired_ratio(
        "ML-DSA-65 sign", 200,
        [&] { zv_sign(f.dsa_sk.data(), f.msg.data(), f.msg.size(), sig.data()); },
        [&] { raw_sign(f, sig); });
    paired_ratio(
        "ML-DSA-65 verify", 400,
        [&] {
            benchmark::DoNotOptimize(
                zv_verify(f.dsa_pk.data(), f.msg.data(), f.msg.size(), f.sig.data()));
        },
        [&] { raw_verify(f); });
    paired_ratio(
        "ML-KEM-768 encapsulate", 1000,
        [&] { zv_mlkem_encaps(f.kem_pk.data(), ct.data(), ss.data()); },
        [&] { raw_encaps(f, ct, ss); });
    paired_ratio(
        "ML-KEM-768 decapsulate", 1000,
        [&] { benchmark::DoNotOptimize(zv_mlkem_decaps(f.kem_sk.data(), f.ct.data(), ss.data())); },
        [&] { raw_decaps(f, ss); });
}

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(
        argc, argv,
        {{"BM_mldsa_keygen_zv", "BM_mldsa_keygen_raw"},
         {"BM_mlkem_keygen_zv", "BM_mlkem_keygen_raw"},
         {"BM_sign_zv", "BM_sign_raw"},
         {"BM_verify_zv", "BM_verify_raw"},
         {"BM_encaps_zv", "BM_encaps_raw"},
         {"BM_decaps_zv", "BM_decaps_raw"}},
        [](const zv::bench::RatioReporter& t) {
            const double sign = t.seconds("BM_sign_raw"), imp = t.seconds("BM_sign_import_raw"),
                         kept = t.seconds("BM_sign_kept_key_raw"),
                         seed = t.seconds("BM_sign_from_seed_raw");
            std::printf(
                "\nML-DSA-65 sign %.1f us: private-key import %.1f us (%.0f%%), signing on a kept "
                "key %.1f us; "
                "key rebuilt from its seed then signed %.1f us; import with the public key beside "
                "it %.1f us\n",
                sign * 1e6, imp * 1e6, 100 * imp / sign, kept * 1e6, seed * 1e6,
                t.seconds("BM_sign_import_both_raw") * 1e6);
            const double dec = t.seconds("BM_decaps_raw"), dimp = t.seconds("BM_decaps_import_raw"),
                         dkept = t.seconds("BM_decaps_kept_key_raw");
            std::printf(
                "ML-KEM-768 decapsulate %.1f us: private-key import %.1f us (%.0f%%), "
                "decapsulation on a kept "
                "key %.1f us\n",
                dec * 1e6, dimp * 1e6, 100 * dimp / dec, dkept * 1e6);
            paired_ratios();
        });
}
