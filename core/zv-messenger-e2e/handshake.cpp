#include "handshake.h"

#include <zavrona/status.h>

#include <array>
#include <cstring>

#include "account_id.h"
#include "core/common/secret_buffer.h"
#include "core/common/wipe.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq.h"
#include "session_record.h"

namespace zv::e2e {
namespace {

using Ciphertext = std::span<const std::uint8_t, kMlkemCiphertextLen>;

constexpr std::uint8_t kZeroSalt[32] = {};

template <typename T>
std::array<std::uint8_t, sizeof(T)> le(T v) noexcept {
    std::array<std::uint8_t, sizeof(T)> out;
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

// The values both sides feed into the transcript, in transcript order.
struct Transcript {
    const Digest& initiator_account;
    ByteView responder_account;
    std::uint64_t time;
    KemPublic ephemeral;
    KemPublic responder_identity_kem;
    KemPublic signed_prekey;
    std::uint32_t signed_prekey_id;
    std::optional<KemPublic> one_time_prekey;
    std::uint32_t one_time_id;
    Ciphertext ct1;
    Ciphertext ct2;
    std::optional<Ciphertext> ct3;
};

// The session id: SHA-256 of the transcript, streamed without building it.
Digest transcript_hash(const Transcript& t) noexcept {
    const std::uint8_t flag = t.one_time_prekey ? 1 : 0;
    Sha256 h;
    h.labelled(kTranscriptLabel).update(t.initiator_account).update(t.responder_account);
    h.update(le(t.time))
        .update(t.ephemeral)
        .update(t.responder_identity_kem)
        .update(t.signed_prekey);
    h.update(le(t.signed_prekey_id)).update(ByteView(&flag, 1));
    if (t.one_time_prekey) h.update(*t.one_time_prekey).update(le(t.one_time_id));
    h.update(t.ct1).update(t.ct2);
    if (t.ct3) h.update(*t.ct3);
    return h.finalize();
}

std::array<std::uint8_t, kSignedTextLen> signed_text(const Digest& session_id) noexcept {
    return labelled_bytes<kSignedTextLen>(kHandshakeSigLabel, {session_id});
}

struct HandshakeKeys {
    Secret<32> root;
    Secret<32> chain;
    Secret<32> confirm;
};

HandshakeKeys derive_keys(std::initializer_list<const SecretBuffer*> secrets,
                          const Digest& session_id) {
    Secret<96> ikm;
    std::size_t n = 0;
    for (const SecretBuffer* s : secrets) {
        std::memcpy(ikm.data() + n, s->data(), kSharedSecretLen);
        n += kSharedSecretLen;
    }
    const auto info =
        labelled_bytes<kHandshakeRootInfo.labelled_size(32)>(kHandshakeRootInfo, {session_id});
    SecureBytes block = hkdf_sha256(Key32(kZeroSalt), ByteView(ikm.data(), n), info, 96);
    HandshakeKeys k;
    std::memcpy(k.root.data(), block.data(), 32);
    std::memcpy(k.chain.data(), block.data() + 32, 32);
    std::memcpy(k.confirm.data(), block.data() + 64, 32);
    zeroize_96(block.data());
    return k;
}

Secret<32> confirmation_tag(const HandshakeKeys& k, const Digest& session_id) noexcept {
    return hmac_sha256(ByteView(k.confirm.span()),
                       labelled_bytes<kConfirmTextLen>(kHandshakeConfirmLabel, {session_id}));
}

void hand_out_record(const SessionState& s, std::optional<CoreBuffer>& out) {
    session_write_into(s, out.emplace(session_record_size(s)).span());
}

PqResult<SecretBuffer> decaps_with_copy(KemPrivate private_key, Ciphertext ct) {
    SecretBuffer copy(kMlkemPrivateLen);
    std::memcpy(copy.data(), private_key.data(), kMlkemPrivateLen);
    return mlkem_decaps_secure(KemPrivate(copy.data(), kMlkemPrivateLen), ct);
}

}  // namespace

std::int32_t build_handshake(const HandshakeBuildInput& in, HandshakeBuilt& out) {
    auto identity = mldsa_keypair_secure(in.own_identity_seed);
    if (!identity) return ZV_ERR_OPEN;
    // A seed that does not belong to the given public key would sign a message
    // that every responder refuses.
    if (!equal_ct(identity.value->public_key, in.own_identity_public)) return ZV_ERR_OPEN;
    auto ephemeral = mlkem_keypair_secure(in.ephemeral_seed);
    if (!ephemeral) return ZV_ERR_OPEN;
    auto e1 = mlkem_encaps_secure(in.peer_identity_kem);
    if (!e1) return ZV_ERR_OPEN;
    auto e2 = mlkem_encaps_secure(in.peer_signed_prekey);
    if (!e2) return ZV_ERR_OPEN;
    PqResult<MlkemEncapsulation> e3;
    if (in.one_time_prekey) {
        e3 = mlkem_encaps_secure(*in.one_time_prekey);
        if (!e3) return ZV_ERR_OPEN;
    }
    const bool one_time = in.one_time_prekey.has_value();

    const Digest initiator = account_id(in.own_identity_public);
    const Digest responder = account_id(in.peer_identity_public);
    const Digest session_id = transcript_hash(
        Transcript{initiator, responder, in.now, ephemeral.value->public_key, in.peer_identity_kem,
                   in.peer_signed_prekey, in.signed_prekey_id, in.one_time_prekey, in.one_time_id,
                   e1.value->ciphertext, e2.value->ciphertext,
                   one_time ? std::optional<Ciphertext>(e3.value->ciphertext) : std::nullopt});

    CoreBuffer& message = out.message.emplace(one_time ? kHandshakeLenOneTime : kHandshakeLen);
    ByteWriter w(message.span());
    w.u8(kHandshakeVersion);
    w.bytes(in.own_identity_public);
    w.bytes(ephemeral.value->public_key);
    w.u64le(in.now);
    w.u32le(in.signed_prekey_id);
    w.u8(one_time ? 1 : 0);
    if (one_time) w.u32le(in.one_time_id);
    w.bytes(e1.value->ciphertext);
    w.bytes(e2.value->ciphertext);
    if (one_time) w.bytes(e3.value->ciphertext);
    const auto text = signed_text(session_id);
    std::uint8_t* signature = message.data() + w.written();
    if (pq::sign_mldsa(mldsa_secret_key_view(identity.value->secret_key), text, std::nullopt,
                       std::span<std::uint8_t, kMldsaSignatureLen>(
                           signature, kMldsaSignatureLen)) != pq::kOk) {
        out.message.reset();
        return ZV_ERR_OPEN;
    }
    w.bytes(ByteView(signature, kMldsaSignatureLen));  // already in place; advances the writer

    const HandshakeKeys keys =
        one_time ? derive_keys({&e1.value->shared_secret, &e2.value->shared_secret,
                                &e3.value->shared_secret},
                               session_id)
                 : derive_keys({&e1.value->shared_secret, &e2.value->shared_secret}, session_id);
    w.bytes(confirmation_tag(keys, session_id).span());
    if (!w.full()) fatal("handshake message left unfilled");

    SessionState s;
    s.session_id = session_id;
    s.root_key = keys.root;
    s.own_ratchet_public = ephemeral.value->public_key;
    std::memcpy(s.own_ratchet_private.data(), ephemeral.value->secret_key.data(), kMlkemPrivateLen);
    s.remote_ratchet_public.emplace();
    std::memcpy(s.remote_ratchet_public->data(), in.peer_signed_prekey.data(), kMlkemPublicLen);
    s.sending_chain_key = keys.chain;
    hand_out_record(s, out.session);
    return ZV_OK;
}

std::int32_t process_handshake(const HandshakeProcessInput& in,
                               std::optional<CoreBuffer>& session) {
    const ByteView m = in.message;
    if (m.size() < kHandshakeMinHeader || m[0] != kHandshakeVersion || m[kHandshakeFlagOffset] > 1)
        return ZV_ERR_OPEN;
    ByteReader r(m);
    must(r.skip(1));
    const IdentityPublic initiator_identity(must(r.take(kMldsaPublicLen)).data(), kMldsaPublicLen);
    const KemPublic ephemeral(must(r.take(kMlkemPublicLen)).data(), kMlkemPublicLen);
    const std::uint64_t time = must(r.u64le());
    // The distance is taken without sign and without wrapping around.
    const std::uint64_t skew = in.now >= time ? in.now - time : time - in.now;
    if (skew > in.max_skew) return ZV_ERR_OPEN;
    const bool one_time = m[kHandshakeFlagOffset] == 1;
    if (m.size() != (one_time ? kHandshakeLenOneTime : kHandshakeLen)) return ZV_ERR_OPEN;
    if (one_time && !in.one_time) return ZV_ERR_OPEN;

    const std::uint32_t signed_prekey_id = must(r.u32le());
    must(r.skip(1));
    const std::uint32_t one_time_id = one_time ? must(r.u32le()) : 0;
    auto ciphertext = [&r] {
        return Ciphertext(must(r.take(kMlkemCiphertextLen)).data(), kMlkemCiphertextLen);
    };
    const Ciphertext ct1 = ciphertext();
    const Ciphertext ct2 = ciphertext();
    const std::optional<Ciphertext> ct3 =
        one_time ? std::optional<Ciphertext>(ciphertext()) : std::nullopt;
    const ByteView signature = must(r.take(kMldsaSignatureLen));
    const ByteView tag = must(r.take(kTagLen));

    const Digest initiator = account_id(initiator_identity);
    const Digest session_id = transcript_hash(
        Transcript{initiator, in.own_account_id, time, ephemeral, in.identity_kem_public,
                   in.signed_prekey_public, signed_prekey_id,
                   one_time ? std::optional<KemPublic>(in.one_time->public_key) : std::nullopt,
                   one_time_id, ct1, ct2, ct3});
    const auto text = signed_text(session_id);
    if (pq::verify_mldsa(initiator_identity, text,
                         std::span<const std::uint8_t, kMldsaSignatureLen>(
                             signature.data(), kMldsaSignatureLen)) != pq::kOk)
        return ZV_ERR_OPEN;

    auto s1 = decaps_with_copy(in.identity_kem_private, ct1);
    if (!s1) return ZV_ERR_OPEN;
    auto s2 = decaps_with_copy(in.signed_prekey_private, ct2);
    if (!s2) return ZV_ERR_OPEN;
    PqResult<SecretBuffer> s3;
    if (one_time) {
        s3 = decaps_with_copy(in.one_time->private_key, *ct3);
        if (!s3) return ZV_ERR_OPEN;
    }
    const HandshakeKeys keys = one_time
                                   ? derive_keys({&*s1.value, &*s2.value, &*s3.value}, session_id)
                                   : derive_keys({&*s1.value, &*s2.value}, session_id);
    if (!equal_ct(confirmation_tag(keys, session_id).span(), tag)) return ZV_ERR_OPEN;

    SessionState s;
    s.session_id = session_id;
    s.root_key = keys.root;
    std::memcpy(s.own_ratchet_public.data(), in.signed_prekey_public.data(), kMlkemPublicLen);
    std::memcpy(s.own_ratchet_private.data(), in.signed_prekey_private.data(), kMlkemPrivateLen);
    s.remote_ratchet_public.emplace();
    std::memcpy(s.remote_ratchet_public->data(), ephemeral.data(), kMlkemPublicLen);
    s.receiving_chain_key = keys.chain;
    s.ratchet_due = true;
    hand_out_record(s, session);
    return ZV_OK;
}

}  // namespace zv::e2e
