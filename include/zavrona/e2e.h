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
 * len + 28 bytes. Returns ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_e2e_seal_blob(const uint8_t *key, const uint8_t *nonce, const uint8_t *data,
                                   size_t len, uint8_t **out, size_t *out_len) ZV_NOEXCEPT;

/*
 * Opens a sealed blob of len bytes under key (32 bytes). On success *out is a
 * core buffer of len - 28 plaintext bytes. Returns ZV_OK, ZV_ERR_ARG, or
 * ZV_ERR_OPEN for a blob that is too short or does not authenticate; no
 * plaintext is ever handed out from a blob that fails.
 */
ZV_EXPORT int32_t zv_e2e_open_blob(const uint8_t *key, const uint8_t *blob, size_t len,
                                   uint8_t **out, size_t *out_len) ZV_NOEXCEPT;

/* Writes SHA-256(data[0..len]) into out (32 bytes). Returns ZV_OK or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_e2e_blob_id(const uint8_t *data, size_t len, uint8_t *out) ZV_NOEXCEPT;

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
ZV_EXPORT void zv_e2e_free(uint8_t *ptr, size_t len) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
