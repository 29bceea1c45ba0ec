/*
 * The 24-word mnemonic from which a whole identity grows, and its master seed.
 *
 * A mnemonic is 24 words of the BIP-39 English list (256 bits of entropy and an
 * 8-bit checksum), written with single spaces. Reading one accepts any letter
 * case, any run of Unicode white space between words, and unique prefixes of
 * four or more letters. The master seed is PBKDF2-HMAC-SHA256 over the 32
 * entropy bytes (not the sentence) with the salt "zv-salt" and 2^20 rounds;
 * it is not the BIP-39 seed. The caller must keep mnemonic, entropy and seed
 * secret and wipe them after use. Functions are reentrant.
 *
 * Every pointer is checked before anything else: a NULL one answers ZV_ERR_ARG
 * and nothing is written. Texts are NUL-terminated UTF-8.
 */
#ifndef ZAVRONA_MNEMONIC_H
#define ZAVRONA_MNEMONIC_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_MNEMONIC_WORDS 24
#define ZV_MNEMONIC_MAX_LEN 215 /* without the terminating NUL */
#define ZV_MNEMONIC_ENTROPY_LEN 32
#define ZV_MASTER_SEED_LEN 64

ZV_BEGIN_DECLS

/*
 * Writes a new mnemonic from fresh, health-checked entropy into buf as a
 * NUL-terminated text and its length (without the NUL) into *out_len.
 * Returns 0; ZV_ERR_ARG; ZV_ERR_NO_SEED when the operating system's generator
 * failed; ZV_ERR_SEED_HEALTH for any other seed failure; ZV_ERR_BUFFER when cap
 * is not larger than the text (ZV_MNEMONIC_MAX_LEN + 1 always suffices).
 * Nothing is written on failure.
 */
ZV_EXPORT int32_t zv_generate_mnemonic(char* buf, size_t cap, size_t* out_len) ZV_NOEXCEPT;

/*
 * The 32 entropy bytes of a mnemonic into out. Returns 0; ZV_ERR_ARG;
 * ZV_ERR_UTF8; ZV_ERR_MNEMONIC_WORDS (not 24 words); ZV_ERR_MNEMONIC_WORD (a
 * word neither in the list nor a unique prefix of 4+ letters); ZV_ERR_MNEMONIC_CHECKSUM.
 */
ZV_EXPORT int32_t zv_mnemonic_to_entropy(const char* text,
                                         uint8_t out[ZV_MNEMONIC_ENTROPY_LEN]) ZV_NOEXCEPT;

/* The 64-byte master seed of a mnemonic into out; the codes of
 * zv_mnemonic_to_entropy. Costs 2^20 HMAC-SHA256 computations. */
ZV_EXPORT int32_t zv_mnemonic_to_master_seed(const char* text,
                                             uint8_t out[ZV_MASTER_SEED_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
