/*
 * Sealed blobs, blob ids, padded lengths and core buffers.
 *
 * A sealed blob is nonce (12) || ChaCha20-Poly1305 ciphertext (n) || tag (16)
 * under a 32-byte key, with the associated data "zv-media" and one zero byte.
 *
 * Core buffers: a (pointer, length) pair the core allocates and the caller
 * owns; give it back exactly once with zv_e2e_free(ptr, len). A zero-length
 * buffer carries a non-null placeholder pointer that must not be read or
 * written. A failing call stores nothing in its out-parameters.
 *
 * These functions keep no state, take no locks and may be called from any
 * thread. Every pointer argument is checked first: a null one answers
 * ZV_ERR_ARG before any output is touched. No function keeps a caller's pointer.
 */
#ifndef ZAVRONA_E2E_H
#define ZAVRONA_E2E_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_E2E_KEY_LEN 32
#define ZV_E2E_NONCE_LEN 12
#define ZV_E2E_TAG_LEN 16
#define ZV_E2E_BLOB_OVERHEAD 28 /* nonce + tag */
#define ZV_E2E_BLOB_ID_LEN 32

ZV_BEGIN_DECLS

/*
 * Seals len bytes of data under key (32 bytes) and nonce (12 bytes).
 * data may be NULL when len is 0. The caller chooses the nonce and must never
 * use one nonce twice under one key. On success *out is a core buffer of
 * len + ZV_E2E_BLOB_OVERHEAD bytes. Returns ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_e2e_seal_blob(const uint8_t key[ZV_E2E_KEY_LEN],
                                   const uint8_t nonce[ZV_E2E_NONCE_LEN], const uint8_t* data,
                                   size_t len, uint8_t** out, size_t* out_len) ZV_NOEXCEPT;

/*
 * Opens a sealed blob of len bytes under key (32 bytes). On success *out is a
 * core buffer of len - ZV_E2E_BLOB_OVERHEAD plaintext bytes. Returns ZV_OK,
 * ZV_ERR_ARG, or ZV_ERR_OPEN for a blob that is too short or does not
 * authenticate; no plaintext is ever handed out from a blob that fails.
 */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_e2e_open_blob(const uint8_t key[ZV_E2E_KEY_LEN],
                                                 const uint8_t* blob, size_t len, uint8_t** out,
                                                 size_t* out_len) ZV_NOEXCEPT;

/* Writes SHA-256(data[0..len]) into out (32 bytes). Returns ZV_OK or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_e2e_blob_id(const uint8_t* data, size_t len,
                                 uint8_t out[ZV_E2E_BLOB_ID_LEN]) ZV_NOEXCEPT;

/*
 * The padded length of an n-byte plaintext: 256 below 256, otherwise n rounded
 * up to a multiple of 2^(floor(log2 n) - 4). Never less than n; an n whose
 * padded length exceeds 64 bits is outside the domain and ends the process.
 */
ZV_EXPORT uint64_t zv_e2e_pad_len(uint64_t length) ZV_NOEXCEPT;

/*
 * Wipes and releases a core buffer. Does nothing when ptr is NULL or len is 0
 * (which covers the placeholder of an empty buffer).
 */
ZV_EXPORT void zv_e2e_free(uint8_t* ptr, size_t len) ZV_NOEXCEPT;

/*
 * Releases, without wiping, a core buffer that holds nothing secret: a sealed
 * blob, a handshake message, or a message from zv_e2e_encrypt. It saves the
 * wipe of a large ciphertext. Never give it a plaintext, a session record or
 * any other secret: those would stay in freed memory. Does nothing when ptr is
 * NULL or len is 0.
 */
ZV_EXPORT void zv_e2e_free_ciphertext(uint8_t* ptr, size_t len) ZV_NOEXCEPT;

/*
 * End-to-end sessions.
 *
 * The core keeps no session state. A session lives in a session record that
 * the caller stores and passes to every call; each successful call returns
 * the next record. The caller's duties:
 *  - Store the returned record durably BEFORE sending a message made from it,
 *    and replace the old copy. An older record re-derives message keys that
 *    were already used.
 *  - The record holds the session's secret keys in the clear: keep it where
 *    secrets are kept (never in logs or unprotected files), and wipe copies.
 *  - Never reuse a ratchet_seed or an ephemeral_seed; take each from a fresh
 *    random source.
 *  - On the responder's side, check the initiator's identity key (the
 *    ZV_E2E_IDENTITY_PUBLIC_LEN bytes at ZV_E2E_HANDSHAKE_IDENTITY_OFFSET of
 *    the handshake message) against the expected contact, and refuse a
 *    session id that is already held (the core remembers no handshake).
 *  - Delete each one-time prekey once a handshake has used it.
 *  - Serialise calls on one record; the functions are otherwise reentrant.
 * A failing call hands out nothing and the caller's record stays valid.
 * All sizes are bytes; times are seconds since 1970 (the unit of now and
 * max_skew), compared without sign and without wrap-around.
 */

#define ZV_E2E_IDENTITY_PUBLIC_LEN 1952 /* ML-DSA-65 public key */
#define ZV_E2E_IDENTITY_SEED_LEN 32     /* ML-DSA-65 seed */
#define ZV_E2E_KEM_PUBLIC_LEN 1184      /* ML-KEM-768 public key */
#define ZV_E2E_KEM_PRIVATE_LEN 2400     /* ML-KEM-768 private key */
#define ZV_E2E_KEM_SEED_LEN 64          /* ML-KEM-768 seed: ephemeral_seed, ratchet_seed */
#define ZV_E2E_ACCOUNT_ID_LEN 32
#define ZV_E2E_HANDSHAKE_LEN 8667          /* message without a one-time prekey */
#define ZV_E2E_HANDSHAKE_ONE_TIME_LEN 9759 /* message with one */
/* Where a responder reads the initiator's identity key, and which prekey
 * pairs a handshake message needs. */
#define ZV_E2E_HANDSHAKE_IDENTITY_OFFSET 1            /* after the version byte */
#define ZV_E2E_HANDSHAKE_SIGNED_PREKEY_ID_OFFSET 3145 /* 4 bytes, little-endian */
#define ZV_E2E_HANDSHAKE_ONE_TIME_FLAG_OFFSET 3149    /* 1 byte: 1 with a one-time prekey */
#define ZV_E2E_HANDSHAKE_ONE_TIME_ID_OFFSET 3150 /* 4 bytes, little-endian, when the flag is 1 */
#define ZV_E2E_MAX_PLAINTEXT 1048576
#define ZV_E2E_MAX_MESSAGE_LEN 1050878
#define ZV_E2E_SESSION_MIN_LEN 3673
#define ZV_E2E_SESSION_MAX_LEN 2446009
#define ZV_E2E_IDENTITY_VALUE_LEN 32
#define ZV_E2E_PARTY_CODE_LEN 30    /* ASCII digits, no terminator */
#define ZV_E2E_SAFETY_NUMBER_LEN 60 /* ASCII digits, no terminator */
#define ZV_E2E_CALL_SECRET_LEN 32
#define ZV_E2E_CALL_KEYS_LEN 64 /* call key (32) || frame key (32) */

/*
 * Initiator: opens a session with one message. Signs with the ML-DSA-65 key
 * made from own_identity_seed, which must belong to own_identity_public.
 * one_time_prekey is read only when has_one_time is 1. On ZV_OK the caller
 * owns two core buffers: the handshake message (8667 or 9759 bytes) and the
 * initiator's session record, from which it may encrypt at once.
 * ZV_ERR_ARG: a null pointer (one_time_prekey only when has_one_time is 1).
 * ZV_ERR_OPEN: the seed does not match own_identity_public, or a key
 * generation, encapsulation or signing failed (for example a rejected key).
 */
ZV_EXPORT int32_t zv_e2e_build_handshake(
    const uint8_t own_identity_public[ZV_E2E_IDENTITY_PUBLIC_LEN],
    const uint8_t own_identity_seed[ZV_E2E_IDENTITY_SEED_LEN],
    const uint8_t peer_identity_public[ZV_E2E_IDENTITY_PUBLIC_LEN],
    const uint8_t peer_identity_kem[ZV_E2E_KEM_PUBLIC_LEN],
    const uint8_t peer_signed_prekey[ZV_E2E_KEM_PUBLIC_LEN], uint32_t signed_prekey_id,
    int32_t has_one_time, uint32_t one_time_id, const uint8_t* one_time_prekey,
    const uint8_t ephemeral_seed[ZV_E2E_KEM_SEED_LEN], uint64_t now, uint8_t** out_message,
    size_t* out_message_len, uint8_t** out_session, size_t* out_session_len) ZV_NOEXCEPT;

/*
 * Responder: checks a handshake message and opens its side of the session.
 * The caller picks the signed prekey pair by the id at
 * ZV_E2E_HANDSHAKE_SIGNED_PREKEY_ID_OFFSET of the message and, when the byte
 * at ZV_E2E_HANDSHAKE_ONE_TIME_FLAG_OFFSET is 1, the one-time pair by the id at
 * ZV_E2E_HANDSHAKE_ONE_TIME_ID_OFFSET; a wrong pair fails. A message whose time lies more than
 * max_skew from now is refused. On ZV_OK the caller owns the responder's
 * session record. ZV_ERR_ARG: a null pointer (the one-time pair only when
 * has_one_time is 1). ZV_ERR_OPEN: every refusal, without telling them apart.
 */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_e2e_process_handshake(
    const uint8_t* message, size_t message_len, const uint8_t own_account_id[ZV_E2E_ACCOUNT_ID_LEN],
    const uint8_t identity_kem_public[ZV_E2E_KEM_PUBLIC_LEN],
    const uint8_t identity_kem_private[ZV_E2E_KEM_PRIVATE_LEN],
    const uint8_t signed_prekey_public[ZV_E2E_KEM_PUBLIC_LEN],
    const uint8_t signed_prekey_private[ZV_E2E_KEM_PRIVATE_LEN], int32_t has_one_time,
    const uint8_t* one_time_public, const uint8_t* one_time_private, uint64_t now,
    uint64_t max_skew, uint8_t** out_session, size_t* out_session_len) ZV_NOEXCEPT;

/*
 * Encrypts plaintext (NULL only with length 0, at most ZV_E2E_MAX_PLAINTEXT)
 * on the session in state. ratchet_seed (64) is required on every call and
 * used only when a KEM step is due; never reuse one. On ZV_OK the caller owns
 * the next session record (store it before sending) and the message.
 * ZV_ERR_ARG: a null pointer. ZV_ERR_OPEN: a record that does not parse, a
 * plaintext too long, nothing to send on, or a failed primitive.
 */
ZV_EXPORT int32_t zv_e2e_encrypt(const uint8_t* state, size_t state_len, const uint8_t* plaintext,
                                 size_t plaintext_len,
                                 const uint8_t ratchet_seed[ZV_E2E_KEM_SEED_LEN],
                                 uint8_t** out_session, size_t* out_session_len,
                                 uint8_t** out_message, size_t* out_message_len) ZV_NOEXCEPT;

/*
 * Decrypts a ratchet message on the session in state. On ZV_OK the caller
 * owns the next session record and the plaintext. ZV_ERR_ARG: a null
 * pointer. ZV_ERR_REPLAY: a message of the current receiving chain whose key
 * was already used or dropped. ZV_ERR_OPEN: everything else (malformed,
 * tampered, another session, a gap over 1000). On failure keep the old record.
 */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_e2e_decrypt(const uint8_t* state, size_t state_len,
                                               const uint8_t* message, size_t message_len,
                                               uint8_t** out_session, size_t* out_session_len,
                                               uint8_t** out_plaintext,
                                               size_t* out_plaintext_len) ZV_NOEXCEPT;

/*
 * The 30-digit party code of a 32-byte identity value, as a core buffer of
 * exactly 30 ASCII digits. ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_e2e_party_code(const uint8_t identity[ZV_E2E_IDENTITY_VALUE_LEN],
                                    uint8_t** out, size_t* out_len) ZV_NOEXCEPT;

/*
 * The 60-digit safety number of two 32-byte identity values: the party code
 * of the smaller value (compared byte by byte) first. Independent of the
 * argument order. A core buffer of exactly 60 ASCII digits. ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_e2e_safety_number(const uint8_t identity_a[ZV_E2E_IDENTITY_VALUE_LEN],
                                       const uint8_t identity_b[ZV_E2E_IDENTITY_VALUE_LEN],
                                       uint8_t** out, size_t* out_len) ZV_NOEXCEPT;

/*
 * Writes the call key and the frame key made from a 32-byte call secret into
 * out (64 bytes, a caller buffer). ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_e2e_call_key(const uint8_t call_secret[ZV_E2E_CALL_SECRET_LEN],
                                  uint8_t out[ZV_E2E_CALL_KEYS_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
