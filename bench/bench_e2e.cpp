// End-to-end sessions against the raw OpenSSL operations they stand on, in the
// same run: ratchet messages per second, the share of a call spent on the
// session record, record reading and writing at the largest size, and the
// handshake against the sum of its primitives. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <zavrona/e2e.h>
#include <zavrona/pq.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-messenger-e2e/handshake.h"
#include "core/zv-messenger-e2e/session_record.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::abort();
    }
}

Bytes seed(size_t n, uint8_t tag) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(tag * 31 + i);
    return s;
}

Bytes take(uint8_t* p, size_t n) {
    Bytes b(p, p + n);
    zv_e2e_free(p, n);
    return b;
}

// ---- raw OpenSSL ----

EVP_MAC* hmac() {
    static EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return m;
}
EVP_KDF* hkdf() {
    static EVP_KDF* k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return k;
}
const EVP_MD* sha256() {
    return zv::bench::raw_sha256();
}

using zv::bench::must;

// The floor the core stands on: every context fetched once and kept, the MAC
// and KDF set up with their digest once and only re-keyed per call.
void raw_hmac(const uint8_t* key, const uint8_t* msg, size_t n, uint8_t* out) {
    static thread_local EVP_MAC_CTX* c = [] {
        char digest[] = "SHA2-256";
        OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                          OSSL_PARAM_construct_end()};
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac());
        must(ctx != nullptr && EVP_MAC_CTX_set_params(ctx, p) == 1, "HMAC set-up");
        return ctx;
    }();
    size_t l = 0;
    must(EVP_MAC_init(c, key, 32, nullptr) == 1 && EVP_MAC_update(c, msg, n) == 1 &&
             EVP_MAC_final(c, out, &l, 32) == 1 && l == 32,
         "HMAC");
}

void raw_hkdf(const uint8_t* salt, const uint8_t* ikm, size_t ikm_len, const char* info,
              size_t info_len, uint8_t* out, size_t n) {
    static thread_local EVP_KDF_CTX* c = [] {
        char digest[] = "SHA2-256";
        OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                          OSSL_PARAM_construct_end()};
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf());
        must(ctx != nullptr && EVP_KDF_CTX_set_params(ctx, p) == 1, "HKDF set-up");
        return ctx;
    }();
    OSSL_PARAM p[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm), ikm_len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), 32),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), info_len),
        OSSL_PARAM_construct_end()};
    must(EVP_KDF_derive(c, out, n, p) == 1, "HKDF");
}

// In place: n bytes of buf, then its 16-byte tag.
bool raw_aead(bool seal, const uint8_t* key, const uint8_t* nonce, const uint8_t* ad, size_t ad_len,
              uint8_t* buf, size_t n) {
    if (seal) {
        zv::bench::raw_seal(key, nonce, ad, ad_len, buf, n, buf);
        return true;
    }
    return zv::bench::raw_open(key, nonce, ad, ad_len, buf, n, buf);
}

// One message key from a chain key: two HMACs for the step, HKDF for key and nonce.
void raw_message_key(const uint8_t* chain, uint8_t* okm44) {
    static const uint8_t zero[32] = {};
    const uint8_t one = 1, two = 2;
    uint8_t seed_out[32], next[32];
    raw_hmac(chain, &one, 1, seed_out);
    raw_hmac(chain, &two, 1, next);
    raw_hkdf(zero, seed_out, 32, "zv-ratchet-msg", 14, okm44, 44);
}

EVP_PKEY* raw_keygen(const char* alg, const uint8_t* s, size_t n) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr);
    OSSL_PARAM p[] = {OSSL_PARAM_construct_octet_string("seed", const_cast<uint8_t*>(s), n),
                      OSSL_PARAM_construct_end()};
    EVP_PKEY* k = nullptr;
    must(c != nullptr && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_params(c, p) == 1 &&
             EVP_PKEY_generate(c, &k) == 1,
         "key from seed");
    EVP_PKEY_CTX_free(c);
    return k;
}

EVP_PKEY* raw_import(const char* alg, int selection, const char* param, const uint8_t* b,
                     size_t n) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr);
    OSSL_PARAM p[] = {OSSL_PARAM_construct_octet_string(param, const_cast<uint8_t*>(b), n),
                      OSSL_PARAM_construct_end()};
    EVP_PKEY* k = nullptr;
    must(c != nullptr && EVP_PKEY_fromdata_init(c) == 1 &&
             EVP_PKEY_fromdata(c, &k, selection, p) == 1,
         "key import");
    EVP_PKEY_CTX_free(c);
    return k;
}

void raw_mlkem_keygen(const uint8_t* s64) {
    uint8_t pub[1184], priv[2400];
    size_t l = 0;
    EVP_PKEY* k = raw_keygen("ML-KEM-768", s64, 64);
    must(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &l) == 1 &&
             EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PRIV_KEY, priv, sizeof priv, &l) ==
                 1,
         "key export");
    EVP_PKEY_free(k);
}

void raw_encaps(const uint8_t* pub, uint8_t* ct, uint8_t* ss) {
    EVP_PKEY* k = raw_import("ML-KEM-768", EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, pub, 1184);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    size_t cl = 1088, sl = 32;
    must(c != nullptr && EVP_PKEY_encapsulate_init(c, nullptr) == 1 &&
             EVP_PKEY_encapsulate(c, ct, &cl, ss, &sl) == 1,
         "encapsulate");
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(k);
}

void raw_decaps(const uint8_t* priv, const uint8_t* ct, uint8_t* ss) {
    EVP_PKEY* k = raw_import("ML-KEM-768", EVP_PKEY_KEYPAIR, OSSL_PKEY_PARAM_PRIV_KEY, priv, 2400);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    size_t sl = 32;
    must(c != nullptr && EVP_PKEY_decapsulate_init(c, nullptr) == 1 &&
             EVP_PKEY_decapsulate(c, ss, &sl, ct, 1088) == 1,
         "decapsulate");
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(k);
}

void raw_sign(EVP_PKEY* k, const uint8_t* msg, size_t n, uint8_t* sig) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    int det = 1;
    OSSL_PARAM p[] = {OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_DETERMINISTIC, &det),
                      OSSL_PARAM_construct_end()};
    size_t l = 3309;
    must(c != nullptr && EVP_DigestSignInit_ex(c, nullptr, nullptr, nullptr, nullptr, k, p) == 1 &&
             EVP_DigestSign(c, sig, &l, msg, n) == 1,
         "sign");
    EVP_MD_CTX_free(c);
}

bool raw_verify(const uint8_t* pub, const uint8_t* msg, size_t n, const uint8_t* sig) {
    EVP_PKEY* k = raw_import("ML-DSA-65", EVP_PKEY_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY, pub, 1952);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    must(c != nullptr &&
             EVP_DigestVerifyInit_ex(c, nullptr, nullptr, nullptr, nullptr, k, nullptr) == 1,
         "verify init");
    const bool ok = EVP_DigestVerify(c, sig, 3309, msg, n) == 1;
    EVP_MD_CTX_free(c);
    EVP_PKEY_free(k);
    return ok;
}

// ---- fixtures ----

struct Kem {
    Bytes pub = Bytes(1184), priv = Bytes(2400);
};

struct World {
    Bytes alice_seed = seed(32, 1), alice_pub = Bytes(1952), bob_pub = Bytes(1952), bob_account;
    Kem ik, spk;
    Bytes handshake, alice, bob;
    std::map<size_t, Bytes> to_bob;    // by plaintext size, on the initiator's open chain
    std::map<size_t, Bytes> to_alice;  // the responder's first messages: a KEM step each
    Bytes max_record;

    World() {
        Bytes priv(4032);
        const Bytes bob_seed = seed(32, 2);
        check(zv_mldsa_keypair_from_seed(alice_seed.data(), alice_pub.data(), priv.data()) == 0,
              "identity");
        check(zv_mldsa_keypair_from_seed(bob_seed.data(), bob_pub.data(), priv.data()) == 0,
              "identity");
        const auto acct = zv::e2e::account_id(zv::e2e::IdentityPublic(bob_pub.data(), 1952));
        bob_account.assign(acct.begin(), acct.end());
        for (auto [k, t] : {std::pair{&ik, 3}, std::pair{&spk, 4}}) {
            const Bytes s = seed(64, static_cast<uint8_t>(t));
            check(zv_mlkem_keypair_from_seed(s.data(), k->pub.data(), k->priv.data()) == 0, "kem");
        }
        const Bytes eph = seed(64, 5);
        uint8_t *m, *s;
        size_t ml, sl;
        check(zv_e2e_build_handshake(alice_pub.data(), alice_seed.data(), bob_pub.data(),
                                     ik.pub.data(), spk.pub.data(), 1, 0, 0, nullptr, eph.data(), 0,
                                     &m, &ml, &s, &sl) == 0,
              "build");
        handshake = take(m, ml);
        alice = take(s, sl);
        check(process(&bob) == 0, "process");
        for (size_t n : {size_t{100}, size_t{65536}}) {
            to_bob[n] = encrypt(alice, n);
            to_alice[n] = encrypt(bob, n);
        }
        // A record holding the most kept keys there can be.
        zv::e2e::SessionState st = std::move(*zv::e2e::session_read(bob).state);
        st.skipped_keys.resize(zv::e2e::kMaxSkippedKeys);
        max_record.resize(zv::e2e::session_record_size(st));
        zv::e2e::session_write_into(st, max_record);
    }

    int process(Bytes* out) const {
        uint8_t* s = nullptr;
        size_t sl = 0;
        const int rc = zv_e2e_process_handshake(
            handshake.data(), handshake.size(), bob_account.data(), ik.pub.data(), ik.priv.data(),
            spk.pub.data(), spk.priv.data(), 0, nullptr, nullptr, 0, 0, &s, &sl);
        if (rc == 0) {
            if (out)
                *out = take(s, sl);
            else
                zv_e2e_free(s, sl);
        }
        return rc;
    }

    static Bytes encrypt(const Bytes& record, size_t n) {
        const Bytes plain(n, 0x5c), rs = seed(64, 7);
        uint8_t *s, *m;
        size_t sl, ml;
        check(zv_e2e_encrypt(record.data(), record.size(), plain.data(), n, rs.data(), &s, &sl, &m,
                             &ml) == 0,
              "encrypt");
        zv_e2e_free(s, sl);
        return take(m, ml);
    }

    static const World& get() {
        static const World* w = new World();
        return *w;
    }
};

// ---- ratchet ----

void BM_encrypt_zv(benchmark::State& st) {
    const World& w = World::get();
    const bool kem = st.range(1) != 0;
    const Bytes& record = kem ? w.bob : w.alice;
    const Bytes plain(static_cast<size_t>(st.range(0)), 0x5c), rs = seed(64, 7);
    for (auto _ : st) {
        uint8_t *s, *m;
        size_t sl, ml;
        if (zv_e2e_encrypt(record.data(), record.size(), plain.data(), plain.size(), rs.data(), &s,
                           &sl, &m, &ml))
            st.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(m);
        zv_e2e_free(s, sl);
        zv_e2e_free_ciphertext(m, ml);  // a message holds nothing secret
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_encrypt_raw(benchmark::State& st) {
    const World& w = World::get();
    const bool kem = st.range(1) != 0;
    const size_t padded =
        static_cast<size_t>(zv_e2e_pad_len(static_cast<uint64_t>(st.range(0)) + 1));
    std::vector<uint8_t> buf(padded + 16, 0x5c), ad(1224, 1);
    uint8_t chain[32] = {9}, okm[44], ct[1088], ss[32], root[64];
    const Bytes rs = seed(64, 7);
    for (auto _ : st) {
        if (kem) {
            raw_encaps(w.spk.pub.data(), ct, ss);
            raw_mlkem_keygen(rs.data());
            raw_hkdf(chain, ss, 32, "zv-ratchet-rk", 13, root, 64);
        }
        raw_message_key(chain, okm);
        raw_aead(true, okm, okm + 32, ad.data(), ad.size(), buf.data(), padded);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_decrypt_zv(benchmark::State& st) {
    const World& w = World::get();
    const bool kem = st.range(1) != 0;
    const Bytes& record = kem ? w.alice : w.bob;
    const Bytes& msg = (kem ? w.to_alice : w.to_bob).at(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        uint8_t *s, *p;
        size_t sl, pl;
        if (zv_e2e_decrypt(record.data(), record.size(), msg.data(), msg.size(), &s, &sl, &p, &pl))
            st.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(p);
        zv_e2e_free(s, sl);
        zv_e2e_free(p, pl);
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_decrypt_raw(benchmark::State& st) {
    const World& w = World::get();
    const bool kem = st.range(1) != 0;
    const size_t padded =
        static_cast<size_t>(zv_e2e_pad_len(static_cast<uint64_t>(st.range(0)) + 1));
    std::vector<uint8_t> sealed(padded + 16, 0x5c), buf(padded + 16), ad(1224, 1);
    uint8_t chain[32] = {9}, okm[44], ss[32], root[64];
    raw_message_key(chain, okm);
    raw_aead(true, okm, okm + 32, ad.data(), ad.size(), sealed.data(), padded);
    const Bytes& msg = w.to_alice.at(100);
    zv::e2e::SessionState a = std::move(*zv::e2e::session_read(w.alice).state);
    for (auto _ : st) {
        if (kem) {
            raw_decaps(a.own_ratchet_private.data(), msg.data() + 1185, ss);
            raw_hkdf(chain, ss, 32, "zv-ratchet-rk", 13, root, 64);
        }
        raw_message_key(chain, okm);
        std::memcpy(buf.data(), sealed.data(), buf.size());
        if (!raw_aead(false, okm, okm + 32, ad.data(), ad.size(), buf.data(), padded))
            st.SkipWithError("raw open failed");
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetItemsProcessed(st.iterations());
}

// The session record part of a call: read the record in, write the next one out.
void BM_record_rw(benchmark::State& st) {
    const World& w = World::get();
    const Bytes& record = st.range(0) == 2 ? w.max_record : w.alice;
    std::vector<uint8_t> out(record.size());
    for (auto _ : st) {
        auto r = zv::e2e::session_read(record);
        if (st.range(0) != 1) zv::e2e::session_write_into(*r.state, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_record_write_max(benchmark::State& st) {
    const World& w = World::get();
    const zv::e2e::SessionState s = std::move(*zv::e2e::session_read(w.max_record).state);
    std::vector<uint8_t> out(w.max_record.size());
    for (auto _ : st) {
        zv::e2e::session_write_into(s, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_record_read_max(benchmark::State& st) {
    const World& w = World::get();
    for (auto _ : st) {
        auto r = zv::e2e::session_read(w.max_record);
        benchmark::DoNotOptimize(r.state->skipped_keys.data());
    }
}

// ---- handshake ----

void BM_handshake_build_zv(benchmark::State& st) {
    const World& w = World::get();
    const Bytes eph = seed(64, 5);
    for (auto _ : st) {
        uint8_t *m, *s;
        size_t ml, sl;
        if (zv_e2e_build_handshake(w.alice_pub.data(), w.alice_seed.data(), w.bob_pub.data(),
                                   w.ik.pub.data(), w.spk.pub.data(), 1, 0, 0, nullptr, eph.data(),
                                   0, &m, &ml, &s, &sl))
            st.SkipWithError("build failed");
        zv_e2e_free(m, ml);
        zv_e2e_free(s, sl);
    }
}

// The primitives of a build, each as OpenSSL does it alone.
void BM_handshake_build_raw(benchmark::State& st) {
    const World& w = World::get();
    const Bytes eph = seed(64, 5), transcript(5817, 3);
    uint8_t ct[1088], ss[32], digest[32], ikm[64] = {}, keys[96], tag[32], sig[3309];
    static const uint8_t zero[32] = {};
    // Deterministic signing takes a text-dependent number of rounds, and ours
    // signs a fresh session id each time: the raw side goes round the same
    // fixed texts of the real shape in every process, so its mean number of
    // rounds does not change from run to run.
    constexpr size_t kTexts = 256;
    std::vector<std::array<uint8_t, 49>> texts(kTexts);
    for (size_t i = 0; i < kTexts; ++i) {
        texts[i] = {};
        std::memcpy(texts[i].data(), "zv-pqxdh-sig", 12);
        const uint8_t index[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
        must(EVP_Digest(index, sizeof index, texts[i].data() + 13, nullptr, sha256(), nullptr) == 1,
             "SHA-256");
    }
    size_t round = 0;
    for (auto _ : st) {
        const uint8_t* text = texts[round++ % kTexts].data();
        EVP_PKEY* identity = raw_keygen("ML-DSA-65", w.alice_seed.data(), 32);
        raw_mlkem_keygen(eph.data());
        raw_encaps(w.ik.pub.data(), ct, ss);
        raw_encaps(w.spk.pub.data(), ct, ss);
        must(EVP_Digest(transcript.data(), transcript.size(), digest, nullptr, sha256(), nullptr) ==
                 1,
             "SHA-256");
        raw_sign(identity, text, 45, sig);
        EVP_PKEY_free(identity);
        raw_hkdf(zero, ikm, sizeof ikm, "zv-pqxdh-root", 46, keys, 96);
        raw_hmac(keys + 64, text, 49, tag);
        benchmark::DoNotOptimize(tag);
    }
}

void BM_handshake_process_zv(benchmark::State& st) {
    const World& w = World::get();
    for (auto _ : st)
        if (w.process(nullptr)) st.SkipWithError("process failed");
}

void BM_handshake_process_raw(benchmark::State& st) {
    const World& w = World::get();
    const Bytes transcript(5817, 3);
    uint8_t ss[32], digest[32], ikm[64] = {}, keys[96], tag[32];
    static const uint8_t zero[32] = {};
    // Verify the real signature over its real signed text.
    zv::e2e::SessionState b;
    {
        Bytes rec;
        w.process(&rec);
        b = std::move(*zv::e2e::session_read(rec).state);
    }
    uint8_t text[45];
    std::memcpy(text, "zv-pqxdh-sig", 12);
    text[12] = 0;
    std::memcpy(text + 13, b.session_id.data(), 32);
    const uint8_t* sig = w.handshake.data() + 5326;
    for (auto _ : st) {
        must(EVP_Digest(transcript.data(), transcript.size(), digest, nullptr, sha256(), nullptr) ==
                 1,
             "SHA-256");
        if (!raw_verify(w.handshake.data() + 1, text, sizeof text, sig))
            st.SkipWithError("raw verify failed");
        raw_decaps(w.ik.priv.data(), w.handshake.data() + 3150, ss);
        raw_decaps(w.spk.priv.data(), w.handshake.data() + 4238, ss);
        raw_hkdf(zero, ikm, sizeof ikm, "zv-pqxdh-root", 46, keys, 96);
        raw_hmac(keys + 64, text, sizeof text, tag);
        benchmark::DoNotOptimize(tag);
    }
}

#define REPS Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", zv::bench::min_of)
#define MSG Args({100, 0})->Args({65536, 0})->Args({100, 1})->Args({65536, 1})->REPS
BENCHMARK(BM_encrypt_raw)->MSG;
BENCHMARK(BM_encrypt_zv)->MSG;
BENCHMARK(BM_decrypt_raw)->MSG;
BENCHMARK(BM_decrypt_zv)->MSG;
BENCHMARK(BM_record_rw)->Arg(0)->Arg(1)->REPS;
BENCHMARK(BM_record_read_max)->Unit(benchmark::kMicrosecond)->REPS;
BENCHMARK(BM_record_write_max)->Unit(benchmark::kMicrosecond)->REPS;
BENCHMARK(BM_handshake_build_raw)->Unit(benchmark::kMillisecond)->REPS;
BENCHMARK(BM_handshake_build_zv)->Unit(benchmark::kMillisecond)->REPS;
BENCHMARK(BM_handshake_process_raw)->Unit(benchmark::kMillisecond)->REPS;
BENCHMARK(BM_handshake_process_zv)->Unit(benchmark::kMillisecond)->REPS;

void print_figures(const zv::bench::RatioReporter& t) {
    std::printf(
        "\nratchet, messages per second (ours / raw floor: AEAD and key derivation on kept "
        "contexts):\n");
    const double rw = t.seconds("BM_record_rw/0");
    for (const char* op : {"encrypt", "decrypt"}) {
        for (const char* args : {"100/0", "65536/0", "100/1", "65536/1"}) {
            const auto both = t.pair_seconds(std::string("BM_") + op + "_zv/" + args,
                                             std::string("BM_") + op + "_raw/" + args);
            if (!both) continue;
            const std::string a(args);
            std::printf(
                "  %-7s %5s bytes %-10s: %9.0f msg/s, raw %9.0f msg/s, ratio %.3f, record "
                "read+write %.0f%% of "
                "the call\n",
                op, a.substr(0, a.find('/')).c_str(), a.back() == '1' ? "KEM step" : "open chain",
                1 / both->ours, 1 / both->raw, both->raw / both->ours, 100 * rw / both->ours);
        }
    }
    std::printf("record of a session just opened: read %.1f us, read+write %.1f us\n",
                1e6 * t.seconds("BM_record_rw/1"), 1e6 * rw);
    std::printf("maximal record (2000 kept keys, 2446009 bytes): read %.0f us, write %.0f us\n",
                1e6 * t.seconds("BM_record_read_max"), 1e6 * t.seconds("BM_record_write_max"));
    for (const char* op : {"build", "process"}) {
        const auto both = t.pair_seconds(std::string("BM_handshake_") + op + "_zv",
                                         std::string("BM_handshake_") + op + "_raw");
        if (!both) continue;
        std::printf(
            "handshake %-7s: %.3f ms, its primitives alone %.3f ms, overhead %.3f ms (%.1f%%)\n",
            op, 1e3 * both->ours, 1e3 * both->raw, 1e3 * (both->ours - both->raw),
            100 * (both->ours - both->raw) / both->raw);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, print_figures);
}
