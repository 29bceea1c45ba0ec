/*
 * Wake handles and their registry: small tools for waking peers.
 *
 * A wake handle is ZV_WAKE_HANDLE_LEN bytes: a 16-byte handle id, then a
 * 64-bit number, little-endian. An inline wake record is ZV_WAKE_INLINE_LEN
 * bytes: a 32-byte key, then the same number. Neither carries a version or a
 * tag: the length alone tells them apart, and the number is the caller's.
 *
 * A registry hands out one random handle id per 32-byte key and keeps the
 * pair for its own lifetime (nothing is persisted: a new registry gives new
 * ids). Ids are not derived from keys. A registry takes no lock: calls on one
 * registry must not overlap. Everything else may run on any thread.
 *
 * Unlike most of the core, these functions return 1 for success and 0 for
 * failure; a failing call writes nothing.
 */
#ifndef ZAVRONA_WAKE_H
#define ZAVRONA_WAKE_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>

#define ZV_WAKE_HANDLE_ID_LEN 16
#define ZV_WAKE_KEY_LEN 32
#define ZV_WAKE_HANDLE_LEN 24
#define ZV_WAKE_INLINE_LEN 40

ZV_BEGIN_DECLS

typedef struct WakeRegistry WakeRegistry;

ZV_EXPORT int32_t zv_wake_handle_encode(const uint8_t id[ZV_WAKE_HANDLE_ID_LEN], uint64_t number,
                                        uint8_t out[ZV_WAKE_HANDLE_LEN]) ZV_NOEXCEPT;
/* 1 only when in_len is exactly ZV_WAKE_HANDLE_LEN. */
ZV_EXPORT int32_t zv_wake_handle_decode(const uint8_t* in, size_t in_len,
                                        uint8_t id_out[ZV_WAKE_HANDLE_ID_LEN],
                                        uint64_t* number_out) ZV_NOEXCEPT;
ZV_EXPORT int32_t zv_wake_inline_encode(const uint8_t key[ZV_WAKE_KEY_LEN], uint64_t number,
                                        uint8_t out[ZV_WAKE_INLINE_LEN]) ZV_NOEXCEPT;
/* 1 only when in_len is exactly ZV_WAKE_INLINE_LEN. */
ZV_EXPORT int32_t zv_wake_inline_decode(const uint8_t* in, size_t in_len,
                                        uint8_t key_out[ZV_WAKE_KEY_LEN],
                                        uint64_t* number_out) ZV_NOEXCEPT;

/* A new empty registry, or NULL when memory runs out; free it with
 * zv_wake_registry_free (NULL does nothing). */
ZV_EXPORT WakeRegistry* zv_wake_registry_new(void) ZV_NOEXCEPT;
ZV_EXPORT void zv_wake_registry_free(WakeRegistry* registry) ZV_NOEXCEPT;
/* Writes the key's handle id, drawing a fresh random one (from the operating
 * system's generator) the first time; 0 when no random id could be drawn, the
 * registry then unchanged. */
ZV_EXPORT int32_t zv_wake_register(WakeRegistry* registry, const uint8_t key[ZV_WAKE_KEY_LEN],
                                   uint8_t id_out[ZV_WAKE_HANDLE_ID_LEN]) ZV_NOEXCEPT;
/* Looks only: 0 when the key was never registered. */
ZV_EXPORT int32_t zv_wake_handle_of(const WakeRegistry* registry,
                                    const uint8_t key[ZV_WAKE_KEY_LEN],
                                    uint8_t id_out[ZV_WAKE_HANDLE_ID_LEN]) ZV_NOEXCEPT;
/* The first usable rung of the ladder: 1 if first is non-zero, else 2 if
 * second is, else 3 if third is, else 4. */
ZV_EXPORT int32_t zv_wake_select_rung(int32_t first, int32_t second, int32_t third) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
