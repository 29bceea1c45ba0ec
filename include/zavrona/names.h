/*
 * The name directory's deterministic core: the normal form of a typed name,
 * a name's directory slot and bucket, a hash chain and its link check, a
 * commitment, a proof-of-work puzzle, and the keys, secrets and tags of a name.
 *
 * Every digest is SHA-256 over an ASCII label, one zero byte and the inputs,
 * joined without lengths. Fixed-size inputs and outputs are bare pointers of
 * the sizes named below. Nothing keeps state; every function is reentrant.
 * Every pointer is checked first: a NULL one answers ZV_ERR_ARG and nothing
 * is written. A failing call writes nothing.
 *
 * Normal form: 4 to 32 characters from a-z, 0-9, "_" and "-", starting with
 * a letter, not ending with "_" or "-", never two of "_" and "-" side by
 * side. A typed name reaches it through Unicode NFKC, then full case folding,
 * then the loss of one leading "@"; anything else that survives (a letter
 * outside ASCII, a soft hyphen, a space) is refused with ZV_ERR_NAME_FORM.
 */
#ifndef ZAVRONA_NAMES_H
#define ZAVRONA_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_NAME_MIN_LEN 4
#define ZV_NAME_MAX_LEN 32
#define ZV_NAME_SLOT_LEN 32
#define ZV_NAME_CHAIN_LINK_LEN 32
#define ZV_NAME_CHAIN_LINKS 129
#define ZV_NAME_CHAIN_LEN 4128 /* 129 links of 32 bytes, link 0 first */
#define ZV_NAME_DIGEST_LEN 32
#define ZV_NAME_CONTACT_SEED_LEN 64
#define ZV_NAME_TAG_LEN 16
#define ZV_NAME_REQ_KEY_ITERATIONS 1048576

ZV_BEGIN_DECLS

/*
 * Writes the normal form of the NUL-terminated UTF-8 name into dst (no NUL
 * written) and its length into *name_len. Returns ZV_OK, ZV_ERR_ARG,
 * ZV_ERR_UTF8, ZV_ERR_NAME_FORM for every kind of refusal, or
 * ZV_ERR_NAME_BUFFER when dst_len is below the normal form's length
 * (at most ZV_NAME_MAX_LEN, so a buffer of that size always suffices).
 */
ZV_EXPORT int32_t zv_name_normalize(const char* name, uint8_t* dst, size_t dst_len,
                                    uint64_t* name_len) ZV_NOEXCEPT;

/*
 * The 32-byte directory slot of a name that is already in normal form:
 * "@alice" or "Alice" answers ZV_ERR_NAME_FORM. Returns ZV_OK, ZV_ERR_ARG,
 * ZV_ERR_UTF8 or ZV_ERR_NAME_FORM.
 */
ZV_EXPORT int32_t zv_name_slot(const char* name, uint8_t dst[ZV_NAME_SLOT_LEN]) ZV_NOEXCEPT;

/*
 * The bucket of a slot (its first 8 bytes are read) in a directory of
 * `entries` entries: 0 below 512 entries, otherwise the top
 * floor(log2 entries) - 8 bits of the slot. Returns ZV_OK or ZV_ERR_ARG.
 */
ZV_EXPORT int32_t zv_name_bucket(const uint8_t slot[ZV_NAME_SLOT_LEN], uint64_t entries,
                                 uint64_t* out_bucket) ZV_NOEXCEPT;

/*
 * Writes the 129 links of the hash chain of a 32-byte seed: link 128 is the
 * seed, link k hashes link k + 1, link 0 comes first. Returns ZV_OK,
 * ZV_ERR_ARG, or ZV_ERR_NAME_BUFFER when dst_len is below ZV_NAME_CHAIN_LEN.
 */
ZV_EXPORT int32_t zv_name_chain(const uint8_t seed[ZV_NAME_CHAIN_LINK_LEN], uint8_t* dst,
                                size_t dst_len) ZV_NOEXCEPT;

/* 1 when link (32) is the chain hash of next (32), 0 when not, ZV_ERR_ARG. */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_name_verify_link(const uint8_t link[ZV_NAME_CHAIN_LINK_LEN],
                                                    const uint8_t next[ZV_NAME_CHAIN_LINK_LEN])
    ZV_NOEXCEPT;

/* The 32-byte commitment to a, b and c (32 bytes each). ZV_OK or ZV_ERR_ARG. */
ZV_EXPORT int32_t zv_name_commit(const uint8_t a[ZV_NAME_DIGEST_LEN],
                                 const uint8_t b[ZV_NAME_DIGEST_LEN],
                                 const uint8_t c[ZV_NAME_DIGEST_LEN],
                                 uint8_t dst[ZV_NAME_DIGEST_LEN]) ZV_NOEXCEPT;

/*
 * Writes the puzzle digest of a (32), x and y into dst (32) and answers 1 when
 * it solves the puzzle (its first 20 bits are zero), 0 when not. x and y must
 * be non-NULL even when their length is 0 (ZV_ERR_ARG otherwise).
 */
ZV_EXPORT int32_t zv_name_puzzle(const uint8_t a[ZV_NAME_DIGEST_LEN], const uint8_t* x,
                                 size_t x_len, const uint8_t* y, size_t y_len,
                                 uint8_t dst[ZV_NAME_DIGEST_LEN]) ZV_NOEXCEPT;

/*
 * HKDF-Expand of the caller's pseudorandom key (any length, used as it is)
 * with the name's 32-byte input x: the 32-byte own key, or the 64-byte seed
 * of a contact key. Returns ZV_OK or ZV_ERR_ARG. The outputs are secrets.
 */
ZV_EXPORT int32_t zv_name_own(const uint8_t* prk, size_t prk_len,
                              const uint8_t x[ZV_NAME_DIGEST_LEN],
                              uint8_t dst[ZV_NAME_DIGEST_LEN]) ZV_NOEXCEPT;
ZV_EXPORT int32_t zv_name_contact_seed(const uint8_t* prk, size_t prk_len,
                                       const uint8_t x[ZV_NAME_DIGEST_LEN],
                                       uint8_t dst[ZV_NAME_CONTACT_SEED_LEN]) ZV_NOEXCEPT;

/*
 * The 32-byte first secret of x, y and z, joined without lengths (so "ab","c"
 * equals "a","bc"). All three pointers must be non-NULL whatever their length.
 */
ZV_EXPORT int32_t zv_name_first_secret(const uint8_t* x, size_t x_len, const uint8_t* y,
                                       size_t y_len, const uint8_t* z, size_t z_len,
                                       uint8_t dst[ZV_NAME_DIGEST_LEN]) ZV_NOEXCEPT;

/* The 16-byte first tag of data and a number. data must be non-NULL. */
ZV_EXPORT int32_t zv_name_first_tag(const uint8_t* data, size_t data_len, uint64_t number,
                                    uint8_t dst[ZV_NAME_TAG_LEN]) ZV_NOEXCEPT;

/*
 * The 32-byte request key: PBKDF2-HMAC-SHA256 over the name's bytes followed
 * by data, with the 32-byte salt s and 2^20 iterations, on the caller's
 * thread (a noticeable fraction of a second). The name is taken exactly as
 * typed and is NOT normalised: callers that want "Alice" and "alice" to agree
 * must normalise first. data must be non-NULL even when data_len is 0; the
 * name and data together must stay below 2^31 bytes (beyond that the process
 * ends). Returns ZV_OK, ZV_ERR_ARG or ZV_ERR_UTF8.
 */
ZV_EXPORT int32_t zv_name_req_key(const char* name, const uint8_t* data, size_t data_len,
                                  const uint8_t s[ZV_NAME_DIGEST_LEN],
                                  uint8_t dst[ZV_NAME_DIGEST_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
