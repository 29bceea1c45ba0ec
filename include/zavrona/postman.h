/*
 * The postman: a small TLS 1.3 server that hosts queues of sealed messages
 * for their owners, relays requests one hop to other postmans by its route
 * table, and switches live overlay sessions between connected peers.
 *
 * A postman runs on the core's process runtime from zv_postman_start until
 * zv_postman_stop; the calling thread is free in between. Each start makes a
 * new self-signed certificate and a new ML-KEM-768 key pair; nothing is stored.
 * Clients reach it by its KEM public key: requests are sealed to that key, and
 * the route key of a postman is the SHA-256 of it.
 *
 * Limits of the design that callers should know:
 *  - A registration proves no possession of the keys it names: whoever
 *    registers a queue id, or names a send address, first holds it for the
 *    postman's life. A send address that already leads to one queue id is
 *    refused to any other (a queue's mail cannot be redirected), but nothing
 *    stops a stranger from taking an address nobody has registered yet. At
 *    most 1024 registrations are accepted per clock minute, shared by every
 *    client of the postman, and at most 65,536 queue ids are held (about
 *    310 MB): past that a new queue id is refused while a known one still
 *    re-registers, adding at most 65,536 further send addresses in all.
 *  - Subscribe and Ack sign the same text, so a captured Subscribe request
 *    can be replayed as an Ack by anyone on the path (a relaying postman
 *    included) as long as its nonce is unused; an Ack drops only the messages
 *    that the queue's latest subscription returned.
 *  - Unauthenticated input is bounded: connections are capped (16,384) and
 *    time-limited (10 s for the TLS handshake, 30 s to the request kind, 60 s
 *    for a request, 20 s for a relay hop, 10 min idle for an overlay session),
 *    stored messages are capped in bytes per postman (256 MiB) and per queue
 *    (32 MiB), message lifetimes are clamped to one week, and nonces are kept
 *    for at most 65,536 queue ids (the least recently used forgotten first).
 *    Frames in flight, replies waiting on slow readers included, share one
 *    budget (512 MiB), charged as their bytes arrive, never by an announced
 *    length; the first 16 KiB of each frame a connection reads are its own
 *    share outside it, so every request but a send of more than about 11 KiB
 *    gets through while others fill the budget. A fetch while it is short
 *    returns fewer messages.
 *  - A process that forks after the runtime started has none of its threads
 *    in the child: there every blocking export fails at once and
 *    zv_postman_stop only frees the handle (the parent's postman runs on).
 *  - An overlay peer that stops reading loses the messages that do not fit
 *    its queue (256 frames, 8 MiB) and is disconnected once a write to it
 *    has made no progress for 10 s.
 */
#ifndef ZAVRONA_POSTMAN_H
#define ZAVRONA_POSTMAN_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_POSTMAN_KEM_PUBKEY_LEN 1184 /* ML-KEM-768 public key */
#define ZV_POSTMAN_ROUTE_KEY_LEN 32
#define ZV_POSTMAN_ADDR_TEXT_MAX 64 /* bound address text with its terminating zero */

ZV_BEGIN_DECLS

typedef struct zv_postman zv_postman;

/*
 * Starts a postman listening on bind, a socket address as text:
 * "a.b.c.d:port" or "[v6]:port" (port 0 for any free port); no host names.
 * When out is not NULL and the bound address text (same notation) with its
 * terminating zero fits in out_len bytes, it is written there; otherwise out
 * is left untouched. Returns the handle, which the caller releases with
 * zv_postman_stop, or NULL (bad or unbindable address, no runtime, no key).
 * Must not be called from inside another core callback.
 */
ZV_EXPORT zv_postman* zv_postman_start(const char* bind, char* out, size_t out_len) ZV_NOEXCEPT;

/*
 * Stops accepting connections and ends the postman's own tasks, then frees
 * the handle; connections already accepted finish their exchange. The key
 * pair and stored messages are wiped once the last connection has ended.
 * NULL is ignored.
 */
ZV_EXPORT void zv_postman_stop(zv_postman* postman) ZV_NOEXCEPT;

/* The bound port; 0 for NULL. */
ZV_EXPORT uint16_t zv_postman_port(const zv_postman* postman) ZV_NOEXCEPT;

/*
 * Copies the postman's ML-KEM-768 public key into dst and returns 1184;
 * returns 0 and copies nothing for a NULL argument or dst_len below 1184.
 */
ZV_EXPORT size_t zv_postman_kem_pubkey(const zv_postman* postman, uint8_t* dst,
                                       size_t dst_len) ZV_NOEXCEPT;

/*
 * Adds or replaces the route key (32 bytes) -> addr ("a.b.c.d:port" or
 * "[v6]:port"). The postman's own key digest routes to its own address from
 * the start. Returns 0, or -1 for a NULL argument or an address that does not
 * parse. Routes are never removed.
 */
ZV_EXPORT int32_t zv_postman_add_route(zv_postman* postman, const uint8_t* key,
                                       const char* addr) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
