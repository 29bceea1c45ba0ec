/*
 * Rendezvous lookup in the BitTorrent DHT: a peer publishes a record as a
 * BEP 44 mutable item (Ed25519 key, 20-byte salt); this side finds it and
 * gets one public socket address to connect to.
 *
 * Record (the item's value): overlay tag (32) | n (1) | n entries of
 * kind (1: 1, 2 or 3) | len (1) | data (len) | 32 bytes | 8 bytes | expiry
 * (u64 little-endian). Kind 2 is an IPv6 endpoint (16-byte address, port
 * big-endian), kind 3 IPv4 (4 + 2); kind 1 is carried, never returned.
 *
 * Each handle runs a DHT node of its own on its own thread. Settings, read
 * when the node starts: ZAVRONA_DHT_BOOTSTRAP (comma-separated host:port,
 * default dht.libtorrent.org:25401), ZAVRONA_DHT_LISTEN (listen interfaces,
 * default 0.0.0.0:0,[::]:0), ZAVRONA_DHT_OPEN_ROUTING=1 (drops the node's
 * per-address limits and its upload budget; only for loopback test networks
 * where every node shares one address).
 */
#ifndef ZAVRONA_RENDEZVOUS_H
#define ZAVRONA_RENDEZVOUS_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>

#define ZV_RVDHT_KEY_LEN 32
#define ZV_RVDHT_SALT_LEN 20
#define ZV_RVDHT_ACCOUNT_LEN 32
#define ZV_RVDHT_RECORD_MIN 81
/* Longest address text: "[" 45 characters "]:" 5 digits. */
#define ZV_RVDHT_TEXT_MAX 53

ZV_BEGIN_DECLS

typedef struct RendezvousDht RendezvousDht;

/* Starts a node and waits until its UDP socket is open; NULL when it cannot
 * start. Release with zv_rvdht_free (NULL does nothing; never while another
 * call still uses the handle). */
ZV_EXPORT RendezvousDht* zv_rvdht_client(void) ZV_NOEXCEPT;
ZV_EXPORT void zv_rvdht_free(RendezvousDht* dht) ZV_NOEXCEPT;

/* Looks the item up (blocking until the lookup ends) and writes the first
 * public endpoint of its record as "a.b.c.d:port" or "[v6]:port" (RFC 5952),
 * without a terminating NUL. Among the items found the highest sequence
 * number wins (a stale record is never returned), then the value greatest in
 * byte order. The record must still be valid (expiry >= now, in the unit the
 * publisher and the caller agree on) and, when account_id is not NULL, carry
 * that account's overlay tag. Returns the text's length, or 0 for any
 * failure (nothing found, a malformed or expired record, another account, no
 * public endpoint, out NULL or too small). Several threads may resolve on one
 * handle at once. */
ZV_EXPORT size_t zv_rvdht_resolve(RendezvousDht* dht, const uint8_t key[ZV_RVDHT_KEY_LEN],
                                  const uint8_t salt[ZV_RVDHT_SALT_LEN], const uint8_t* account_id,
                                  uint64_t now, char* out, size_t out_cap) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
