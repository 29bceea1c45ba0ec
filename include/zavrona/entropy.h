/*
 * Entropy health reports. Every seed of the core mixes the operating system's
 * random bytes with timing noise from five local sources; these report how
 * healthy the sources are. They keep no caller pointer and may run on any thread.
 */
#ifndef ZAVRONA_ENTROPY_H
#define ZAVRONA_ENTROPY_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_ENTROPY_SOURCE_COUNT 6
#define ZV_ENTROPY_SOURCE_RECORD_LEN 7
#define ZV_ENTROPY_SOURCES_REPORT_LEN 42 /* six records of 7 bytes */
#define ZV_ENTROPY_LAST_REPORT_LEN 16

ZV_BEGIN_DECLS

/*
 * Samples all six sources once, at the lowest effort, and writes six 7-byte
 * records in source order (operating system, CPU work timing, memory access
 * timing, clock drift, scheduler, sleep), each little-endian: nominal sample
 * count (2), distinct 8-byte words (2), largest repeat count (2), live flag (1).
 * *out_len receives 42. Returns 0; ZV_ERR_ARG for a NULL out or out_len;
 * ZV_ERR_BUFFER when cap < 42 (the sampling has run; nothing is written).
 * Takes some milliseconds.
 */
ZV_EXPORT int32_t zv_entropy_sources(uint8_t* out, size_t cap, size_t* out_len) ZV_NOEXCEPT;

/*
 * The outcome of the most recent seed collection in this process, 16 bytes:
 * live source count (1), six live flags (6), effort (1, capped at 255),
 * clock tick in ns (4, little-endian, capped), zero (4).
 * Returns 0; ZV_ERR_ARG for a NULL out; ZV_ERR_BUFFER when cap < 16;
 * ZV_ERR_FILE when no collection has run yet.
 */
ZV_EXPORT int32_t zv_entropy_last_report(uint8_t* out, size_t cap) ZV_NOEXCEPT;

/* The number of live sources a seed needs: 3. */
ZV_EXPORT int32_t zv_entropy_min_live(void) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
