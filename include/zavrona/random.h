/* Fast random bytes for nonces and keys. */
#ifndef ZAVRONA_RANDOM_H
#define ZAVRONA_RANDOM_H

#include <stddef.h>
#include <stdint.h>

#include <zavrona/export.h>
#include <zavrona/status.h>

ZV_BEGIN_DECLS

/*
 * Fills buf with len random bytes. Returns 0; ZV_ERR_ARG for a NULL buf or a
 * len of 0 or above 1024; another negative code when the generator is unusable.
 */
ZV_EXPORT int32_t zv_random_fast(uint8_t *buf, size_t len) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
