/*
 * Post-quantum primitives: ML-KEM-768 (FIPS 203) and ML-DSA-65 (FIPS 204).
 *
 * Every key, ciphertext and signature has the fixed size below; no length is
 * ever passed for one, and every pointer must refer to a buffer of exactly
 * that size. Key generation is deterministic from its seed and signing is
 * deterministic (no hedging randomness): the same inputs always give the same
 * bytes. The caller owns every buffer; nothing is kept after a call returns.
 * All functions are reentrant and may run on any thread at once.
 *
 * Two layers are exported:
 *  - the thin layer over OpenSSL (zv_keypair_from_seed_*, zv_sign_mldsa*,
 *    zv_verify_mldsa, zv_mlkem_encapsulate/decapsulate, zv_self_test), which
 *    answers the small positive codes ZV_PQ_*;
 *  - the core functions (zv_mldsa_keypair_from_seed, zv_mlkem_keypair_from_seed,
 *    zv_mlkem_encaps, zv_mlkem_decaps, zv_sign, zv_verify), which answer the
 *    core status codes of <zavrona/status.h>.
 * A failing call of either layer writes nothing into its outputs.
 *
 * Private keys handed out here are the caller's to protect: keep them in
 * locked memory and wipe them after use. Never reuse a seed for two keys.
 */
#ifndef ZAVRONA_PQ_H
#define ZAVRONA_PQ_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_MLDSA65_SEED_LEN 32
#define ZV_MLDSA65_PUBLIC_KEY_LEN 1952
#define ZV_MLDSA65_SECRET_KEY_LEN 4032
#define ZV_MLDSA65_SIGNATURE_LEN 3309
#define ZV_MLDSA65_CONTEXT_MAX 255
#define ZV_MLKEM768_SEED_LEN 64 /* d || z */
#define ZV_MLKEM768_PUBLIC_KEY_LEN 1184
#define ZV_MLKEM768_SECRET_KEY_LEN 2400
#define ZV_MLKEM768_CIPHERTEXT_LEN 1088
#define ZV_MLKEM768_SHARED_SECRET_LEN 32

/* Codes of the thin layer. */
typedef enum zv_pq_status {
    ZV_PQ_OK = 0, /* success; for zv_verify_mldsa: the signature is valid */
    ZV_PQ_INVALID_INPUT =
        1, /* a NULL pointer, a NULL message or context with a length, a context of 256+ */
    ZV_PQ_CONTEXT_FAILED = 2, /* an OpenSSL key or digest context could not be made */
    ZV_PQ_KEY_OP_FAILED = 3,  /* key generation, encapsulation or decapsulation failed */
    ZV_PQ_SIGN_FAILED = 4,
    ZV_PQ_BAD_SIGNATURE = 5, /* not valid, or verification could not start */
    ZV_PQ_SELF_TEST_MISMATCH = 6,
    ZV_PQ_PARAM_QUERY_FAILED = 7,
    ZV_PQ_PARAM_SIZE_MISMATCH = 8,
    ZV_PQ_PARAM_FETCH_FAILED = 9,
    ZV_PQ_BAD_SECRET_KEY = 10, /* the private key was rejected on import */
    ZV_PQ_BAD_PUBLIC_KEY = 11, /* the public key was rejected on import */
    ZV_PQ_SIGN_LENGTH_MISMATCH = 12
} zv_pq_status;

ZV_BEGIN_DECLS

/* Thin layer. */

/* ZV_PQ_OK, ZV_PQ_INVALID_INPUT, ZV_PQ_CONTEXT_FAILED, ZV_PQ_KEY_OP_FAILED,
 * ZV_PQ_PARAM_QUERY_FAILED, ZV_PQ_PARAM_SIZE_MISMATCH, ZV_PQ_PARAM_FETCH_FAILED. */
ZV_EXPORT int32_t zv_keypair_from_seed_mldsa(
    const uint8_t seed[ZV_MLDSA65_SEED_LEN], uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN],
    uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN]) ZV_NOEXCEPT;
/* The codes of zv_keypair_from_seed_mldsa. */
ZV_EXPORT int32_t zv_keypair_from_seed_mlkem(
    const uint8_t seed[ZV_MLKEM768_SEED_LEN], uint8_t public_key[ZV_MLKEM768_PUBLIC_KEY_LEN],
    uint8_t secret_key[ZV_MLKEM768_SECRET_KEY_LEN]) ZV_NOEXCEPT;
/* Signs msg (NULL only with msg_len 0) with an empty context. ZV_PQ_OK,
 * ZV_PQ_INVALID_INPUT, ZV_PQ_CONTEXT_FAILED, ZV_PQ_SIGN_FAILED,
 * ZV_PQ_BAD_SECRET_KEY, ZV_PQ_SIGN_LENGTH_MISMATCH. */
ZV_EXPORT int32_t zv_sign_mldsa(const uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN],
                                const uint8_t* msg, size_t msg_len,
                                uint8_t sig[ZV_MLDSA65_SIGNATURE_LEN]) ZV_NOEXCEPT;
/* As zv_sign_mldsa under a context string of 0 to 255 bytes (ctx NULL only with
 * ctx_len 0). A signature with a non-empty context does not verify through
 * zv_verify_mldsa. */
ZV_EXPORT int32_t zv_sign_mldsa_ctx(const uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN],
                                    const uint8_t* msg, size_t msg_len, const uint8_t* ctx,
                                    size_t ctx_len,
                                    uint8_t sig[ZV_MLDSA65_SIGNATURE_LEN]) ZV_NOEXCEPT;
/* Verifies sig over msg with the empty context: ZV_PQ_OK valid,
 * ZV_PQ_BAD_SIGNATURE not valid; ZV_PQ_INVALID_INPUT, ZV_PQ_CONTEXT_FAILED,
 * ZV_PQ_BAD_PUBLIC_KEY. */
ZV_EXPORT ZV_MUST_CHECK int32_t
zv_verify_mldsa(const uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN], const uint8_t* msg,
                size_t msg_len, const uint8_t sig[ZV_MLDSA65_SIGNATURE_LEN]) ZV_NOEXCEPT;
/* ZV_PQ_OK, ZV_PQ_INVALID_INPUT, ZV_PQ_CONTEXT_FAILED, ZV_PQ_KEY_OP_FAILED,
 * ZV_PQ_PARAM_SIZE_MISMATCH, ZV_PQ_BAD_PUBLIC_KEY. */
ZV_EXPORT int32_t zv_mlkem_encapsulate(const uint8_t public_key[ZV_MLKEM768_PUBLIC_KEY_LEN],
                                       uint8_t ciphertext[ZV_MLKEM768_CIPHERTEXT_LEN],
                                       uint8_t shared_secret[ZV_MLKEM768_SHARED_SECRET_LEN])
    ZV_NOEXCEPT;
/* A wrong ciphertext is not an error: it yields the implicit-rejection secret.
 * ZV_PQ_OK, ZV_PQ_INVALID_INPUT, ZV_PQ_CONTEXT_FAILED, ZV_PQ_KEY_OP_FAILED,
 * ZV_PQ_PARAM_SIZE_MISMATCH, ZV_PQ_BAD_SECRET_KEY. */
ZV_EXPORT ZV_MUST_CHECK int32_t
zv_mlkem_decapsulate(const uint8_t secret_key[ZV_MLKEM768_SECRET_KEY_LEN],
                     const uint8_t ciphertext[ZV_MLKEM768_CIPHERTEXT_LEN],
                     uint8_t shared_secret[ZV_MLKEM768_SHARED_SECRET_LEN]) ZV_NOEXCEPT;
/* Checks that key generation and signing are deterministic and that a signature
 * verifies only its own message: ZV_PQ_OK, ZV_PQ_SELF_TEST_MISMATCH, or the first
 * failing code. */
ZV_EXPORT int32_t zv_self_test(void) ZV_NOEXCEPT;

/* Core functions. */

/* 0; ZV_ERR_ARG for a NULL pointer; ZV_ERR_KEYGEN. */
ZV_EXPORT int32_t zv_mldsa_keypair_from_seed(
    const uint8_t seed[ZV_MLDSA65_SEED_LEN], uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN],
    uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN]) ZV_NOEXCEPT;
/* 0; ZV_ERR_ARG; ZV_ERR_KEYGEN. */
ZV_EXPORT int32_t zv_mlkem_keypair_from_seed(
    const uint8_t seed[ZV_MLKEM768_SEED_LEN], uint8_t public_key[ZV_MLKEM768_PUBLIC_KEY_LEN],
    uint8_t secret_key[ZV_MLKEM768_SECRET_KEY_LEN]) ZV_NOEXCEPT;
/* 0; ZV_ERR_ARG; ZV_ERR_OPEN when encapsulation fails (a rejected public key). */
ZV_EXPORT int32_t zv_mlkem_encaps(const uint8_t public_key[ZV_MLKEM768_PUBLIC_KEY_LEN],
                                  uint8_t ciphertext[ZV_MLKEM768_CIPHERTEXT_LEN],
                                  uint8_t shared_secret[ZV_MLKEM768_SHARED_SECRET_LEN]) ZV_NOEXCEPT;
/* 0; ZV_ERR_ARG; ZV_ERR_OPEN when decapsulation fails (a rejected private key). */
ZV_EXPORT ZV_MUST_CHECK int32_t
zv_mlkem_decaps(const uint8_t secret_key[ZV_MLKEM768_SECRET_KEY_LEN],
                const uint8_t ciphertext[ZV_MLKEM768_CIPHERTEXT_LEN],
                uint8_t shared_secret[ZV_MLKEM768_SHARED_SECRET_LEN]) ZV_NOEXCEPT;
/* 0; ZV_ERR_ARG for a NULL key or output, or a NULL message with a length;
 * ZV_ERR_SIGN. */
ZV_EXPORT int32_t zv_sign(const uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN], const uint8_t* msg,
                          size_t msg_len, uint8_t sig[ZV_MLDSA65_SIGNATURE_LEN]) ZV_NOEXCEPT;
/* 0 valid; ZV_ERR_ARG as for zv_sign; ZV_ERR_VERIFY for any other outcome. */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_verify(const uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN],
                                          const uint8_t* msg, size_t msg_len,
                                          const uint8_t sig[ZV_MLDSA65_SIGNATURE_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
