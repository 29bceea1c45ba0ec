/*
 * Fast random bytes for nonces and keys, from a process-wide generator that is
 * seeded from health-checked entropy and reseeds itself; safe across fork and
 * from any thread.
 */
#ifndef ZAVRONA_RANDOM_H
#define ZAVRONA_RANDOM_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_RANDOM_FAST_MAX 1024 /* the most bytes one call gives */

ZV_BEGIN_DECLS

/*
 * Fills buf with len random bytes, 1 <= len <= ZV_RANDOM_FAST_MAX.
 * Returns 0; ZV_ERR_ARG for a NULL buf, a len of 0 or above the maximum;
 * ZV_ERR_NO_SEED when no seed could be had, or when the generator has served
 * too long without a reseed. No other code is returned. On failure buf is not
 * written.
 */
ZV_EXPORT int32_t zv_random_fast(uint8_t* buf, size_t len) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
