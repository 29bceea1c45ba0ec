/*
 * Role keys and account keys, all derived again from the mnemonic or the
 * master seed whenever they are needed: the core stores none of them. Each
 * role is named by a label; different labels give independent seeds. An
 * application that needs several role keys derives the master seed once
 * (zv_mnemonic_to_master_seed) and then calls the seed-for-role functions.
 *
 * Every pointer is checked before anything else: a NULL one answers ZV_ERR_ARG
 * and nothing is written. A failing call writes nothing. Reentrant.
 * Private keys written here are the caller's to keep in locked memory and wipe.
 */
#ifndef ZAVRONA_KEYS_H
#define ZAVRONA_KEYS_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/pq.h>
#include <zavrona/status.h>

#define ZV_ABI_VERSION 1
#define ZV_ACCOUNT_ID_LEN 32
#define ZV_FIXED_KEY_LEN 32

ZV_BEGIN_DECLS

/* The version of this C interface: 1. */
ZV_EXPORT int32_t zv_abi_version(void) ZV_NOEXCEPT;

/* ML-DSA-65 seed (32) for a role: HKDF-Expand(master seed (64), label, 32).
 * label may be empty but not NULL. Returns 0 or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_mldsa_seed_for_role(const uint8_t* master_seed, const uint8_t* label,
                                         size_t label_len,
                                         uint8_t seed_out[ZV_MLDSA65_SEED_LEN]) ZV_NOEXCEPT;
/* ML-KEM-768 seed (64) for a role; its first 32 bytes equal the ML-DSA seed of
 * the same label. Returns 0 or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_mlkem_seed_for_role(const uint8_t* master_seed, const uint8_t* label,
                                         size_t label_len,
                                         uint8_t seed_out[ZV_MLKEM768_SEED_LEN]) ZV_NOEXCEPT;

/* The account's ML-DSA-65 key pair (1952, 4032) from a mnemonic. Returns 0;
 * ZV_ERR_ARG; ZV_ERR_UTF8; the mnemonic codes; ZV_ERR_KEYGEN. */
ZV_EXPORT int32_t zv_seed_keys(const char* mnemonic, uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN],
                               uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN]) ZV_NOEXCEPT;

/* As zv_seed_keys, plus the 32-byte account identifier of the public key. */
ZV_EXPORT int32_t zv_account_from_mnemonic(const char* mnemonic,
                                           uint8_t public_key[ZV_MLDSA65_PUBLIC_KEY_LEN],
                                           uint8_t secret_key[ZV_MLDSA65_SECRET_KEY_LEN],
                                           uint8_t account_id[ZV_ACCOUNT_ID_LEN]) ZV_NOEXCEPT;

/* The application's ML-KEM-768 encryption key pair (1184, 2400) from a
 * mnemonic. Returns 0; ZV_ERR_ARG; ZV_ERR_UTF8; the mnemonic codes; ZV_ERR_KEYGEN. */
ZV_EXPORT int32_t
zv_app_kem_from_mnemonic(const char* mnemonic, uint8_t public_key[ZV_MLKEM768_PUBLIC_KEY_LEN],
                         uint8_t secret_key[ZV_MLKEM768_SECRET_KEY_LEN]) ZV_NOEXCEPT;

/* The history key and the media key (32 each) of a 32-byte input key:
 * HKDF-SHA256 with no salt and the info "zv-history-key" or "zv-media-key".
 * Return 0 or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_history_key(const uint8_t input_key[ZV_FIXED_KEY_LEN],
                                 uint8_t key_out[ZV_FIXED_KEY_LEN]) ZV_NOEXCEPT;
ZV_EXPORT int32_t zv_media_key(const uint8_t input_key[ZV_FIXED_KEY_LEN],
                               uint8_t key_out[ZV_FIXED_KEY_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
