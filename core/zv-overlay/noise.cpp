#include "noise.h"

#include <cstring>

#include "core/common/bytes.h"
#include "core/common/crypto.h"
#include "core/common/wipe.h"
#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq.h"

namespace zv::overlay::noise {

namespace {

constexpr std::string_view kSigR = "zv-noise-pq-v1-sig-r";
constexpr std::string_view kSigI = "zv-noise-pq-v1-sig-i";
constexpr std::string_view kMaster = "zv-noise-pq-v1-master";
constexpr std::string_view kI2r = "zv-noise-pq-v1-i2r";
constexpr std::string_view kR2i = "zv-noise-pq-v1-r2i";
constexpr std::string_view kTranscript = "zv-noise-pq-v1-transcript";
constexpr std::size_t kTLen = kMlkemPublicKeyLen + 2 * kMlkemCiphertextLen;

ByteView text(std::string_view s) noexcept {
    return as_bytes(s.data(), s.size());
}

// SHA-256 of the label followed directly by the data: no separator, no length.
Digest prefixed_hash(std::string_view label, std::initializer_list<ByteView> parts) noexcept {
    Sha256 h;
    h.update(text(label));
    for (ByteView p : parts) h.update(p);
    return h.finalize();
}

void derive_keys(ByteView ss1, ByteView ss2, ByteView t, ByteView pk_r, KeyBlock& keys) noexcept {
    // The master's input lives only inside the hash context, which the library wipes.
    Secret<32> master;
    {
        Sha256 h;
        h.update(text(kMaster)).update(ss1).update(ss2).update(t).update(pk_r);
        h.finalize(master.span());
    }
    Sha256 a;
    a.update(text(kI2r)).update(master.span());
    a.finalize(keys.i2r());
    Sha256 b;
    b.update(text(kR2i)).update(master.span());
    b.finalize(keys.r2i());
    Sha256 c;
    c.update(text(kTranscript)).update(t);
    c.finalize(keys.h());
}

bool sign(const SecretBuffer& secret, const Digest& d,
          std::span<std::uint8_t, kMldsaSignatureLen> sig) noexcept {
    return pq::sign_mldsa(mldsa_secret_key_view(secret), d, std::nullopt, sig) == pq::kOk;
}

bool verify(ByteView pk, const Digest& d, ByteView sig) noexcept {
    return pq::verify_mldsa(
               std::span<const std::uint8_t, kMldsaPublicKeyLen>(pk.data(), kMldsaPublicKeyLen), d,
               std::span<const std::uint8_t, kMldsaSignatureLen>(sig.data(), kMldsaSignatureLen)) ==
           pq::kOk;
}

void copy_out(KeyBlock& block, Keys& keys) noexcept {
    std::memcpy(keys.i2r.data(), block.i2r().data(), 32);
    std::memcpy(keys.r2i.data(), block.r2i().data(), 32);
    std::memcpy(keys.h.data(), block.h().data(), 32);
}

}  // namespace

KeyBlock::~KeyBlock() {
    zeroize_96(bytes_.data());
}

Status initiator_msg1(std::span<const std::uint8_t, kMlkemPublicKeyLen> responder_static,
                      std::span<const std::uint8_t, kMldsaSeedLen> signing_seed,
                      std::span<std::uint8_t, kMsg1Len> msg1,
                      std::unique_ptr<InitiatorState1>& state) {
    auto identity = mldsa_keypair_secure(signing_seed);
    if (!identity) return Status::LocalCrypto;
    Secret<kMlkemSeedLen> seed;
    if (!entropy::os_random(seed.span())) return Status::LocalCrypto;
    auto ephemeral = mlkem_keypair_secure(seed.span());
    if (!ephemeral) return Status::LocalCrypto;
    auto enc = mlkem_encaps_secure(responder_static);
    if (!enc) return Status::LocalCrypto;

    auto s = std::make_unique<InitiatorState1>();
    s->ephemeral_secret = std::move(ephemeral.value->secret_key);
    s->signing_secret = std::move(identity.value->secret_key);
    s->e_pk = ephemeral.value->public_key;
    s->ct1 = enc.value->ciphertext;
    std::memcpy(s->ss1.data(), enc.value->shared_secret.data(), 32);
    s->pk_i = identity.value->public_key;
    std::memcpy(msg1.data(), s->e_pk.data(), kMlkemPublicKeyLen);
    std::memcpy(msg1.data() + kMlkemPublicKeyLen, s->ct1.data(), kMlkemCiphertextLen);
    state = std::move(s);
    return Status::Ok;
}

Status responder_msg1(std::span<const std::uint8_t, kMlkemSecretKeyLen> static_secret,
                      std::span<const std::uint8_t, kMldsaSeedLen> signing_seed,
                      std::span<const std::uint8_t, kMsg1Len> msg1,
                      std::span<std::uint8_t, kMsg2Len> msg2,
                      std::unique_ptr<ResponderState>& state) {
    SecretBuffer static_copy(kMlkemSecretKeyLen);
    std::memcpy(static_copy.data(), static_secret.data(), kMlkemSecretKeyLen);
    auto identity = mldsa_keypair_secure(signing_seed);
    if (!identity) return Status::LocalCrypto;
    const auto e_pk = msg1.first<kMlkemPublicKeyLen>();
    const auto ct1 = msg1.last<kMlkemCiphertextLen>();
    auto ss1 = mlkem_decaps_secure(mlkem_secret_key_view(static_copy), ct1);
    if (!ss1) return Status::PeerData;
    auto enc = mlkem_encaps_secure(e_pk);
    if (!enc) return Status::LocalCrypto;

    std::vector<std::uint8_t> t;
    t.reserve(kTLen + kMldsaPublicKeyLen);
    t.insert(t.end(), msg1.begin(), msg1.end());
    t.insert(t.end(), enc.value->ciphertext.begin(), enc.value->ciphertext.end());
    std::array<std::uint8_t, kMsg2Len> out;
    const Digest d_r = prefixed_hash(kSigR, {t});
    if (!sign(identity.value->secret_key, d_r,
              std::span<std::uint8_t, kMsg2Len>(out).last<kMldsaSignatureLen>()))
        return Status::LocalCrypto;

    auto s = std::make_unique<ResponderState>();
    derive_keys(ss1.value->span(), enc.value->shared_secret.span(), t, identity.value->public_key,
                s->keys);
    t.insert(t.end(), identity.value->public_key.begin(), identity.value->public_key.end());
    s->transcript = std::move(t);
    std::memcpy(out.data(), enc.value->ciphertext.data(), kMlkemCiphertextLen);
    std::memcpy(out.data() + kMlkemCiphertextLen, identity.value->public_key.data(),
                kMldsaPublicKeyLen);
    std::memcpy(msg2.data(), out.data(), kMsg2Len);
    state = std::move(s);
    return Status::Ok;
}

Status initiator_msg2(std::unique_ptr<InitiatorState1> state1,
                      std::span<const std::uint8_t, kMsg2Len> msg2,
                      std::unique_ptr<InitiatorState2>& state2) {
    const auto ct2 = msg2.first<kMlkemCiphertextLen>();
    const ByteView pk_r = msg2.subspan(kMlkemCiphertextLen, kMldsaPublicKeyLen);
    const ByteView sig_r =
        msg2.subspan(kMlkemCiphertextLen + kMldsaPublicKeyLen, kMldsaSignatureLen);
    auto ss2 = mlkem_decaps_secure(mlkem_secret_key_view(state1->ephemeral_secret), ct2);
    if (!ss2) return Status::PeerData;

    std::vector<std::uint8_t> t;
    t.reserve(kTLen + kMldsaPublicKeyLen);
    t.insert(t.end(), state1->e_pk.begin(), state1->e_pk.end());
    t.insert(t.end(), state1->ct1.begin(), state1->ct1.end());
    t.insert(t.end(), ct2.begin(), ct2.end());
    if (!verify(pk_r, prefixed_hash(kSigR, {t}), sig_r)) return Status::PeerData;

    auto s = std::make_unique<InitiatorState2>();
    derive_keys(state1->ss1.span(), ss2.value->span(), t, pk_r, s->keys);
    t.insert(t.end(), pk_r.begin(), pk_r.end());
    s->transcript = std::move(t);
    s->signing_secret = std::move(state1->signing_secret);
    s->pk_i = state1->pk_i;
    state1.reset();  // wipes the ephemeral key and ss1 now
    state2 = std::move(s);
    return Status::Ok;
}

Status initiator_msg3(std::unique_ptr<InitiatorState2> state2,
                      std::span<std::uint8_t, kMsg3Len> msg3, Keys& keys) {
    std::vector<std::uint8_t>& t = state2->transcript;
    t.insert(t.end(), state2->pk_i.begin(), state2->pk_i.end());
    std::array<std::uint8_t, kMldsaSignatureLen> sig;
    if (!sign(state2->signing_secret, prefixed_hash(kSigI, {t}), sig)) return Status::LocalCrypto;
    std::memcpy(msg3.data(), state2->pk_i.data(), kMldsaPublicKeyLen);
    std::memcpy(msg3.data() + kMldsaPublicKeyLen, sig.data(), kMldsaSignatureLen);
    copy_out(state2->keys, keys);
    return Status::Ok;
}

Status responder_msg3(std::unique_ptr<ResponderState> state,
                      std::span<const std::uint8_t, kMsg3Len> msg3, Keys& keys) {
    const ByteView pk_i = msg3.first<kMldsaPublicKeyLen>();
    const ByteView sig_i = msg3.last<kMldsaSignatureLen>();
    std::vector<std::uint8_t>& t = state->transcript;
    t.insert(t.end(), pk_i.begin(), pk_i.end());
    if (!verify(pk_i, prefixed_hash(kSigI, {t}), sig_i)) return Status::PeerData;
    copy_out(state->keys, keys);
    return Status::Ok;
}

}  // namespace zv::overlay::noise
