// Exports for end-to-end sessions, safety numbers and call keys.
#include <zavrona/e2e.h>

#include <cstring>

#include "core/common/core_buffer.h"
#include "core/common/secure_bytes.h"
#include "core/zv-messenger-e2e/handshake.h"
#include "core/zv-messenger-e2e/ratchet.h"
#include "core/zv-messenger-e2e/safety.h"
#include "views.h"

namespace {

namespace e2e = zv::e2e;

static_assert(ZV_E2E_IDENTITY_PUBLIC_LEN == e2e::kMldsaPublicLen &&
              ZV_E2E_IDENTITY_SEED_LEN == e2e::kMldsaSeedLen);
static_assert(ZV_E2E_KEM_PUBLIC_LEN == e2e::kMlkemPublicLen &&
              ZV_E2E_KEM_PRIVATE_LEN == e2e::kMlkemPrivateLen);
static_assert(ZV_E2E_KEM_SEED_LEN == e2e::kMlkemSeedLen &&
              ZV_E2E_ACCOUNT_ID_LEN == e2e::kAccountIdLen);
static_assert(ZV_E2E_HANDSHAKE_LEN == e2e::kHandshakeLen &&
              ZV_E2E_HANDSHAKE_ONE_TIME_LEN == e2e::kHandshakeLenOneTime);
static_assert(ZV_E2E_MAX_PLAINTEXT == e2e::kMaxPlaintext &&
              ZV_E2E_MAX_MESSAGE_LEN ==
                  e2e::kRatchetHeaderKem + e2e::kRatchetFixedTail + e2e::kMaxSealed);
static_assert(ZV_E2E_SESSION_MIN_LEN == e2e::kRecordMinLen &&
              ZV_E2E_SESSION_MAX_LEN == e2e::kRecordMaxLen);
static_assert(ZV_E2E_PARTY_CODE_LEN == e2e::kPartyCodeDigits &&
              ZV_E2E_SAFETY_NUMBER_LEN == e2e::kSafetyNumberDigits);
static_assert(ZV_E2E_CALL_KEYS_LEN == e2e::kCallKeysLen);
static_assert(ZV_E2E_HANDSHAKE_IDENTITY_OFFSET + ZV_E2E_IDENTITY_PUBLIC_LEN +
                      ZV_E2E_KEM_PUBLIC_LEN + 8 + 4 ==
                  e2e::kHandshakeFlagOffset &&
              ZV_E2E_HANDSHAKE_ONE_TIME_FLAG_OFFSET == e2e::kHandshakeFlagOffset &&
              ZV_E2E_HANDSHAKE_SIGNED_PREKEY_ID_OFFSET + 4 == e2e::kHandshakeFlagOffset &&
              ZV_E2E_HANDSHAKE_ONE_TIME_ID_OFFSET == e2e::kHandshakeMinHeader);

namespace zb = zv::bindings;

void release(std::optional<zv::CoreBuffer>& buf, uint8_t** out, size_t* out_len) noexcept {
    buf->release_to(out, out_len);
}

}  // namespace

extern "C" {

int32_t zv_e2e_build_handshake(const uint8_t* own_identity_public, const uint8_t* own_identity_seed,
                               const uint8_t* peer_identity_public,
                               const uint8_t* peer_identity_kem, const uint8_t* peer_signed_prekey,
                               uint32_t signed_prekey_id, int32_t has_one_time,
                               uint32_t one_time_id, const uint8_t* one_time_prekey,
                               const uint8_t* ephemeral_seed, uint64_t now, uint8_t** out_message,
                               size_t* out_message_len, uint8_t** out_session,
                               size_t* out_session_len) noexcept {
    const bool one_time = has_one_time == 1;
    if (own_identity_public == nullptr || own_identity_seed == nullptr ||
        peer_identity_public == nullptr || peer_identity_kem == nullptr ||
        peer_signed_prekey == nullptr || ephemeral_seed == nullptr || out_message == nullptr ||
        out_message_len == nullptr || out_session == nullptr || out_session_len == nullptr ||
        (one_time && one_time_prekey == nullptr))
        return ZV_ERR_ARG;
    const zv::Secret<e2e::kMldsaSeedLen> identity_seed(
        zb::in<e2e::kMldsaSeedLen>(own_identity_seed));
    const zv::Secret<e2e::kMlkemSeedLen> eph_seed(zb::in<e2e::kMlkemSeedLen>(ephemeral_seed));
    e2e::HandshakeBuildInput in{
        zb::in<e2e::kMldsaPublicLen>(own_identity_public),
        identity_seed.span(),
        zb::in<e2e::kMldsaPublicLen>(peer_identity_public),
        zb::in<e2e::kMlkemPublicLen>(peer_identity_kem),
        zb::in<e2e::kMlkemPublicLen>(peer_signed_prekey),
        signed_prekey_id,
        one_time ? std::optional<e2e::KemPublic>(zb::in<e2e::kMlkemPublicLen>(one_time_prekey))
                 : std::nullopt,
        one_time_id,
        eph_seed.span(),
        now,
    };
    e2e::HandshakeBuilt out;
    const int32_t rc = e2e::build_handshake(in, out);
    if (rc != ZV_OK) return rc;
    release(out.message, out_message, out_message_len);
    release(out.session, out_session, out_session_len);
    return ZV_OK;
}

int32_t zv_e2e_process_handshake(const uint8_t* message, size_t message_len,
                                 const uint8_t* own_account_id, const uint8_t* identity_kem_public,
                                 const uint8_t* identity_kem_private,
                                 const uint8_t* signed_prekey_public,
                                 const uint8_t* signed_prekey_private, int32_t has_one_time,
                                 const uint8_t* one_time_public, const uint8_t* one_time_private,
                                 uint64_t now, uint64_t max_skew, uint8_t** out_session,
                                 size_t* out_session_len) noexcept {
    const bool one_time = has_one_time == 1;
    if (message == nullptr || own_account_id == nullptr || identity_kem_public == nullptr ||
        identity_kem_private == nullptr || signed_prekey_public == nullptr ||
        signed_prekey_private == nullptr || out_session == nullptr || out_session_len == nullptr ||
        (one_time && (one_time_public == nullptr || one_time_private == nullptr)))
        return ZV_ERR_ARG;
    std::optional<e2e::OneTimePair> pair;
    if (one_time)
        pair = e2e::OneTimePair{zb::in<e2e::kMlkemPublicLen>(one_time_public),
                                zb::in<e2e::kMlkemPrivateLen>(one_time_private)};
    const e2e::HandshakeProcessInput in{
        zv::ByteView(message, message_len),
        zb::in<e2e::kAccountIdLen>(own_account_id),
        zb::in<e2e::kMlkemPublicLen>(identity_kem_public),
        zb::in<e2e::kMlkemPrivateLen>(identity_kem_private),
        zb::in<e2e::kMlkemPublicLen>(signed_prekey_public),
        zb::in<e2e::kMlkemPrivateLen>(signed_prekey_private),
        pair,
        now,
        max_skew,
    };
    std::optional<zv::CoreBuffer> session;
    const int32_t rc = e2e::process_handshake(in, session);
    if (rc != ZV_OK) return rc;
    release(session, out_session, out_session_len);
    return ZV_OK;
}

int32_t zv_e2e_encrypt(const uint8_t* state, size_t state_len, const uint8_t* plaintext,
                       size_t plaintext_len, const uint8_t* ratchet_seed, uint8_t** out_session,
                       size_t* out_session_len, uint8_t** out_message,
                       size_t* out_message_len) noexcept {
    if (state == nullptr || ratchet_seed == nullptr || out_session == nullptr ||
        out_session_len == nullptr || out_message == nullptr || out_message_len == nullptr ||
        (plaintext == nullptr && plaintext_len != 0))
        return ZV_ERR_ARG;
    const zv::Secret<e2e::kMlkemSeedLen> seed(zb::in<e2e::kMlkemSeedLen>(ratchet_seed));
    e2e::RatchetOutput out;
    const int32_t rc = e2e::ratchet_encrypt(
        zv::ByteView(state, state_len), zv::ByteView(plaintext, plaintext_len), seed.span(), out);
    if (rc != ZV_OK) return rc;
    release(out.session, out_session, out_session_len);
    release(out.payload, out_message, out_message_len);
    return ZV_OK;
}

int32_t zv_e2e_decrypt(const uint8_t* state, size_t state_len, const uint8_t* message,
                       size_t message_len, uint8_t** out_session, size_t* out_session_len,
                       uint8_t** out_plaintext, size_t* out_plaintext_len) noexcept {
    if (state == nullptr || message == nullptr || out_session == nullptr ||
        out_session_len == nullptr || out_plaintext == nullptr || out_plaintext_len == nullptr)
        return ZV_ERR_ARG;
    e2e::RatchetOutput out;
    const int32_t rc = e2e::ratchet_decrypt(zv::ByteView(state, state_len),
                                            zv::ByteView(message, message_len), out);
    if (rc != ZV_OK) return rc;
    release(out.session, out_session, out_session_len);
    release(out.payload, out_plaintext, out_plaintext_len);
    return ZV_OK;
}

int32_t zv_e2e_party_code(const uint8_t* identity, uint8_t** out, size_t* out_len) noexcept {
    if (identity == nullptr || out == nullptr || out_len == nullptr) return ZV_ERR_ARG;
    const auto code = e2e::party_code(zb::in<ZV_E2E_IDENTITY_VALUE_LEN>(identity));
    zv::hand_out_copy(zv::as_bytes(code.data(), code.size()), out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_safety_number(const uint8_t* identity_a, const uint8_t* identity_b, uint8_t** out,
                             size_t* out_len) noexcept {
    if (identity_a == nullptr || identity_b == nullptr || out == nullptr || out_len == nullptr)
        return ZV_ERR_ARG;
    const auto number = e2e::safety_number(zb::in<ZV_E2E_IDENTITY_VALUE_LEN>(identity_a),
                                           zb::in<ZV_E2E_IDENTITY_VALUE_LEN>(identity_b));
    zv::hand_out_copy(zv::as_bytes(number.data(), number.size()), out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_call_key(const uint8_t* call_secret, uint8_t* out) noexcept {
    if (call_secret == nullptr || out == nullptr) return ZV_ERR_ARG;
    const zv::Secret<ZV_E2E_CALL_SECRET_LEN> secret(zb::in<ZV_E2E_CALL_SECRET_LEN>(call_secret));
    const auto keys = e2e::call_keys(secret.span());
    std::memcpy(out, keys.data(), keys.size());
    return ZV_OK;
}

}  // extern "C"
