#include "ratchet.h"

#include <zavrona/e2e.h>
#include <zavrona/status.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "blob.h"
#include "core/common/crypto.h"
#include "core/zv-pq/pq.h"
#include "session_record.h"

namespace zv::e2e {
namespace {

constexpr std::uint8_t kZeroSalt[32] = {};
constexpr std::uint8_t kSeedByte = 0x01;
constexpr std::uint8_t kChainByte = 0x02;

std::array<std::uint8_t, kRatchetAdLen> associated_data(
    const std::array<std::uint8_t, kSessionIdLen>& session_id, std::uint32_t pn, std::uint32_t num,
    ByteView sender_public) noexcept {
    std::array<std::uint8_t, kRatchetAdLen> ad;
    ByteWriter w(ad);
    w.bytes(session_id);
    w.u32le(pn);
    w.u32le(num);
    w.bytes(sender_public);
    return ad;
}

void hand_out_record(const SessionState& s, std::optional<CoreBuffer>& out) {
    session_write_into(s, out.emplace(session_record_size(s)).span());
}

// Keeps the seeds of numbers [from, to) of a chain, advancing the chain key.
void keep_seeds(Secret<32>& chain_key, const RatchetPublic& ratchet_public, std::uint32_t from,
                std::uint32_t to, std::vector<SkippedKey>& kept) {
    if (from >= to) return;
    kept.reserve(kept.size() + (to - from));
    for (std::uint64_t n = from; n < to; ++n) {
        ChainStep step = chain_step(chain_key);
        SkippedKey& k = kept.emplace_back();
        k.ratchet_public = ratchet_public;
        k.number = static_cast<std::uint32_t>(n);
        k.seed = step.seed;
        chain_key = step.next_chain_key;
    }
}

// A gap that saturates at zero: a number at or below the count is no gap.
std::uint32_t gap(std::uint32_t number, std::uint32_t count) noexcept {
    return number > count ? number - count : 0;
}

}  // namespace

ChainStep chain_step(const Secret<32>& chain_key) noexcept {
    // One keying of the chain key serves both of its MACs.
    HmacSha256 h(chain_key.span());
    ChainStep s;
    h.update(ByteView(&kSeedByte, 1)).finalize(s.seed.span());
    h.update(ByteView(&kChainByte, 1)).finalize(s.next_chain_key.span());
    return s;
}

MessageKey message_key(const Secret<32>& seed) {
    Secret<kMessageKeyLen> okm;
    hkdf_sha256_into(Key32(kZeroSalt), seed.span(), kRatchetMessageInfo.bytes(), okm.span());
    MessageKey k;
    std::memcpy(k.key.data(), okm.data(), 32);
    std::memcpy(k.nonce.data(), okm.data() + 32, 12);
    return k;
}

RootStep root_step(const Secret<32>& root_key,
                   std::span<const std::uint8_t, kSharedSecretLen> shared_secret) {
    Secret<64> okm;
    hkdf_sha256_into(root_key.span(), shared_secret, kRatchetRootInfo.bytes(), okm.span());
    RootStep r;
    std::memcpy(r.root_key.data(), okm.data(), 32);
    std::memcpy(r.chain_key.data(), okm.data() + 32, 32);
    return r;
}

std::size_t padded_length(std::size_t plaintext_len) noexcept {
    const std::size_t p = static_cast<std::size_t>(pad_len(plaintext_len + 1));
    return std::max(std::min(p, kMaxPlaintext), plaintext_len + 1);
}

std::int32_t ratchet_encrypt(ByteView record, ByteView plaintext,
                             std::span<const std::uint8_t, kMlkemSeedLen> ratchet_seed,
                             RatchetOutput& out) {
    RecordRead read = session_read(record);
    if (!read) return ZV_ERR_OPEN;
    if (plaintext.size() > kMaxPlaintext) return ZV_ERR_OPEN;
    SessionState& s = *read.state;

    Secret<32> chain;
    std::uint32_t num = 0;
    std::uint32_t pn = 0;
    std::optional<MlkemKeyPair> fresh_pair;
    std::optional<Secret<32>> fresh_root;
    std::optional<KemCiphertext> fresh_ciphertext;
    if (!s.ratchet_due) {
        if (!s.sending_chain_key) return ZV_ERR_OPEN;
        chain = *s.sending_chain_key;
        num = s.send_count;
        pn = s.previous_send_count;
    } else {
        if (!s.remote_ratchet_public) return ZV_ERR_OPEN;
        auto enc = mlkem_encaps_secure(*s.remote_ratchet_public);
        if (!enc) return ZV_ERR_OPEN;
        auto pair = mlkem_keypair_secure(ratchet_seed);
        if (!pair) return ZV_ERR_OPEN;
        RootStep rs = root_step(s.root_key, std::span<const std::uint8_t, kSharedSecretLen>(
                                                enc.value->shared_secret.data(), kSharedSecretLen));
        fresh_root = rs.root_key;
        chain = rs.chain_key;
        fresh_ciphertext = enc.value->ciphertext;
        fresh_pair.emplace(std::move(*pair.value));
        pn = s.send_count;
        num = 0;
    }
    if (num == kInvalidMessageNumber) return ZV_ERR_OPEN;

    const ChainStep step = chain_step(chain);
    const MessageKey mk = message_key(step.seed);
    const RatchetPublic& own_public = fresh_pair ? fresh_pair->public_key : s.own_ratchet_public;
    const std::optional<KemCiphertext>& carried =
        fresh_pair ? fresh_ciphertext : s.pending_kem_ciphertext;
    const auto ad = associated_data(s.session_id, pn, num, own_public);

    const std::size_t padded = padded_length(plaintext.size());
    const std::size_t header = carried ? kRatchetHeaderKem : kRatchetHeaderNoKem;
    CoreBuffer& message = out.payload.emplace(header + kRatchetFixedTail + padded + kAeadTagLen);
    ByteWriter w(message.span());
    w.bytes(own_public);
    w.u8(carried ? 1 : 0);
    if (carried) w.bytes(*carried);
    w.u32le(pn);
    w.u32le(num);
    w.u32le(static_cast<std::uint32_t>(padded + kAeadTagLen));
    // The plaintext is sealed from the caller's memory straight into the
    // body; only the padding is written there first, and sealed in place.
    std::uint8_t* body = message.data() + w.written();
    std::uint8_t* padding = body + plaintext.size();
    padding[0] = kPadMarker;
    std::memset(padding + 1, 0, padded - plaintext.size() - 1);
    aead_seal_into(mk.key.span(), mk.nonce.span(),
                   {plaintext, ByteView(padding, padded - plaintext.size())}, ad,
                   std::span<std::uint8_t>(body, padded + kAeadTagLen));

    s.sending_chain_key = step.next_chain_key;
    s.send_count = num + 1;
    s.previous_send_count = pn;
    if (fresh_pair) {
        s.root_key = *fresh_root;
        s.own_ratchet_public = fresh_pair->public_key;
        s.own_ratchet_private =
            std::move(fresh_pair->secret_key);  // the old key is wiped on release
        s.pending_kem_ciphertext = fresh_ciphertext;
    }
    s.ratchet_due = false;
    hand_out_record(s, out.session);
    return ZV_OK;
}

namespace {

std::int32_t decrypt_into(ByteView record, ByteView message, RatchetOutput& out) {
    RecordRead read = session_read(record);
    if (!read) return ZV_ERR_OPEN;
    SessionState& s = *read.state;

    ByteReader r(message);
    const auto sender_bytes = r.take(kMlkemPublicLen);
    const auto flag = r.u8();
    if (!sender_bytes || !flag || *flag > 1) return ZV_ERR_OPEN;
    std::optional<ByteView> kem_ciphertext;
    if (*flag == 1) {
        kem_ciphertext = r.take(kMlkemCiphertextLen);
        if (!kem_ciphertext) return ZV_ERR_OPEN;
    }
    const auto pn = r.u32le();
    const auto num = r.u32le();
    const auto clen = r.u32le();
    if (!pn || !num || !clen) return ZV_ERR_OPEN;
    if (*num == kInvalidMessageNumber || *clen > kMaxSealed || r.remaining() != *clen)
        return ZV_ERR_OPEN;
    const ByteView sealed = r.rest();
    RatchetPublic sender;
    std::memcpy(sender.data(), sender_bytes->data(), kMlkemPublicLen);
    const auto ad = associated_data(s.session_id, *pn, *num, sender);
    // Decrypted straight into the buffer handed out; a body shorter than a
    // tag fails at the open, after the replay check.
    CoreBuffer& padded =
        out.payload.emplace(sealed.size() >= kAeadTagLen ? sealed.size() - kAeadTagLen : 0);

    auto kept = std::find_if(
        s.skipped_keys.begin(), s.skipped_keys.end(),
        [&](const SkippedKey& k) { return k.number == *num && k.ratchet_public == sender; });
    if (kept != s.skipped_keys.end()) {
        const MessageKey mk = message_key(kept->seed);
        if (!aead_open_into(mk.key.span(), mk.nonce.span(), sealed, ad, padded.span()))
            return ZV_ERR_OPEN;
        skipped_key_take(s.skipped_keys, static_cast<std::size_t>(kept - s.skipped_keys.begin()));
    } else {
        const bool new_chain = !s.remote_ratchet_public || *s.remote_ratchet_public != sender;
        if (!new_chain && *num < s.receive_count) return ZV_ERR_REPLAY;

        std::vector<SkippedKey> fresh;  // oldest first: the closed chain's, then the open one's
        std::optional<Secret<32>> fresh_root;
        Secret<32> chain;
        bool due = s.ratchet_due;
        if (new_chain) {
            if (!kem_ciphertext) return ZV_ERR_OPEN;
            if (s.remote_ratchet_public && s.receiving_chain_key) {
                if (gap(*pn, s.receive_count) > kMaxGap) return ZV_ERR_OPEN;
                Secret<32> closing = *s.receiving_chain_key;
                keep_seeds(closing, *s.remote_ratchet_public, s.receive_count, *pn, fresh);
            }
            auto shared = mlkem_decaps_secure(std::span<const std::uint8_t, kMlkemPrivateLen>(
                                                  s.own_ratchet_private.data(), kMlkemPrivateLen),
                                              std::span<const std::uint8_t, kMlkemCiphertextLen>(
                                                  kem_ciphertext->data(), kMlkemCiphertextLen));
            if (!shared) return ZV_ERR_OPEN;
            RootStep rs = root_step(s.root_key, std::span<const std::uint8_t, kSharedSecretLen>(
                                                    shared.value->data(), kSharedSecretLen));
            if (*num > kMaxGap) return ZV_ERR_OPEN;
            fresh_root = rs.root_key;
            chain = rs.chain_key;
            keep_seeds(chain, sender, 0, *num, fresh);
            due = true;
        } else {
            if (!s.receiving_chain_key) return ZV_ERR_OPEN;
            if (gap(*num, s.receive_count) > kMaxGap) return ZV_ERR_OPEN;
            chain = *s.receiving_chain_key;
            keep_seeds(chain, sender, s.receive_count, *num, fresh);
        }
        const ChainStep step = chain_step(chain);
        const MessageKey mk = message_key(step.seed);
        if (!aead_open_into(mk.key.span(), mk.nonce.span(), sealed, ad, padded.span()))
            return ZV_ERR_OPEN;

        if (fresh_root) s.root_key = *fresh_root;
        s.receiving_chain_key = step.next_chain_key;
        s.remote_ratchet_public = sender;
        s.receive_count = *num + 1;
        s.ratchet_due = due;
        skipped_keys_append(s.skipped_keys, std::move(fresh));
    }

    // Padding: trailing zeros, then the marker, which must be there. Only the
    // plaintext is handed out; the padding behind it is public.
    const std::uint8_t* p = padded.data();
    std::size_t end = padded.size();
    for (std::uint64_t word = 0; end >= 8; end -= 8) {  // a word at a time over the zeros
        std::memcpy(&word, p + end - 8, 8);
        if (word != 0) break;
    }
    while (end > 0 && p[end - 1] == 0) --end;
    if (end == 0 || p[end - 1] != kPadMarker) return ZV_ERR_OPEN;
    padded.shrink(end - 1);

    hand_out_record(s, out.session);
    return ZV_OK;
}

}  // namespace

std::int32_t ratchet_decrypt(ByteView record, ByteView message, RatchetOutput& out) {
    const std::int32_t rc = decrypt_into(record, message, out);
    if (rc != ZV_OK) {
        out.payload.reset();  // wipes whatever was decrypted
        out.session.reset();
    }
    return rc;
}

}  // namespace zv::e2e
